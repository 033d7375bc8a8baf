#include "Kinds.h"

#include <map>
#include <pugixml.hpp>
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

// What an element may hold: the elements under it (by name; an array's entries may repeat)
// and its attributes, as its fields' XML paths say.
struct TXmlShape {
  std::map<std::string, TXmlShape> children;
  std::set<std::string> attributes;
  bool repeats = false;
};

// The path of a field's XML form: the elements down from the holder's, then "@attribute"
// or nothing (an array's entries).
void SplitXmlPath(const std::string& path, std::vector<std::string>& elements,
                  std::string& attribute) {
  const size_t at = path.find('@');
  attribute = at == std::string::npos ? "" : path.substr(at + 1);
  const std::string steps = path.substr(0, at);
  size_t from = 0;
  while (from < steps.size()) {
    const size_t slash = std::min(steps.find('/', from), steps.size());
    elements.push_back(steps.substr(from, slash - from));
    from = slash + 1;
  }
}

// The driver's XML read into the same JSON form that a JSON body has, so that one set of
// checks holds for both. The driver reads what it knows and passes over the rest; a body is
// refused instead where the driver would pass over, or print oddly, what the client meant:
// an element or attribute it does not read, one given twice where it reads the first, text.
class TXmlBody {
 public:
  // Where each value of the JSON form came from, for the messages.
  std::map<std::string, std::string> places;

  TStatus Object(const pugi::xml_node& node, const std::string& xmlPath,
                 const std::string& jsonPath, const TBodyFields& fields, json& out,
                 const std::set<std::string>& extraAttributes = {}) {
    TXmlShape shape;
    shape.attributes = extraAttributes;
    for (const TField& f : fields) {
      std::vector<std::string> elements;
      std::string attribute;
      SplitXmlPath(f.xml, elements, attribute);
      TXmlShape* at = &shape;
      for (const std::string& e : elements) at = &at->children[e];
      if (attribute.empty())
        at->repeats = true;
      else
        at->attributes.insert(attribute);
    }
    if (TStatus s = Shape(node, xmlPath, shape); !s.ok()) return s;
    out = json::object();
    for (const TField& f : fields) {
      if (TStatus s = Field(node, xmlPath, jsonPath, f, out); !s.ok()) return s;
    }
    return {};
  }

  // A message about a value of the JSON form, about its place in the XML.
  TStatus Placed(const TStatus& s) const {
    const std::string& m = s.message();
    const size_t colon = m.find(": ");
    const auto it = places.find(m.substr(0, colon));
    if (colon == std::string::npos || it == places.end()) return s;
    return Fault(s.kind(), it->second + m.substr(colon));
  }

 private:
  static TStatus NotHere(const std::string& where, const std::string& what) {
    return Fault(TStatusKind::Invalid, where + ": " + what);
  }

  static TStatus Shape(const pugi::xml_node& node, const std::string& where,
                       const TXmlShape& shape) {
    for (const pugi::xml_attribute a : node.attributes()) {
      if (!shape.attributes.count(a.name()))
        return NotHere(where + "/@" + a.name(), "not an attribute here");
    }
    std::set<std::string> seen;
    for (const pugi::xml_node child : node.children()) {
      if (child.type() == pugi::node_comment || child.type() == pugi::node_pi) continue;
      if (child.type() != pugi::node_element) {
        if (IsBlank(child.value())) continue;
        return NotHere(where, "no text here, only elements");
      }
      const std::string name = child.name();
      const auto it = shape.children.find(name);
      if (it == shape.children.end()) return NotHere(where + "/" + name, "not an element here");
      if (it->second.repeats) continue;  // an entry: its own fields are read with it
      if (!seen.insert(name).second) return NotHere(where + "/" + name, "given twice");
      if (TStatus s = Shape(child, where + "/" + name, it->second); !s.ok()) return s;
    }
    return {};
  }

