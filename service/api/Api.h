// kovrad's HTTP API over its print service: the routes, each request parsed and checked,
// and the service's outcomes as answers. It sees requests and answers only as
// http::TRequest and http::TResponse, whatever server reads them off the socket.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "Kinds.h"
#include "Service.h"
#include "api/AccessLog.h"
#include "api/Metrics.h"
#include "api/Router.h"
#include "api/Streams.h"
#include "http/Message.h"

namespace kovrad {

class TApi {
 public:
  // The standard kinds, with the printer's item limit from the settings.
  explicit TApi(TService& service);
  TApi(TService& service, const TKinds& kinds);

  // Before anything else: true when the gate has answered.
  bool Gate(const http::TRequest& req, http::TResponse& res);
  // A request past the gate, to its route.
  void Handle(const http::TRequest& req, http::TResponse& res) const;
  // The routes, for the check that each has its entry in the contract.
  const TRouter& Routes() const { return router_; }
  // Every request once answered (the gate's answers too): its duration in the metrics, its
  // line in the access log.
  void Served(const http::TRequest& req, const http::TResponse& res,
              std::chrono::steady_clock::duration took);
  TAccessLog& AccessLog() { return access_; }

 private:
  void AddRoutes();
  void AddPrinterRoutes();
  void AddSimRoutes();
  void AddMonitorRoutes();
  TPrinter* Printer(http::TResponse& res, const std::string& id);
  TPrinter* SimPrinter(http::TResponse& res, const std::string& id);
  void Health(const http::TRequest& req, http::TResponse& res);
  void WhoAmI(const http::TRequest& req, http::TResponse& res) const;
  nlohmann::ordered_json KindsWithRoles() const;
  void Status(http::TResponse& res, TPrinter& p);
  void Document(const http::TRequest& req, http::TResponse& res, TPrinter& p, const TKind& kind);
  void Entry(http::TResponse& res, const std::string& key);
  void Copy(const http::TRequest& req, http::TResponse& res, const std::string& originalKey);
  void Entries(const http::TRequest& req, http::TResponse& res, TPrinter& p);
  void Control(const http::TRequest& req, http::TResponse& res, TPrinter& p);

  TService& s_;
  std::unique_ptr<TKinds> own_;
  const TKinds& kinds_;
  TRouter router_;
  std::string contract_;  // GET /v1/openapi.json: made once, from the kinds served
  TEventStreams streams_;
  TRequestMetrics requests_;
  TAccessLog access_;
};

}  // namespace kovrad
