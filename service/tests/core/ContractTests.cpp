// The OpenAPI contract against the router: a route without its entry, or an entry without its
// route, fails here, so the contract cannot drift from what kovrad serves.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "Documents.h"
#include "api/Api.h"
#include "api/Contract.h"

namespace kovrad {
namespace {

using nlohmann::ordered_json;

// A path of the template, with a value in each of its parameters.
std::string Sample(const std::string& path) {
  return std::regex_replace(path, std::regex(R"(\{[^}]+\})"), "p1");
}

std::string Upper(std::string method) {
  for (char& c : method) c = static_cast<char>(c - 32);
  return method;
}

TEST(Contract, EveryRouteHasItsOperationAndEveryOperationItsRoute) {
  TService s;
  TApi api(s);
  const ordered_json contract = OpenApiContract(TKinds::Standard());
  std::set<size_t> covered;
  for (const auto& [path, item] : contract["paths"].items()) {
    for (const auto& [method, op] : item.items()) {
      if (method == "options") continue;  // the gate's, on every path
      const size_t route = api.Routes().Find(Upper(method), Sample(path));
      EXPECT_LT(route, api.Routes().Count()) << method << " " << path << ": no route takes it";
      covered.insert(route);
    }
  }
  for (size_t i = 0; i < api.Routes().Count(); ++i)
    EXPECT_TRUE(covered.count(i)) << "route " << i << " has no operation in the contract";
}

TEST(Contract, DocumentBodiesAreTheKindsSchemasAndEveryAnswerIsClosed) {
  std::vector<TKind> rows = StandardKinds(7);
  const TKinds kinds(rows);
  const ordered_json contract = OpenApiContract(kinds);
  for (const TKind& k : kinds.Rows()) {
    const ordered_json& op = contract["paths"]["/v1/printers/{id}/" + k.path]["post"];
    ASSERT_TRUE(op.is_object()) << k.path;
    const ordered_json& body = op["requestBody"]["content"]["application/json"]["schema"];
    EXPECT_EQ(body["additionalProperties"], false) << k.path;
    if (k.body) {
      ordered_json expected = KindSchema(k);
      expected.erase("$schema");
      EXPECT_EQ(body, expected) << k.path;
    }
    EXPECT_EQ(op["parameters"][1]["required"], k.fiscal) << k.path;
    EXPECT_EQ(op["requestBody"]["content"].contains("application/xml"), !k.xmlDocTypes.empty());
  }
  // The settings' item limit reaches the contract.
  EXPECT_EQ(contract["paths"]["/v1/printers/{id}/receipt"]["post"]["requestBody"]["content"]
                    ["application/json"]["schema"]["properties"]["items"]["maxItems"],
            7);
  // Every object of every answer names all its fields.
  std::function<void(const ordered_json&, const std::string&)> closed =
      [&](const ordered_json& schema, const std::string& where) {
        if (schema.is_array()) {
          for (const auto& e : schema) closed(e, where);
          return;
        }
        if (!schema.is_object()) return;
        if (schema.value("type", ordered_json()) == "object" && schema.contains("properties")) {
          EXPECT_EQ(schema.value("additionalProperties", ordered_json()), false) << where;
        }
        for (const auto& [name, sub] : schema.items()) closed(sub, where + "/" + name);
      };
  closed(contract["components"]["schemas"], "schemas");
}

}  // namespace
}  // namespace kovrad
