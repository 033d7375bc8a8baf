#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "Platform.h"
#include "Wide_win32.h"

namespace ufrctl {

const char* const kDefaultLibraryName = "KOVRAT5.dll";
const char* const kInstalledLibrary = "";

namespace {

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = text ? Utf8(text) : "error " + std::to_string(code);
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
    out.pop_back();
  return out;
}

}  // namespace

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return {argv, argv + argc};
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(Utf8(wide[i]));
  LocalFree(wide);
  return args;
}

void PrepareConsole() {
  SetConsoleOutputCP(CP_UTF8);
}

std::string ExecutableDir() {
  wchar_t path[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  return Utf8(std::filesystem::path(std::wstring(path, n)).parent_path().wstring());
}

std::string AbsolutePath(const std::string& pathUtf8) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(std::filesystem::path(Wide(pathUtf8)), ec);
  if (ec) return pathUtf8;
  const auto normal = std::filesystem::weakly_canonical(absolute, ec);
  return Utf8((ec ? absolute : normal).wstring());
}

bool FileExists(const std::string& pathUtf8) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(Wide(pathUtf8)), ec);
}

std::FILE* OpenForReading(const std::string& pathUtf8, std::string& error) {
  std::error_code ec;
  if (std::filesystem::is_directory(std::filesystem::path(Wide(pathUtf8)), ec)) {
    error = "is a folder, not a file";
    return nullptr;
  }
  std::FILE* f = _wfopen(Wide(pathUtf8).c_str(), L"rb");
  if (!f) error = SystemMessage(GetLastError());
  return f;
}

TModule::~TModule() {
  if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

bool TModule::Open(const std::string& pathUtf8, std::string& error) {
  handle_ = LoadLibraryW(Wide(pathUtf8).c_str());
  if (!handle_) {
    error = SystemMessage(GetLastError());
    return false;
  }
  return true;
}

void* TModule::Symbol(const char* name) const {
  return handle_ ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name))
                 : nullptr;
}

// A bare COMn gets the device prefix, as the driver gives it, so that COM10 and up open.
std::string PortProblem(const std::string& port) {
  bool bare = port.size() >= 4 && _strnicmp(port.c_str(), "COM", 3) == 0;
  for (size_t i = 3; bare && i < port.size(); ++i) bare = port[i] >= '0' && port[i] <= '9';
  const std::wstring path = Wide(bare ? "\\\\.\\" + port : port);
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)
      return "no such port: see Device Manager, Ports (COM & LPT), for its name";
    if (e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION)
      return "in use by another program: close it (another till program, a terminal, a second "
             "ufrctl)";
    return SystemMessage(e);
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  const bool serial = GetFileType(h) == FILE_TYPE_CHAR && GetCommState(h, &dcb);
  CloseHandle(h);
  return serial ? std::string() : "not a serial line";
}

// The virtual printer lives on a Linux pty; on Windows ufrctl talks to real ports only.

struct TSimulator::TImpl {};

bool TSimulator::Supported(std::string& error) {
  error =
      "--sim is for Linux only: the virtual printer runs on a Linux pseudo-terminal. "
      "On Windows give the printer's port, as in --port COM3.";
  return false;
}

bool TSimulator::CheckFault(const std::string&, std::string& error) {
  return Supported(error);
}

std::string TSimulator::FaultHelp() {
  return {};
}

TSimulator::TSimulator() = default;
TSimulator::~TSimulator() = default;

bool TSimulator::Start(const std::string&, const std::vector<std::string>&, std::string& error) {
  return Supported(error);
}

std::string TSimulator::Device() const {
  return {};
}

bool TSimulator::Control(const std::string&, std::string& answer) {
  answer.clear();
  return false;
}

void TSimulator::Stop() {}

std::string TSimulator::Tape() const {
  return {};
}

std::string TSimulator::State() const {
  return {};
}

namespace {

// Runs on a thread of its own while the main one may be inside the driver: it says what was
// cut short and ends the process, which closes the port; nothing here waits for the driver.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  const char* note = InterruptNote();
  if (!*note) note = "ufrctl: interrupted (Ctrl-C).\n";
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  WriteFile(err, "\r\n", 2, &written, nullptr);
  for (const char* p = note; *p;) {
    // Lines end in CR LF on the console.
    const char* end = std::strchr(p, '\n');
    const DWORD n = static_cast<DWORD>(end ? end - p : std::strlen(p));
    WriteFile(err, p, n, &written, nullptr);
    if (!end) break;
    WriteFile(err, "\r\n", 2, &written, nullptr);
    p = end + 1;
  }
  TerminateProcess(GetCurrentProcess(), 130);
  return TRUE;
}

}  // namespace

void InstallInterruptHandler(TSimulator*) {
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace ufrctl
