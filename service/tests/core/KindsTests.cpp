// The table of document kinds: the schema it gives says what its checks do.
#include <gtest/gtest.h>

#include "Documents.h"
#include "Kinds.h"
#include "kovrat5.h"

namespace kovrad {
namespace {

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
