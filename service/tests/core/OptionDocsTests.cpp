// Every key of the configuration file, from the option rows, is documented for the operator:
// in SERVICE.md, in the man page, and in the commented settings the Debian package installs.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "OptionRows.h"

namespace kovrad::options {
namespace {

std::string ReadSource(const std::string& relative) {
  std::ifstream in(std::string(KOVRA_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(OptionDocs, EveryConfigurationKeyIsDocumented) {
  TServiceOptions unused;
  const std::string service = ReadSource("docs/SERVICE.md");
  const std::string man = ReadSource("packaging/man/kovrad.1");
  const std::string shipped = ReadSource("packaging/debian/kovrad.json");
  ASSERT_FALSE(service.empty() || man.empty() || shipped.empty());
  int keys = 0;
  for (const TSetting& s : Settings(unused)) {
    if (!s.key) continue;
    ++keys;
    const std::string key = s.key;
    EXPECT_NE(service.find("| `" + key + "` |"), std::string::npos) << key << " in SERVICE.md";
    EXPECT_NE(man.find(".B " + key + "\n"), std::string::npos) << key << " in kovrad.1";
    EXPECT_NE(shipped.find("\"" + key + "\":"), std::string::npos)
        << key << " in the package's kovrad.json";
  }
  EXPECT_GT(keys, 10);
}

}  // namespace
}  // namespace kovrad::options
