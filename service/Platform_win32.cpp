/*
 * Console events and RequestStop only set one shared event; a detached thread started by
 * OnStopRequest waits on it and runs the stored callback. The folder, lock and clock functions
 * share no state with this and need no order of calls.
 */
#include <windows.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "Platform.h"
#include "host/Wide_win32.h"

namespace kovrad {

namespace {

using host::Wide;

std::function<void()> gOnStop;
std::once_flag gStopOnce;

// Manual-reset and initially unset: once set it stays set, so a stop requested before
// OnStopRequest still wakes its thread.
HANDLE StopEvent() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI OnConsoleEvent(DWORD) {
  // Runs on a thread of the system's; the stop itself runs on ours.
  SetEvent(StopEvent());
  // TRUE ends the handler chain; FALSE would pass Ctrl-C on to the default handler, which ends the
  // process.
  return TRUE;
}

}  // namespace

std::string MakeTemporaryFolder(const std::string& prefix, std::string& error) {
  std::error_code ec;
  const auto base = std::filesystem::temp_directory_path(ec);
  for (int i = 0; i < 100; ++i) {
    const auto folder = base / (prefix + std::to_string(GetCurrentProcessId()) + "-" +
                                std::to_string(GetTickCount() + i));
    // False when the name is taken, so the next i tries another.
    if (std::filesystem::create_directory(folder, ec)) return host::Utf8(folder.wstring());
  }
  error = "cannot make a temporary folder";
  return "";
}

bool PrivateFile(const std::string&, std::string&) {
  return true;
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

std::tm LocalTime(std::time_t t, long& offsetSeconds) {
  std::tm local{};
  localtime_s(&local, &t);
  std::tm copy = local;
  // The local fields read as UTC, minus t: at UTC+2, t = 0 gives 02:00, so 7200.
  offsetSeconds = static_cast<long>(_mkgmtime(&copy) - t);
  return local;
}

std::time_t UtcToTime(std::tm& utc) {
  return _mkgmtime(&utc);
}

void OnStopRequest(std::function<void()> onStop) {
  // Stored before the thread starts, which reads it without a lock.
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

}  // namespace kovrad
