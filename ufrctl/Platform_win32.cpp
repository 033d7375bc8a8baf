#include <windows.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "Platform.h"
#include "host/Wide_win32.h"

namespace ufrctl {

using host::SystemMessage;
using host::Wide;

void PrepareConsole() {
  SetConsoleOutputCP(CP_UTF8);
}

std::string AbsolutePath(const std::string& pathUtf8) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(std::filesystem::path(Wide(pathUtf8)), ec);
  if (ec) return pathUtf8;
  const auto normal = std::filesystem::weakly_canonical(absolute, ec);
  return host::Utf8((ec ? absolute : normal).wstring());
}

bool FileExists(const std::string& pathUtf8) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(Wide(pathUtf8)), ec);
}

std::filesystem::path FilePath(const std::string& pathUtf8) {
  return std::filesystem::path(Wide(pathUtf8));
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

void WatchSimulator(const host::TSimPrinter*) {}

void InstallInterruptHandler() {
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace ufrctl
