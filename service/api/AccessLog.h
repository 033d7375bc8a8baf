// The access log: one line per request answered, to stderr (the Windows service's log), to a
// file, or nowhere.
#pragma once

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Status.h"
#include "http/Message.h"

namespace kovrad {

// What the line says of a request. The one place its fields are gathered: a field added
// here is on every line.
struct TAccessRecord {
  std::string at;  // ISO 8601, local
  std::string client;
  std::string method;
  std::string path;  // as sent, without the query
  int status = 0;
  double seconds = 0;
  std::string key;      // the Idempotency-Key, if any
  std::string printer;  // the printer the request is for, if any
};

TAccessRecord AccessRecord(const http::TRequest& req, const http::TResponse& res,
                           std::chrono::steady_clock::duration took);

// "2026-12-26T04:18:30.194+02:00 127.0.0.1 POST /v1/printers/sim/receipt 200 0.213
// key=pos7-1 printer=sim": a field a client sent is written with anything but visible ASCII
// as %XX, so that no request can make a line of its own.
std::string AccessLine(const TAccessRecord& r);

class TAccessLog {
 public:
  // "-": stderr; "off": none; otherwise a file, appended to.
  TStatus Open(const std::string& where);
  void Write(const TAccessRecord& record);

 private:
  std::mutex lock_;
  std::ofstream file_;
  std::ostream* out_ = nullptr;
};

}  // namespace kovrad
