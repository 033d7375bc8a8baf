/*
 * Loads the driver and finds the program's folder and arguments through the Win32 API, converting
 * between the system's UTF-16 and the UTF-8 used by the callers.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <filesystem>

#include "host/Library.h"
#include "host/Wide_win32.h"

namespace host {

const char* const kDriverFileName = "KOVRAT5.dll";
const char* const kInstalledDriver = "";

std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
  // argument, hence LocalFree below. IGNORE_INSERTS leaves marks such as %1 alone, as no arguments
  // are given for them.
  FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = text ? Utf8(text) : "error " + std::to_string(code);
  if (text) LocalFree(text);
  // System messages usually end in a line break, which would split the line a caller puts them in.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
    out.pop_back();
  return out;
}

TDriverLibrary::~TDriverLibrary() {
  if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

bool TDriverLibrary::Open(const std::string& pathUtf8, std::string& error) {
  handle_ = LoadLibraryW(Wide(pathUtf8).c_str());
  // GetLastError is evaluated before SystemMessage makes system calls of its own that could
  // replace the code.
  if (!handle_) error = SystemMessage(GetLastError());
  return handle_ != nullptr;
}

void* TDriverLibrary::Symbol(const char* name) const {
  return handle_ ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name))
                 : nullptr;
}

std::string ExecutableDir() {
  wchar_t path[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  return Utf8(std::filesystem::path(std::wstring(path, n)).parent_path().wstring());
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return {argv, argv + argc};
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(Utf8(wide[i]));
  // The array and its strings are one block, so a single call frees both, once the copies are
  // made.
  LocalFree(wide);
  return args;
}

}  // namespace host
