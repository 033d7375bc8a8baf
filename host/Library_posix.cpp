/*
 * Loads the driver with dlopen and finds the program's folder through /proc.
 */
#include <dlfcn.h>

#include <filesystem>

#include "host/Library.h"

namespace host {

const char* const kDriverFileName = "libkovrat5.so";
const char* const kInstalledDriver = KOVRA_INSTALLED_LIBRARY;

TDriverLibrary::~TDriverLibrary() {
  if (handle_) dlclose(handle_);
}

bool TDriverLibrary::Open(const std::string& pathUtf8, std::string& error) {
  // RTLD_NOW makes an unresolved function fail here, with a reason, rather than at a later call;
  // RTLD_LOCAL keeps the driver's symbols out of other libraries' lookups.
  handle_ = dlopen(pathUtf8.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    error = why ? why : "cannot be loaded";
  }
  return handle_ != nullptr;
}

void* TDriverLibrary::Symbol(const char* name) const {
  return handle_ ? dlsym(handle_, name) : nullptr;
}

std::string ExecutableDir() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Where the link cannot be read, the working directory stands in for the program's folder.
  if (ec) return std::filesystem::current_path(ec).string();
  return self.parent_path().string();
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  return {argv, argv + argc};
}

}  // namespace host
