#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "Platform.h"
#include "ufrctl/Wide_win32.h"

namespace kovrad {

const char* const kDriverFileName = "KOVRAT5.dll";
const char* const kInstalledDriver = "";

namespace {

using ufrctl::Wide;

std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::function<void()> gOnStop;
std::once_flag gStopOnce;

HANDLE StopEvent() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI OnConsoleEvent(DWORD) {
  // Runs on a thread of the system's; the stop itself runs on ours.
  SetEvent(StopEvent());
  return TRUE;
}

}  // namespace

TLibrary::~TLibrary() {
  if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

bool TLibrary::Open(const std::string& pathUtf8, std::string& error) {
  handle_ = LoadLibraryW(Wide(pathUtf8).c_str());
  if (!handle_)
    error = "cannot load " + pathUtf8 + " (error " + std::to_string(GetLastError()) + ")";
  return handle_ != nullptr;
}

void* TLibrary::Symbol(const char* name) const {
  return handle_ ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name))
                 : nullptr;
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return {argv, argv + argc};
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(Utf8(std::filesystem::path(wide[i])));
  LocalFree(wide);
  return args;
}

std::string MakeTemporaryFolder(const std::string& prefix, std::string& error) {
  std::error_code ec;
  const auto base = std::filesystem::temp_directory_path(ec);
  for (int i = 0; i < 100; ++i) {
    const auto folder = base / (prefix + std::to_string(GetCurrentProcessId()) + "-" +
                                std::to_string(GetTickCount() + i));
    if (std::filesystem::create_directory(folder, ec)) return Utf8(folder);
  }
  error = "cannot make a temporary folder";
  return "";
}

bool LockForLife(const std::string& pathUtf8, std::string& error) {
  // No sharing: a second kovrad cannot open the file while this one runs.
  const HANDLE file = CreateFileW(Wide(pathUtf8).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError() == ERROR_SHARING_VIOLATION ? "another kovrad is using it"
                                                      : "cannot open " + pathUtf8;
    return false;
  }
  return true;  // the handle stays open until the process ends
}

std::string ExecutableDir() {
  wchar_t path[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  return Utf8(std::filesystem::path(std::wstring(path, n)).parent_path());
}

std::tm LocalTime(std::time_t t, long& offsetSeconds) {
  std::tm local{};
  localtime_s(&local, &t);
  std::tm copy = local;
  offsetSeconds = static_cast<long>(_mkgmtime(&copy) - t);
  return local;
}

std::time_t UtcToTime(std::tm& utc) {
  return _mkgmtime(&utc);
}

void OnStopRequest(std::function<void()> onStop) {
  gOnStop = std::move(onStop);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  std::thread([] {
    WaitForSingleObject(StopEvent(), INFINITE);
    std::call_once(gStopOnce, gOnStop);
  }).detach();
}

void RequestStop() {
  SetEvent(StopEvent());
}

void EndReadingOfConnections(int, const std::function<bool(const std::string&, int)>&) {}

}  // namespace kovrad