  TStatus Field(const pugi::xml_node& holder, const std::string& xmlPath,
                const std::string& jsonPath, const TField& f, json& out) {
    std::vector<std::string> elements;
    std::string attribute;
    SplitXmlPath(f.xml, elements, attribute);
    const std::string jsonAt = jsonPath.empty() ? f.name : jsonPath + "." + f.name;
    std::string xmlAt = xmlPath;
    pugi::xml_node node = holder;
    const size_t walk = attribute.empty() ? elements.size() - 1 : elements.size();
    for (size_t i = 0; i < walk; ++i) {
      xmlAt += "/" + elements[i];
      node = node.child(elements[i].c_str());
    }
    if (!attribute.empty()) {
      places[jsonAt] = xmlAt + "/@" + attribute;
      const pugi::xml_attribute a = node.attribute(attribute.c_str());
      if (a) out[f.name] = Value(f, a.value());
      return {};
    }
    // An array: every element of the entries' name, its fields from its attributes.
    const std::string& entry = elements.back();
    places[jsonAt] = xmlAt + "/" + entry;
    json list = json::array();
    size_t i = 0;
    for (const pugi::xml_node e : node.children(entry.c_str())) {
      const std::string index = "[" + std::to_string(i++) + "]";
      const std::string entryXml = xmlAt + "/" + entry + "[" + std::to_string(i) + "]";
      places[jsonAt + index] = entryXml;
      json value;
      if (TStatus s = Object(e, entryXml, jsonAt + index, f.entries.front().entries, value);
          !s.ok())
        return s;
      list.push_back(std::move(value));
    }
    if (node) out[f.name] = std::move(list);
    return {};
  }

  // An attribute's text as the field's type; text that is not one stays text, so that the
  // field's check refuses it with the field's own message.
  static json Value(const TField& f, const std::string& text) {
    if (f.type != TFieldType::Integer) return text;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size() || text.size() - i > 18) return text;
    for (size_t j = i; j < text.size(); ++j)
      if (text[j] < '0' || text[j] > '9') return text;
    return std::stoll(text);
  }
};

// The driver's XML of `kind` in its JSON form, checked; a refusal names the place in the XML.
TStatus XmlForm(const TKind& kind, const std::string& body, json& j) {
  pugi::xml_document parsed;
  if (!parsed.load_buffer(body.data(), body.size()))
    return Fault(TStatusKind::BadRequest, "the body is not well-formed XML");
  TXmlBody xml;
  if (TStatus s =
          xml.Object(parsed.document_element(), "FiscalDocument", "", kind.fields, j, {"DocType"});
      !s.ok())
    return s;
  if (TStatus s = CheckBody(j, kind.fields); !s.ok()) return xml.Placed(s);
  if (kind.rule) {
    if (TStatus s = kind.rule(j); !s.ok()) return xml.Placed(s);
  }
  return {};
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
  // The same checks as the JSON form of the document.
  json j;
  if (TStatus s = XmlForm(kind, body, j); !s.ok()) return s;
  // The driver gets the document as the client wrote it: it reads what was checked.
  doc.xml = body;
  doc.canonical = "xml " + body;
  if (kind.warnings) doc.warnings = kind.warnings(j);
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

ordered_json KindSchema(const TKind& kind) {
  if (!kind.body) return nullptr;
  ordered_json schema = BodySchema(kind.fields);
  if (!kind.ruleText.empty()) schema["description"] = kind.ruleText;
  return schema;
}

ordered_json TKinds::Describe() const {
  ordered_json list = ordered_json::array();
  for (const TKind& k : rows_) {
    list.push_back({{"kind", k.kind},
                    {"path", k.path},
                    {"title", k.title},
                    {"fiscal", k.fiscal},
                    {"body", k.body},
                    {"schema", KindSchema(k)}});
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
  doc.opensDrawer = kind.opensDrawer && kind.opensDrawer(j);
  if (kind.warnings) doc.warnings = kind.warnings(j);
  return {};
}

TStatus TKinds::BodyOf(const TKind& kind, const std::string& canonical, json& body) {
  if (canonical.rfind("json ", 0) == 0) {
    body = json::parse(canonical.substr(5), nullptr, false);
    if (!body.is_discarded() && CheckBody(body, kind.fields).ok()) return {};
  } else if (canonical.rfind("xml ", 0) == 0 && !kind.xmlDocTypes.empty()) {
    if (XmlForm(kind, canonical.substr(4), body).ok()) return {};
  }
  return Fault(TStatusKind::Invalid, "not a " + kind.kind + " as kovrad reads one");
}

}  // namespace kovrad
