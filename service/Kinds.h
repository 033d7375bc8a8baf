// The kinds of document kovrad prints, one row each: where it is posted, whether it is
// fiscal, what body it takes and how it becomes the driver's XML. The routes, the checks of
// a body, the journal's kinds and GET /v1/kinds are all made from these rows.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Fields.h"
#include "Status.h"

namespace kovrad {

enum class TDriverCall { Fiscal, Unfiscal, Display };

struct TKind {
  std::string kind;     // as the journal keeps it: receipt, report-x, ...
  std::string path;     // under /v1/printers/{id}/: receipt, reports/x, ...
  std::string title;    // for a person
  bool fiscal = false;  // needs an Idempotency-Key
  bool body = false;    // takes a JSON body; otherwise none, or an empty object
  TDriverCall call = TDriverCall::Fiscal;
  TBodyFields fields;
  // A checked body to the driver's XML.
  std::function<std::string(const nlohmann::json&)> build;
  // A check across fields, after each field's own; and what it says, for the schema.
  std::function<TStatus(const nlohmann::json&)> rule;
  std::string ruleText;
  // The driver's own XML is taken too when not empty: the DocTypes it may have.
  std::vector<std::string> xmlDocTypes;
  // Whether a checked body opens the cash drawer; none: it never does.
  std::function<bool(const nlohmann::json&)> opensDrawer;
  // What the printer will do with a checked body that its sender may not expect; none:
  // nothing to say.
  std::function<std::vector<std::string>(const nlohmann::json&)> warnings;
};

// A request that will print: read, checked, and in the driver's XML.
struct TDocument {
  std::string kind;
  bool fiscal = false;
  TDriverCall call = TDriverCall::Fiscal;
  std::string xml;                    // for the driver, UTF-8
  std::string canonical;              // the request in a form that is equal for equal requests
  bool opensDrawer = false;           // journaled even without a key: every opening is seen
  std::string client;                 // the address it came from, for the journal
  std::string token;                  // the name of the token it came with, for the journal
  std::vector<std::string> warnings;  // for the answer: the kind's warnings about this body
};

// The JSON Schema of a kind's body (null for a kind without one), as GET /v1/kinds and the
// OpenAPI contract give it.
nlohmann::ordered_json KindSchema(const TKind& kind);

class TKinds {
 public:
  explicit TKinds(std::vector<TKind> rows) : rows_(std::move(rows)) {}
  // The kinds kovrad serves.
  static const TKinds& Standard();

  const std::vector<TKind>& Rows() const { return rows_; }
  const TKind* ByPath(const std::string& path) const;
  // The paths as alternatives of a regular expression.
  std::string PathPattern() const;
  // The rows as GET /v1/kinds gives them.
  nlohmann::ordered_json Describe() const;

  // Reads the body of a request for `kind`, in full, before anything reaches the printer.
  TStatus Read(const TKind& kind, const std::string& contentType, const std::string& body,
               TDocument& doc) const;
  // The JSON form of a request of `kind` as the journal keeps it (TDocument::canonical): the
  // JSON body, or the driver's XML read as a JSON body is. Invalid when it is neither.
  static TStatus BodyOf(const TKind& kind, const std::string& canonical, nlohmann::json& body);

 private:
  std::vector<TKind> rows_;
};

// The media type without its parameters, lower-case; false when a charset other than UTF-8
// is given.
bool MediaType(const std::string& header, std::string& type);
// A JSON body, strictly: UTF-8, no name given twice in an object.
TStatus ParseJsonBody(const std::string& contentType, const std::string& body, nlohmann::json& out);

}  // namespace kovrad
