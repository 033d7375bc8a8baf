// The token file's two forms and the role every route needs.
#include <gtest/gtest.h>

#include <map>

#include "Documents.h"
#include "api/Roles.h"

namespace kovrad {
namespace {

// The keys are 18 characters each, above the 16 the parser asks for, and differ only in their last
// one, so a match on a shared prefix would show up below.
const std::string kA = "0123456789abcdef-a", kB = "0123456789abcdef-b";

TEST(Tokens, BothFormsAreReadAndEveryFaultNamesItsLineNotItsSecret) {
  TTokens bare;
  // The marker switches the form only when it comes first. Here it follows the token, so the file
  // is still read as one bare token, without its trailing space and CR.
  ASSERT_TRUE(bare.Parse(kA + " \r\n#kovrad-tokens\n", "t").ok());
  ASSERT_EQ(bare.All().size(), 1u);
  EXPECT_EQ(bare.Match(kA)->name, "default");
  EXPECT_EQ(bare.Match(kA)->role, TRole::Manager);
  // A longer string that begins with a known token is no match.
  EXPECT_EQ(bare.Match(kA + "x"), nullptr);

  TTokens named;
  // Mixed line ends, a comment, a blank line and a last line without a newline must all leave the
  // two entries intact.
  ASSERT_TRUE(
      named
          .Parse("#kovrad-tokens\r\n# tills\n\ncashier till-1 " + kA + "\nmanager office " + kB,
                 "t")
          .ok());
  EXPECT_EQ(named.Match(kA)->name, "till-1");
  EXPECT_EQ(named.Match(kA)->role, TRole::Cashier);
  EXPECT_EQ(named.Match(kB)->role, TRole::Manager);
  EXPECT_EQ(named.Match("#kovrad-tokens"), nullptr);

  const struct {
    std::string text, error;
  } faults[] = {
      {"short-token\n", "the token in t is shorter than 16 characters"},
      {"#kovrad-tokens\n", "t holds no token"},
      {"#kovrad-tokens\nowner a " + kA, "t line 2: not ROLE NAME TOKEN"},
      {"#kovrad-tokens\ncashier a", "t line 2: not ROLE NAME TOKEN"},
      {"#kovrad-tokens\ncashier a " + kA + " more", "t line 2: not ROLE NAME TOKEN"},
      {"#kovrad-tokens\ncashier a/b " + kA, "t line 2: a NAME is 1 to 32"},
      {"#kovrad-tokens\ncashier a short", "t line 2: the token is shorter than 16"},
      {"#kovrad-tokens\ncashier a " + kA + "\nmanager a " + kB, "t line 3: the name a is given"},
      {"#kovrad-tokens\ncashier a " + kA + "\nmanager b " + kA, "t line 3: the token of a is"},
  };
  for (const auto& f : faults) {
    TTokens t;
    const TStatus s = t.Parse(f.text, "t");
    ASSERT_FALSE(s.ok()) << f.text;
    EXPECT_NE(s.message().find(f.error), std::string::npos) << s.message();
    EXPECT_EQ(s.message().find(kA), std::string::npos) << s.message();
    EXPECT_FALSE(t.On());
  }
}

TEST(Roles, EveryKindHasItsRowAndWhatNoRowNamesIsAManagersIfRouted) {
  const std::map<std::string, TRole> cashier = {{"receipt", TRole::Cashier},
                                                {"return", TRole::Cashier},
                                                {"text", TRole::Cashier},
                                                {"display", TRole::Cashier},
                                                {"drawer", TRole::Cashier}};
  for (const TKind& k : StandardKinds()) {
    const std::string path = "/v1/printers/till1/" + k.path;
    const auto it = cashier.find(k.kind);
    // routed=true: a kind without a row would fall to the manager and hide the omission, so
    // the cashier's kinds are checked against that.
    EXPECT_EQ(RoleFor("POST", path, true), it == cashier.end() ? TRole::Manager : TRole::Cashier)
        << k.kind;
    // Even without a route, a POST to a kind's path must ask for a role.
    EXPECT_NE(RoleFor("POST", path, false), TRole::Open) << k.kind;
  }
  EXPECT_EQ(RoleFor("HEAD", "/v1/printers/till1/documents", true), TRole::Cashier);
  EXPECT_EQ(RoleFor("POST", "/v1/documents/k-1/copy", true), TRole::Cashier);
  EXPECT_EQ(RoleFor("GET", "/metrics", true), TRole::Cashier);
  EXPECT_EQ(RoleFor("POST", "/v1/printers/till1/sim/control", true), TRole::Manager);
  // A segment is never empty and never two.
  EXPECT_EQ(RoleFor("GET", "/v1/printers//status", false), TRole::Cashier);
  // With a/b where one printer id belongs, the cashier's receipt row does not match, and the
  // routed path falls to the manager.
  EXPECT_EQ(RoleFor("POST", "/v1/printers/a/b/receipt", true), TRole::Manager);
  EXPECT_EQ(RoleFor("POST", "/v1/printers/slips/new", true), TRole::Manager);
  // Open with routed=false, so the answer does not hang on a route being there.
  EXPECT_EQ(RoleFor("GET", "/console.js", false), TRole::Open);
}

}  // namespace
}  // namespace kovrad
