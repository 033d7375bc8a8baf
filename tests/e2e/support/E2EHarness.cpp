/*
 * Gives each test its own driver and its own printer, so that tests share no logs or ports. The
 * driver library is copied into a fresh temporary folder and loaded from there, and the log
 * readers build their paths in that same folder. The printer runs as a child process whose device
 * name goes into the parameter XML passed to Init. Set-up failures throw, which ends the test at
 * once.
 */
#include "support/E2EHarness.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kovra::e2e {

namespace {

std::string MakeTempDir(const char* tag) {
  // mkdtemp replaces the six X characters in place, so the pattern itself becomes the folder's
  // name.
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string("kovra-") + tag + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

// A file that cannot be opened reads as an empty string, so a missing log looks the same as an
// empty one.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TDriverCopy::TDriverCopy() {
  dir_ = MakeTempDir("driver");
  const std::string copy = dir_ + "/libkovrat5.so";
  std::filesystem::copy_file(KOVRA_LIBRARY_FILE, copy);
  std::string error;
  if (!Load(copy, error)) throw std::runtime_error(error);
}

TDriverCopy::~TDriverCopy() {
  // Instances left by a test are removed, as a host would on shutdown.
  if (Done) {
    // Done runs before the folder is removed, since it still writes to the log there. A test using
    // a number outside -20 to 64 must call Done itself.
    for (int n = -20; n <= 64; ++n) Done(n);
  }
  // With an error code remove_all reports failure without throwing, which matters in a destructor.
  std::error_code ec;
  if (!getenv("KOVRA_KEEP_TEST_FILES")) std::filesystem::remove_all(dir_, ec);
}

std::string TDriverCopy::LogPath(int number) const {
  return dir_ + "/libkovrat5(" + std::to_string(number) + ").LOG";
}

std::string TDriverCopy::XmlLogPath(int number) const {
  return dir_ + "/libkovrat5(" + std::to_string(number) + ")XML.LOG";
}

std::string TDriverCopy::Log(int number) const {
  return ReadFile(LogPath(number));
}

std::string TDriverCopy::Params(const std::string& port, int logLevel, int pswReport,
                                int pswCashier) {
  // Values are inserted without XML escaping, so the port must not contain quotes, ampersands or
  // angle brackets.
  return "<Parameters>"
         "<Parameter Name=\"LogLevel\" IntegerValue=\"" +
         std::to_string(logLevel) +
         "\"/>"
         "<Parameter Name=\"Port\" StringValue=\"" +
         port +
         "\"/>"
         "<Parameter Name=\"PswReport\" IntegerValue=\"" +
         std::to_string(pswReport) +
         "\"/>"
         "<Parameter Name=\"PswCashier0\" IntegerValue=\"" +
         std::to_string(pswCashier) +
         "\"/>"
         "</Parameters>";
}

TVPrinter::TVPrinter(std::vector<std::string> args) {
  std::string error;
  vp::TLaunchFiles files;
  files.state = false;
  if (!process_.Start(KOVRA_VPRINTER_FILE, args, files, error)) {
    throw std::runtime_error("vprinter did not start: " + error);
  }
  if (getenv("KOVRA_KEEP_TEST_FILES")) process_.KeepFiles();
}

TVPrinter::~TVPrinter() = default;

void TVPrinter::Control(const std::string& line) {
  std::string answer;
  // A refusal is the test's to see in what follows; a printer out of reach is not.
  if (!process_.Control(line, answer) && answer.empty()) {
    throw std::runtime_error("cannot reach the printer's control socket");
  }
}

}  // namespace kovra::e2e
