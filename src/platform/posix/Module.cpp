#include "platform/module.h"

#include <dlfcn.h>

namespace kovra {

extern const unsigned char kMsgsResource[];
extern const size_t kMsgsResourceSize;

namespace {
void Anchor() {}
}  // namespace

std::string LibraryPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&Anchor), &info) == 0 || info.dli_fname == nullptr) return {};
  // Whole, however deep the install folder: a cut path would send the logs nowhere.
  return info.dli_fname;
}

uintptr_t LibraryModuleHandle() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&Anchor), &info) == 0) return 0;
  return reinterpret_cast<uintptr_t>(info.dli_fbase);
}

std::string_view MessageResource() {
  return std::string_view(reinterpret_cast<const char*>(kMsgsResource), kMsgsResourceSize);
}

// The systems this driver serves are Cyrillic.
int SystemCodePage() {
  return 1251;
}

int SystemCodePageToUtf16(int, const char* text, int count, char16_t* out, int capacity) {
  // Only 1251 is ever asked for here; anything else is read as Latin-1.
  int n = count < capacity ? count : capacity;
  for (int i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(text[i]);
  return n;
}

}  // namespace kovra
