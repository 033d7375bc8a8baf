#include "support/E2EHarness.h"

#include <dlfcn.h>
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
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string("kovra-") + tag + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

template <typename T>
void Take(void* handle, T& fn, const char* name) {
  fn = reinterpret_cast<T>(dlsym(handle, name));
  if (!fn) throw std::runtime_error(std::string("missing export ") + name);
}

}  // namespace

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Cp1251ToUtf8(const std::string& text) {
  static const char16_t high[64] = {
      0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
      0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
      0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
      0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
      0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};
  std::string out;
  for (unsigned char c : text) {
    char32_t u = c < 0x80 ? c : c < 0xC0 ? high[c - 0x80] : 0x410 + (c - 0xC0);
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

TDriver::TDriver() {
  dir_ = MakeTempDir("driver");
  const std::string copy = dir_ + "/libkovrat5.so";
  std::filesystem::copy_file(KOVRA_LIBRARY_FILE, copy);
  handle_ = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) throw std::runtime_error(dlerror());
  Take(handle_, MaxProtocolSupported, "UFRMaxProtocolSupported");
  Take(handle_, Init, "UFRInit");
  Take(handle_, Done, "UFRDone");
  Take(handle_, GetOptions, "UFRGetOptions");
  Take(handle_, GetStatus, "UFRGetStatus");
  Take(handle_, UnfiscalPrint, "UFRUnfiscalPrint");
  Take(handle_, FiscalDocument, "UFRFiscalDocument");
  Take(handle_, CustomerDisplay, "UFRCustomerDisplay");
  Take(handle_, GetLastLogicError, "UFRGetLastLogicError");
}

TDriver::~TDriver() {
  // Instances left by a test are removed, as a host would on shutdown.
  if (Done) {
    for (int n = -20; n <= 64; ++n) Done(n);
  }
  if (handle_) dlclose(handle_);
  std::error_code ec;
  if (!getenv("KOVRA_KEEP_TEST_FILES")) std::filesystem::remove_all(dir_, ec);
}

std::string TDriver::LogPath(int number) const {
  return dir_ + "/libkovrat5(" + std::to_string(number) + ").LOG";
}

std::string TDriver::XmlLogPath(int number) const {
  return dir_ + "/libkovrat5(" + std::to_string(number) + ")XML.LOG";
}

std::string TDriver::Log(int number) const {
  return ReadFile(LogPath(number));
}

TDriver::TLastError TDriver::LastError(int32_t number) const {
  uint8_t record[264];
  std::memset(record, 0xCC, sizeof record);
  GetLastLogicError(number, record);
  TLastError e;
  std::memcpy(&e.code, record + 4, 4);
  e.text.assign(reinterpret_cast<const char*>(record + 9), record[8]);
  return e;
}

std::string TDriver::Params(const std::string& port, int logLevel, int pswReport, int pswCashier) {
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
  if (!process_.Start(KOVRA_VPRINTER_FILE, args, {.tape = true, .state = false, .control = true},
                      error)) {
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
