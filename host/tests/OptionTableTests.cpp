/*
 * Drives the option table through parsing, error texts and usage output. TFixture builds a table
 * whose setters write into its own fields, so a test parses an argument list and then looks at the
 * fields, the index where parsing stopped, or the error.
 */
#include <gtest/gtest.h>

#include "host/OptionTable.h"

namespace {

using host::TOption;
using host::TOptionTable;
using host::TOptionValue;

// A small table of each kind of option, recording what it was given.
struct TFixture {
  // sims starts as "none" so that an empty value handed to --sim can be told from a setter that
  // was never called.
  std::string port, sims = "none", passOn;
  bool verbose = false, help = false;

  // The setters hold references to this fixture, so it must outlive the table and stay in place.
  // The one flag turns on both strictValues and unknownWithValue.
  TOptionTable Table(bool strict) {
    const auto into = [](std::string& s) {
      return [&s](const std::string& v, std::string&) {
        s = v;
        return true;
      };
    };
    // Refuses "x" with its own message, which Parse must pass on unchanged.
    const auto number = [this](const std::string& v, std::string& error) {
      if (v == "x") error = "--sim: 'x' is no number";
      sims = v;
      return v != "x";
    };
    return TOptionTable(
        {
            {"--port", "PORT", TOptionValue::kRequired, "the port,\nas COM3", into(port), "a port"},
            {"--sim", "[N]", TOptionValue::kOptional, "printers", number},
            {"--verbose", "", TOptionValue::kNone, "more",
             [this](const std::string&, std::string&) { return verbose = true; }},
            {"--pass-on", "ARG", TOptionValue::kRequired, "for the child", into(passOn), "", true},
            {"--help", "", TOptionValue::kNone, "this text",
             [this](const std::string&, std::string&) { return help = true; }, "", false, true,
             "-h"},
        },
        {strict, strict});
  }
};

struct TCase {
  std::vector<std::string> args;
  bool strict;
  bool ok;
  std::string error;  // when not ok
};

// Each case starts at index 1, past the program name, with a fresh fixture. The strict flag
// changes the outcome for the same input: "--prot=COM3" is named without its value in one case and
// with it in the other. "--baud=9600" gets through even when strict because --pass-on has
// takesOptions set.
TEST(OptionTable, ParsesOrSaysWhy) {
  const TCase cases[] = {
      {{"p", "--port", "COM3"}, false, true, ""},
      {{"p", "--port=COM3"}, false, true, ""},
      {{"p", "--port"}, false, false, "--port needs a value: a port"},
      {{"p", "--port", "--verbose"},
       true,
       false,
       "--port needs a value: a port; '--verbose' is an option"},
      {{"p", "--port="}, true, false, "--port needs a value: a port"},
      {{"p", "--verbose=1"}, false, false, "--verbose takes no value"},
      {{"p", "--prot=COM3"}, false, false, "unknown option '--prot'; did you mean '--port'?"},
      {{"p", "--prot=COM3"}, true, false, "unknown option '--prot=COM3'; did you mean '--port'?"},
      {{"p", "--sim=2"}, true, false, "unknown option '--sim=2'; did you mean '--sim'?"},
      {{"p", "--zzz"}, false, false, "unknown option '--zzz'"},
      {{"p", "--sim", "x"}, true, false, "--sim: 'x' is no number"},
      {{"p", "--pass-on", "--baud=9600"}, true, true, ""},
  };
  for (const TCase& c : cases) {
    TFixture f;
    size_t next = 0;
    std::string error;
    // The first argument labels a failure, since the cases share these lines.
    EXPECT_EQ(f.Table(c.strict).Parse(c.args, 1, next, error), c.ok) << c.args[1];
    EXPECT_EQ(error, c.error) << c.args[1];
  }
}

TEST(OptionTable, StopsAtTheCommandAndAtHelp) {
  TFixture f;
  size_t next = 0;
  std::string error;
  // --sim finds an option at index 2 and takes "" instead; --verbose is then read by itself;
  // "status" is no option, so parsing ends at index 3 and the --port after it is left alone.
  const std::vector<std::string> args = {"p", "--sim", "--verbose", "status", "--port", "X"};
  ASSERT_TRUE(f.Table(true).Parse(args, 1, next, error)) << error;
  EXPECT_EQ(next, 3u);
  EXPECT_EQ(f.sims, "");  // --sim without its number: the next one is an option
  EXPECT_TRUE(f.verbose);
  EXPECT_EQ(f.port, "");

  TFixture g;
  // The alias reaches the --help row, whose stops flag ends the parse. next is 2, just past "-h",
  // and the unknown "--zzz" is never judged.
  ASSERT_TRUE(g.Table(false).Parse({"p", "-h", "--zzz"}, 1, next, error));
  EXPECT_TRUE(g.help);
  EXPECT_EQ(next, 2u);
}

TEST(OptionTable, UsageComesFromTheRows) {
  TFixture f;
  // Column 16 is the tightest fit: "  --pass-on ARG" takes 15 characters, leaving one space. The
  // second line of the port's help is indented to the same column, and the alias "-h" does not
  // appear.
  EXPECT_EQ(f.Table(false).Usage(16),
            "  --port PORT   the port,\n"
            "                as COM3\n"
            "  --sim [N]     printers\n"
            "  --verbose     more\n"
            "  --pass-on ARG for the child\n"
            "  --help        this text\n");
}

}  // namespace
