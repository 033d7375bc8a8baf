#include "WinService_win32.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which they need.
#include <shlobj.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "Platform.h"
#include "StartFailure.h"
#include "host/Wide_win32.h"

namespace kovrad {

namespace {

using host::Utf8;

constexpr const char* kServiceFlag = "--service";
// kovrad's own log: rotated at this size, one older file kept.
constexpr DWORD kLogLimit = 1024 * 1024;

std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(host::Wide(utf8));
}

// %ProgramData%\kovrad: a service's working folder is the system's, so nothing of kovrad's
// may be relative to it.
std::filesystem::path DataFolder() {
  wchar_t common[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common) != S_OK) {
    const DWORD n = GetEnvironmentVariableW(L"ProgramData", common, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
  }
  return std::filesystem::path(common) / L"kovrad";
}

// kovrad's stdout and stderr, taken through a pipe by a thread of its own that stamps each line
// and writes it to the log, rotating it: one writer, so rotation never races a message.
class TServiceLog {
 public:
  // Called with each line as it is logged (from the log's thread).
  std::function<void(const std::string&)> onLine;

  bool Start(const std::filesystem::path& path, std::string& error) {
    path_ = path;
    old_ = path;
    old_.replace_extension(L".old.log");
    if (!OpenFile()) {
      error = "cannot write " + Utf8(path.wstring()) + " (error " + std::to_string(GetLastError()) +
              ")";
      return false;
    }
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, nullptr, 0)) {
      error = "cannot make a pipe for the log";
      return false;
    }
    read_ = read;
    // The C runtime's stdout and stderr (descriptors 1 and 2, which a service has with no
    // file behind them) both write into the pipe, unbuffered so that nothing waits in the
    // process when it ends.
    for (FILE* stream : {stdout, stderr}) {
      HANDLE copy = nullptr;
      DuplicateHandle(GetCurrentProcess(), write, GetCurrentProcess(), &copy, 0, FALSE,
                      DUPLICATE_SAME_ACCESS);
      const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_WRONLY | _O_BINARY);
      if (_fileno(stream) < 0) {
        // A process started without them (a service, under Wine) has streams with no
        // descriptor at all, which freopen cannot reopen: they are given the pipe's.
        stream->_file = fd;
        stream->_flag |= _IOWRT;
      } else {
        _dup2(fd, _fileno(stream));
        _close(fd);
      }
    }
    CloseHandle(write);
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout))));
    SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr))));
    thread_ = std::thread([this] { Drain(); });
    return true;
  }

  // Ends the streams and waits until everything written to them is in the file.
  void Stop() {
    if (!thread_.joinable()) return;
    std::fflush(stdout);
    std::fflush(stderr);
    // The pipe's last writers replaced: the log's thread reads to its end and returns.
    const int none = _wopen(L"NUL", _O_WRONLY);
    _dup2(none, _fileno(stdout));
    _dup2(none, _fileno(stderr));
    _close(none);
    thread_.join();
    CloseHandle(read_);
    CloseHandle(file_);
  }

 private:
  bool OpenFile() {
    // Written at its end by this one thread (Wine refuses writes on an append-only handle).
    file_ = CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    SetFilePointerEx(file_, LARGE_INTEGER{}, &size, FILE_END);
    size_ = static_cast<uint64_t>(size.QuadPart);
    return true;
  }

  void Write(const std::string& line) {
    if (onLine) onLine(line);
    SYSTEMTIME t;
    GetLocalTime(&t);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u.%03u ", t.wYear, t.wMonth,
                  t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    const std::string text = stamp + line + "\r\n";
    if (size_ > 0 && size_ + text.size() > kLogLimit) {
      CloseHandle(file_);
      MoveFileExW(path_.c_str(), old_.c_str(), MOVEFILE_REPLACE_EXISTING);
      if (!OpenFile()) return;
    }
    DWORD written = 0;
    WriteFile(file_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    size_ += written;
  }

  void Drain() {
    std::string pending;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(read_, buffer, sizeof buffer, &n, nullptr) && n > 0) {
      pending.append(buffer, n);
      size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pending.erase(0, end + 1);
        Write(line);
      }
    }
    if (!pending.empty()) Write(pending);
  }

  std::filesystem::path path_, old_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  HANDLE read_ = nullptr;
  uint64_t size_ = 0;
  std::thread thread_;
};

// What the Service Control Manager is told, and the progress it is shown while kovrad starts
// and drains.
class TControlStatus {
 public:
  void Attach(SERVICE_STATUS_HANDLE handle) {
    handle_ = handle;
    status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  }

  void Set(DWORD state, DWORD serviceExitCode = 0) {
    std::lock_guard<std::mutex> hold(lock_);
    // Once stopping, a late "serving" must not take it back.
    if (state == SERVICE_RUNNING && status_.dwCurrentState == SERVICE_STOP_PENDING) return;
    status_.dwCurrentState = state;
    status_.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status_.dwWin32ExitCode = serviceExitCode ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
    status_.dwServiceSpecificExitCode = serviceExitCode;
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    status_.dwCheckPoint = pending ? 1 : 0;
    status_.dwWaitHint = pending ? 10000 : 0;
    SetServiceStatus(handle_, &status_);
  }

