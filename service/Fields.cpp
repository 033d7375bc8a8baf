/*
 * Checks JSON bodies against field descriptions and writes the same descriptions out as a JSON
 * Schema. CheckBody walks the body recursively and stops at the first fault, naming the place by
 * its path; BodySchema walks the descriptions alone. The two have to be changed together, or the
 * published schema and the real check drift apart. The readers at the end expect a body that has
 * passed CheckBody.
 */
#include "Fields.h"

#include <limits>

#include "host/Text.h"

namespace kovrad {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

TStatus Invalid(const std::string& where, const std::string& expected) {
  return TStatus::Error(TStatusKind::Invalid, where + ": " + expected);
}

// At the top the path is empty and the field stands alone: "operator", but "items[2].price"
// further down.
std::string Join(const std::string& path, const std::string& field) {
  return path.empty() ? field : path + "." + field;
}

std::string Range(int64_t lo, int64_t hi) {
  return " from " + std::to_string(lo) + " to " + std::to_string(hi);
}

std::string Entries(int64_t lo, int64_t hi) {
  return "an array of " + std::to_string(lo) + " to " + std::to_string(hi) + " entries";
}

// What the message of a missing field says it should have been.
std::string Expected(const TField& f, int64_t minEntries) {
  // The description's own words win over the general ones of its type.
  if (!f.what.empty()) return f.what;
  switch (f.type) {
    case TFieldType::Integer: return "an integer";
    case TFieldType::Boolean: return "true or false";
    case TFieldType::Text: return "a string";
    case TFieldType::Date: return "a date written YYYY-MM-DD";
    case TFieldType::Array: return Entries(minEntries, f.max);
    case TFieldType::Object: return "an object";
  }
  return "a value";
}

// Declared ahead because objects and values check each other: an object's field may be an array of
// objects.
TStatus CheckObject(const json& v, const std::string& path, const TBodyFields& fields);

TStatus CheckInteger(const json& v, const std::string& where, const TField& f) {
  const std::string expected = Expected(f, 0) + Range(f.min, f.max);
  // A fraction, even 2450.0, is refused: money and quantities are whole numbers.
  if (!v.is_number_integer()) return Invalid(where, expected);
  // Must come before the signed read: 9223372036854775808 would turn negative there and could be
  // judged as another number.
  if (v.is_number_unsigned() &&
      v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return Invalid(where, expected);
  const int64_t value = v.get<int64_t>();
  if (value < f.min || value > f.max) return Invalid(where, expected);
  if (f.nonZero && value == 0) return Invalid(where, Expected(f, 0) + ", not 0");
  return {};
}

// A text for the printer: one line, no control characters, at most max characters.
TStatus CheckText(const json& v, const std::string& where, const TField& f) {
  if (!v.is_string()) return Invalid(where, "a string");
  const std::string text = v.get<std::string>();
  // Going byte by byte is enough for UTF-8: the bytes of a longer character are all 0x80 or above
  // and never match.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F)
      return Invalid(where, "text on one line, without control characters");
  }
  if (f.min > 0 && text.empty()) return Invalid(where, "a text that is not empty");
  if (host::PrinterLength(text) > static_cast<size_t>(f.max))
    return Invalid(where, "at most " + std::to_string(f.max) + " characters");
  return {};
}

// minEntries matters to arrays alone. It is passed apart from f.min because a flag beside the
// array can lower it to 0.
TStatus CheckValue(const json& v, const std::string& where, const TField& f, int64_t minEntries) {
  switch (f.type) {
    case TFieldType::Integer: return CheckInteger(v, where, f);
    case TFieldType::Boolean: return v.is_boolean() ? TStatus() : Invalid(where, "true or false");
    case TFieldType::Text: return CheckText(v, where, f);
    case TFieldType::Date:
      if (!v.is_string() || !host::IsValidDate(v.get<std::string>()))
        return Invalid(where, "a date written YYYY-MM-DD, from 2000 to 2099");
      return {};
    case TFieldType::Object: return CheckObject(v, where, f.entries);
    case TFieldType::Array: {
      if (!v.is_array() || static_cast<int64_t>(v.size()) < minEntries ||
          static_cast<int64_t>(v.size()) > f.max)
        return Invalid(where, Entries(minEntries, f.max));
      for (size_t i = 0; i < v.size(); ++i) {
        const TField& entry = f.entries.front();
        // Indexes in messages count from 0. An entry that is itself an array is held to its own
        // minimum.
        if (TStatus s = CheckValue(v[i], where + "[" + std::to_string(i) + "]", entry, entry.min);
            !s.ok())
          return s;
      }
      return {};
    }
  }
  return {};
}

// Unknown names are looked for first, so a misspelt required field is reported as "not a field
// here" and not as missing.
TStatus CheckObject(const json& v, const std::string& path, const TBodyFields& fields) {
  if (!v.is_object()) return Invalid(path.empty() ? "body" : path, "an object");
  for (const auto& item : v.items()) {
    bool known = false;
    for (const TField& f : fields) known = known || f.name == item.key();
    if (!known) return Invalid(Join(path, item.key()), "not a field here");
  }
  for (const TField& f : fields) {
    int64_t minEntries = f.min;
    if (!f.emptyWhen.empty()) {
      const auto flag = v.find(f.emptyWhen);
      // Only a flag that is present and true lifts the minimum; its own fallback is not consulted.
      if (flag != v.end() && flag->is_boolean() && flag->get<bool>()) minEntries = 0;
    }
    const auto it = v.find(f.name);
    // Only an absent field is skipped. A null is a value, goes on to CheckValue and fails there
    // for its type.
    if (it == v.end()) {
      if (f.required) return Invalid(Join(path, f.name), "required, " + Expected(f, minEntries));
      continue;
    }
    if (TStatus s = CheckValue(*it, Join(path, f.name), f, minEntries); !s.ok()) return s;
  }
  return {};
}

ordered_json ObjectSchema(const TBodyFields& fields);

// Describes one field, going into arrays and objects. Whether it is required is left to
// ObjectSchema, as the schema keeps that list in the parent.
ordered_json ValueSchema(const TField& f) {
  ordered_json s = ordered_json::object();
  if (!f.title.empty()) s["title"] = f.title;
  switch (f.type) {
    case TFieldType::Integer:
      s["type"] = "integer";
      s["minimum"] = f.min;
      s["maximum"] = f.max;
      if (f.nonZero) s["not"] = {{"const", 0}};
      break;
    case TFieldType::Boolean: s["type"] = "boolean"; break;
    case TFieldType::Text:
      s["type"] = "string";
      // For a text f.min is a flag, so the schema's smallest length is 1 or not given.
      if (f.min > 0) s["minLength"] = 1;
      s["maxLength"] = f.max;
      s["pattern"] = "^[^\\u0000-\\u001F\\u007F]*$";
      // The printer counts in UTF-16 units.
      s["description"] = "one line; a character beyond U+FFFF counts as two";
      break;
    case TFieldType::Date:
      s["type"] = "string";
      s["format"] = "date";
      s["pattern"] = "^20[0-9]{2}-[0-9]{2}-[0-9]{2}$";
      break;
    case TFieldType::Array:
      s["type"] = "array";
      // The looser bound stands here, because a condition in the parent object can only tighten it
      // again.
      s["minItems"] = f.emptyWhen.empty() ? f.min : 0;
      s["maxItems"] = f.max;
      s["items"] = ValueSchema(f.entries.front());
      break;
    case TFieldType::Object: s.update(ObjectSchema(f.entries)); break;
  }
  if (!f.fallback.is_null()) s["default"] = f.fallback;
  return s;
}

// Closes the object with additionalProperties false, to match the refusal of unknown names in
// CheckObject.
ordered_json ObjectSchema(const TBodyFields& fields) {
  ordered_json s = {{"type", "object"}};
  ordered_json properties = ordered_json::object(), required = ordered_json::array();
  for (const TField& f : fields) {
    properties[f.name] = ValueSchema(f);
    if (f.required) required.push_back(f.name);
  }
  s["properties"] = properties;
  if (!required.empty()) s["required"] = required;
  s["additionalProperties"] = false;
  // An array that may be empty only while a flag is true: its minimum holds otherwise.
  for (const TField& f : fields) {
    if (f.emptyWhen.empty()) continue;
    // The flag has to be in `required` as well: `properties` alone also holds when the flag is
    // absent, and the minimum would then be lost.
    s["if"] = {{"properties", {{f.emptyWhen, {{"const", true}}}}}, {"required", {f.emptyWhen}}};
    s["then"] = ordered_json::object();
    s["else"] = {{"properties", {{f.name, {{"minItems", f.min}}}}}};
  }
  return s;
}

}  // namespace

TStatus CheckBody(const json& body, const TBodyFields& fields) {
  return CheckObject(body, "", fields);
}

// $schema is set before the rest because ordered_json keeps the order of insertion.
ordered_json BodySchema(const TBodyFields& fields) {
  ordered_json s = {{"$schema", "https://json-schema.org/draft/2020-12/schema"}};
  s.update(ObjectSchema(fields));
  return s;
}

// The fallback is for an absent field only; a value that is not a number throws.
int64_t IntegerOf(const json& body, const std::string& name, int64_t fallback) {
  const auto it = body.find(name);
  return it == body.end() ? fallback : it->get<int64_t>();
}

bool BooleanOf(const json& body, const std::string& name, bool fallback) {
  const auto it = body.find(name);
  return it == body.end() ? fallback : it->get<bool>();
}

// A missing field and an empty text look the same to the caller; use contains where the difference
// matters.
std::string TextOf(const json& body, const std::string& name) {
  const auto it = body.find(name);
  return it == body.end() ? std::string() : it->get<std::string>();
}

}  // namespace kovrad
