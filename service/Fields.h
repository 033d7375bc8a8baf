// The fields of a JSON body, as data: each one says its type and limits once, and both the
// checks of a body and the JSON Schema that clients are given are made from it, so the
// schema says exactly what the checks do.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Status.h"

namespace kovrad {

enum class TFieldType { Integer, Boolean, Text, Date, Array, Object };

struct TField {
  std::string name;  // empty for an array's entries
  TFieldType type = TFieldType::Integer;
  std::string title;
  bool required = false;
  // Integer: the range. Text: at most max characters, not empty when min is 1. Array: the
  // number of entries.
  int64_t min = 0, max = 0;
  bool nonZero = false;  // Integer: 0 is refused
  // How the value is described in a message ("an integer number of kopiykas"); a default
  // from the type when empty.
  std::string what;
  nlohmann::json fallback;      // the value taken when the field is absent; null: none
  std::vector<TField> entries;  // Array: one, its entries; Object: its fields
  // Array: when this Boolean field of the same object is true, the array may be empty.
  std::string emptyWhen;
  // Where the driver's own XML has it, from the element of the object that holds it:
  // "Taxes/Tax@TaxRateIndex" an attribute, "Items/Item" the elements of an array's entries.
  // Empty: the field has no XML form.
  std::string xml;
};

using TBodyFields = std::vector<TField>;

// Checks a parsed body against its fields: unknown fields, types, ranges and lengths. The
// first fault is returned as Invalid, naming the field ("items[2].price: ...").
TStatus CheckBody(const nlohmann::json& body, const TBodyFields& fields);

// The JSON Schema (2020-12) of a body with these fields: a closed object.
nlohmann::ordered_json BodySchema(const TBodyFields& fields);

// A field's value, or its fallback when absent; for bodies that passed CheckBody.
int64_t IntegerOf(const nlohmann::json& body, const std::string& name, int64_t fallback = 0);
bool BooleanOf(const nlohmann::json& body, const std::string& name, bool fallback);
std::string TextOf(const nlohmann::json& body, const std::string& name);

}  // namespace kovrad
