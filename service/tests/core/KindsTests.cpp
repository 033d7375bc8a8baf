// The table of document kinds: a new row is all a new kind needs.
#include <gtest/gtest.h>

#include <regex>

#include "Documents.h"
#include "Kinds.h"
#include "kovrat5.h"

namespace kovrad {
namespace {

// A kind the service does not have: a slip of one numbered line.
TKind Slip() {
  TKind k;
  k.kind = "slip";
  k.path = "slips/numbered";
  k.title = "Numbered slip";
  k.body = true;
  k.call = TDriverCall::Unfiscal;
  TField number;
  number.name = "number";
  number.required = true;
  number.min = 1;
  number.max = 99;
  number.what = "a slip number";
  k.fields = {number};
  k.build = [](const nlohmann::json& body) {
    return "<Unfiscal>" + std::to_string(IntegerOf(body, "number")) + "</Unfiscal>";
  };
  return k;
}

TEST(Kinds, ARowAddedGetsItsRouteItsChecksAndItsDescription) {
  std::vector<TKind> rows = StandardKinds();
  rows.push_back(Slip());
  const TKinds kinds(rows);

  const std::regex route("/v1/printers/([^/]+)/(" + kinds.PathPattern() + ")");
  std::smatch m;
  const std::string path = "/v1/printers/sim1/slips/numbered";
  ASSERT_TRUE(std::regex_match(path, m, route));
  const TKind* slip = kinds.ByPath(m[2]);
  ASSERT_NE(slip, nullptr);
  EXPECT_FALSE(std::regex_match(std::string("/v1/printers/sim1/slips/numberedX"), route));

  TDocument doc;
  const struct {
    const char* body;
    const char* error;
  } refused[] = {{R"({"number":0})", "number: a slip number from 1 to 99"},
                 {R"({})", "number: required, a slip number"},
                 {R"({"number":5,"x":1})", "x: not a field here"},
                 {R"({"number":5.0})", "number: a slip number from 1 to 99"}};
  for (const auto& c : refused) {
    const TStatus s = kinds.Read(*slip, "application/json", c.body, doc);
    EXPECT_EQ(s.kind(), TStatusKind::Invalid) << c.body;
    EXPECT_EQ(s.message(), c.error) << c.body;
  }
  ASSERT_TRUE(kinds.Read(*slip, "application/json", R"({"number":7})", doc).ok());
  EXPECT_EQ(doc.xml, "<Unfiscal>7</Unfiscal>");
  EXPECT_EQ(doc.kind, "slip");
  EXPECT_FALSE(doc.fiscal);

  const auto described = kinds.Describe()["kinds"].back();
  EXPECT_EQ(described["kind"], "slip");
  EXPECT_EQ(described["path"], "slips/numbered");
  EXPECT_EQ(described["schema"]["properties"]["number"]["maximum"], 99);
  EXPECT_EQ(described["schema"]["required"][0], "number");
  EXPECT_EQ(described["schema"]["additionalProperties"], false);
}

TEST(Kinds, TheSchemaSaysWhatTheChecksDo) {
  const TKinds& kinds = TKinds::Standard();
  const auto text = kinds.Describe()["kinds"][8];
  ASSERT_EQ(text["kind"], "text");
  // Lines may be empty only with the drawer: the schema's else branch and the check agree.
  EXPECT_EQ(text["schema"]["else"]["properties"]["lines"]["minItems"], 1);
  TDocument doc;
  EXPECT_TRUE(
      kinds.Read(*kinds.ByPath("text"), "application/json", R"({"lines":[],"drawer":true})", doc)
          .ok());
  EXPECT_EQ(kinds.Read(*kinds.ByPath("text"), "application/json", R"({"lines":[]})", doc).message(),
            "lines: an array of 1 to 500 entries");
  const auto items = kinds.Describe()["kinds"][0]["schema"]["properties"]["items"];
  EXPECT_EQ(items["items"]["properties"]["quantity"]["maximum"], KOVRAT5_QUANTITY_MAX);
  EXPECT_EQ(kinds
                .Read(*kinds.ByPath("receipt"), "application/json",
                      R"({"items":[{"name":"A","price":1,"quantity":16777216}]})", doc)
                .message(),
            "items[0].quantity: an integer number of thousandths from 1 to 16777215");
}

}  // namespace
}  // namespace kovrad