  // The next checkpoint of a pending state: kovrad is still making progress.
  void Tick() {
    std::lock_guard<std::mutex> hold(lock_);
    if (status_.dwCurrentState != SERVICE_START_PENDING &&
        status_.dwCurrentState != SERVICE_STOP_PENDING)
      return;
    ++status_.dwCheckPoint;
    SetServiceStatus(handle_, &status_);
  }

 private:
  std::mutex lock_;
  SERVICE_STATUS_HANDLE handle_ = nullptr;
  SERVICE_STATUS status_{};
};

struct TContext {
  std::vector<std::string> args;
  TService* service = nullptr;
  int (*run)(TService&) = nullptr;
  TControlStatus status;
};
TContext gContext;

DWORD WINAPI OnControl(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      gContext.status.Set(SERVICE_STOP_PENDING);
      std::fprintf(stderr, "kovrad: %s from the Service Control Manager: stopping\n",
                   control == SERVICE_CONTROL_STOP ? "stop" : "shutdown");
      // Exactly what Ctrl-C does: no new documents, the ones taken printed and journaled.
      RequestStop();
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE: return NO_ERROR;
    default: return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

bool HasOption(const std::vector<std::string>& args, const std::string& name) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == name || args[i].rfind(name + "=", 0) == 0) return true;
  }
  return false;
}

// The service's command line as kovrad's options read it: without --service, and with the
// configuration file of the data folder first unless one is given (options after it win).
std::vector<std::string> ServiceArguments(const std::vector<std::string>& given,
                                          const std::filesystem::path& data) {
  std::vector<std::string> args;
  for (const std::string& arg : given) {
    if (arg != kServiceFlag) args.push_back(arg);
  }
  if (args.empty()) args.push_back("kovrad");
  if (!HasOption(args, "--config"))
    args.insert(args.begin() + 1, {"--config", Utf8((data / L"kovrad.json").wstring())});
  return args;
}

int Serve(TServiceLog& log) {
  const std::filesystem::path data = DataFolder();
  std::error_code ec;
  if (data.empty() || (std::filesystem::create_directories(data / L"logs", ec), ec)) {
    return kFailServiceFolder;
  }
  SetCurrentDirectoryW(data.c_str());
  TServiceOptions& options = gContext.service->options;
  options.journal = Utf8((data / L"kovrad-journal.db").wstring());
  // The driver writes its logs beside itself: the installer keeps a copy of it in logs\.
  const std::filesystem::path driver = data / L"logs" / L"KOVRAT5.dll";
  if (std::filesystem::exists(driver, ec)) options.library = Utf8(driver.wstring());
  std::string error;
  const bool parsed = ParseOptions(ServiceArguments(gContext.args, data), options, error);

  const std::filesystem::path journal = std::filesystem::absolute(PathOf(options.journal), ec);
  std::filesystem::path logFile = journal.parent_path() / L"kovrad.log";
  if (!std::filesystem::is_directory(journal.parent_path(), ec)) logFile = data / L"kovrad.log";
  std::string logError;
  if (!log.Start(logFile, logError)) return kFailServiceFolder;
  std::printf("kovrad: service starting (data folder %s)\n", Utf8(data.wstring()).c_str());
  if (!parsed) {
    std::fprintf(stderr, "kovrad: %s\n", error.c_str());
    return kFailSettings;
  }
  // Both would end the program at once, and a service that ends so is taken for a crash.
  if (options.help || options.initJournal || options.check) {
    std::fprintf(stderr, "kovrad: %s has no place in a service's command line\n",
                 options.help          ? "--help"
                 : options.initJournal ? "--init-journal"
                                       : "--check");
    return kFailSettings;
  }
  return gContext.run(*gContext.service);
}

void WINAPI ServiceMain(DWORD argc, wchar_t** argv) {
  const wchar_t* name = argc > 0 ? argv[0] : L"kovrad";
  const SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerExW(name, OnControl, nullptr);
  if (!handle) return;
  gContext.status.Attach(handle);
  gContext.status.Set(SERVICE_START_PENDING);

  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  std::thread ticker([&] {
    std::unique_lock<std::mutex> hold(lock);
    while (!done.wait_for(hold, std::chrono::seconds(1), [&] { return finished; }))
      gContext.status.Tick();
  });
  TServiceLog log;
  // kovrad serves once it says so; that line is the contract its scripts read too.
  log.onLine = [](const std::string& line) {
    if (line.rfind("kovrad: listening on ", 0) == 0) gContext.status.Set(SERVICE_RUNNING);
  };
  const int failure = Serve(log);
  if (failure != kStarted) std::fprintf(stderr, "kovrad: service exit code %d\n", failure);
  log.Stop();
  {
    std::lock_guard<std::mutex> hold(lock);
    finished = true;
  }
  done.notify_all();
  ticker.join();
  gContext.status.Set(SERVICE_STOPPED, static_cast<DWORD>(failure));
}

}  // namespace

bool ServiceModeRequested(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == kServiceFlag) return true;
  }
  return false;
}

int RunAsWindowsService(const std::vector<std::string>& args, TService& service,
                        int (*run)(TService&)) {
  gContext.args = args;
  gContext.service = &service;
  gContext.run = run;
  wchar_t name[] = L"kovrad";
  const SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    std::fprintf(stderr,
                 "kovrad: --service runs kovrad under the Service Control Manager, which did not "
                 "start this process (error %lu); without --service it runs in the console\n",
                 GetLastError());
    return 2;
  }
  return 0;
}

}  // namespace kovrad
