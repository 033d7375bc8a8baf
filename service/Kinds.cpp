#include "Kinds.h"

#include <set>

#include "host/Documents.h"
#include "host/Text.h"

namespace kovrad {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

TStatus Fault(TStatusKind kind, std::string message) {
  return TStatus::Error(kind, std::move(message));
}

// Thrown from inside the parser's callback only, and caught right around it.
struct TTwice {
  std::string name;
};

bool IsBlank(const std::string& body) {
  return body.find_first_not_of(" \t\r\n") == std::string::npos;
}

TStatus ReadXml(const TKind& kind, const std::string& body, TDocument& doc) {
  if (!host::IsValidUtf8(body)) return Fault(TStatusKind::BadRequest, "the body is not UTF-8");
  std::string why;
  const auto read = host::ReadDocumentKind(body, why);
  if (!read) return Fault(TStatusKind::BadRequest, "the body is " + why);
  bool fits = false;
  for (const std::string& type : kind.xmlDocTypes) fits = fits || read->docType == type;
  if (read->root != "FiscalDocument" || !fits)
    return Fault(TStatusKind::Invalid,
                 "DocType: a <FiscalDocument DocType=\"" + kind.xmlDocTypes.front() + "\">");
  doc.xml = body;
  doc.canonical = "xml " + body;
  return {};
}

}  // namespace

bool MediaType(const std::string& header, std::string& type) {
  std::string lower;
  for (char c : header) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  const size_t semi = lower.find(';');
  type = lower.substr(0, semi);
  while (!type.empty() && type.back() == ' ') type.pop_back();
  if (semi == std::string::npos) return true;
  std::string params = lower.substr(semi + 1);
  params.erase(0, params.find_first_not_of(' '));
  return params == "charset=utf-8" || params == "charset=\"utf-8\"";
}

TStatus ParseJsonBody(const std::string& contentType, const std::string& body, json& out) {
  std::string type;
  if (!MediaType(contentType, type) || type != "application/json")
    return Fault(TStatusKind::UnsupportedMedia, "the body must be application/json in UTF-8");
  if (!host::IsValidUtf8(body)) return Fault(TStatusKind::BadRequest, "the body is not UTF-8");
  // "amount" given twice in one object has no one meaning.
  std::vector<std::set<std::string>> open;
  try {
    out = json::parse(body, [&](int, json::parse_event_t event, json& parsed) {
      if (event == json::parse_event_t::object_start) open.emplace_back();
      if (event == json::parse_event_t::object_end) open.pop_back();
      if (event == json::parse_event_t::key &&
          !open.back().insert(parsed.get<std::string>()).second)
        throw TTwice{parsed.get<std::string>()};
      return true;
    });
  } catch (const TTwice& twice) {
    return Fault(TStatusKind::Invalid, twice.name + ": given twice");
  } catch (const json::exception&) {
    return Fault(TStatusKind::BadRequest, "the body is not valid JSON");
  }
  return {};
}

const TKind* TKinds::ByPath(const std::string& path) const {
  for (const TKind& k : rows_)
    if (k.path == path) return &k;
  return nullptr;
}

std::string TKinds::PathPattern() const {
  std::string pattern;
  for (const TKind& k : rows_) {
    if (!pattern.empty()) pattern += '|';
    for (char c : k.path) {
      if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
      pattern += c;
    }
  }
  return pattern;
}

ordered_json TKinds::Describe() const {
  ordered_json list = ordered_json::array();
  for (const TKind& k : rows_) {
    ordered_json schema = nullptr;
    if (k.body) {
      schema = BodySchema(k.fields);
      if (!k.ruleText.empty()) schema["description"] = k.ruleText;
    }
    list.push_back({{"kind", k.kind},
                    {"path", k.path},
                    {"title", k.title},
                    {"fiscal", k.fiscal},
                    {"body", k.body},
                    {"schema", schema}});
  }
  return {{"kinds", list}};
}

TStatus TKinds::Read(const TKind& kind, const std::string& contentType, const std::string& body,
                     TDocument& doc) const {
  doc = {};
  doc.kind = kind.kind;
  doc.fiscal = kind.fiscal;
  doc.call = kind.call;
  std::string type;
  const bool utf8 = MediaType(contentType, type);
  if (!kind.xmlDocTypes.empty() && (type == "application/xml" || type == "text/xml")) {
    if (!utf8) return Fault(TStatusKind::UnsupportedMedia, "the body must be in UTF-8");
    return ReadXml(kind, body, doc);
  }
  // Requests without a body take an empty one, or an empty object.
  json j = json::object();
  if (kind.body || !IsBlank(body)) {
    if (TStatus s = ParseJsonBody(contentType, body, j); !s.ok()) return s;
  }
  if (TStatus s = CheckBody(j, kind.fields); !s.ok()) return s;
  if (kind.rule) {
    if (TStatus s = kind.rule(j); !s.ok()) return s;
  }
  doc.xml = kind.build(j);
  doc.canonical = "json " + j.dump();
  return {};
}

}  // namespace kovrad
