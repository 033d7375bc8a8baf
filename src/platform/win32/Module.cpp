// The driver's own module on Windows: its file, its handle, its RCDATA message table and the
// system's ANSI code page.
#include "platform/module.h"

#include <windows.h>

#include <vector>

namespace kovra {

// The message table linked in as bytes (generated at build time).
extern const unsigned char kMsgsResource[];
extern const size_t kMsgsResourceSize;

namespace {

// The module this code is linked into: the DLL, or a test program that links the objects.
HMODULE OwnModule() {
  HMODULE module = nullptr;
  GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCSTR>(&OwnModule), &module);
  return module;
}

}  // namespace

std::string LibraryPath() {
  HMODULE module = OwnModule();
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameA(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::string();
    // A full buffer means the name was cut; long paths need a second try.
    if (n < buffer.size() || buffer.size() >= 32768) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

uintptr_t LibraryModuleHandle() {
  return reinterpret_cast<uintptr_t>(OwnModule());
}

std::string_view MessageResource() {
  HMODULE module = OwnModule();
  if (HRSRC info = FindResourceA(module, "MSGS", RT_RCDATA)) {
    if (HGLOBAL loaded = LoadResource(module, info)) {
      const void* data = LockResource(loaded);
      DWORD size = SizeofResource(module, info);
      if (data != nullptr) return std::string_view(static_cast<const char*>(data), size);
    }
  }
  // Test programs link the driver's objects without its resource script.
  return std::string_view(reinterpret_cast<const char*>(kMsgsResource), kMsgsResourceSize);
}

int SystemCodePage() {
  return static_cast<int>(GetACP());
}

int SystemCodePageToUtf16(int codePage, const char* text, int count, char16_t* out, int capacity) {
  if (count <= 0 || capacity <= 0) return 0;
  // No code page yields more UTF-16 units than it has bytes, so this always fits.
  if (count > capacity) count = capacity;
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  int n = MultiByteToWideChar(static_cast<UINT>(codePage), 0, text, count,
                              reinterpret_cast<wchar_t*>(out), capacity);
  return n > 0 ? n : 0;
}

}  // namespace kovra
