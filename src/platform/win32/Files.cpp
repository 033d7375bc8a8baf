// The log files on Windows: appended with read sharing, so the log can be viewed while the
// driver runs, and pushed to the disk after every flush.
#include "platform/files.h"

#include <windows.h>

namespace kovra {
namespace {

// Owns the handle and closes it on destruction; copying is disabled because two owners would close
// it twice.
class TWin32AppendFile final : public TAppendFile {
 public:
  explicit TWin32AppendFile(HANDLE handle) : handle_(handle) {}
  ~TWin32AppendFile() override { CloseHandle(handle_); }
  TWin32AppendFile(const TWin32AppendFile&) = delete;
  TWin32AppendFile& operator=(const TWin32AppendFile&) = delete;

  int64_t SeekEnd() override {
    LONG high = 0;
    // A low half of 0xFFFFFFFF is both the failure value and a possible part of a size, so the
    // last error, cleared beforehand, decides.
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(handle_, 0, &high, FILE_END);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return -1;
    return (static_cast<int64_t>(high) << 32) | low;
  }

  bool Write(const void* data, size_t count) override {
    const char* p = static_cast<const char*>(data);
    while (count > 0) {
      // WriteFile takes a 32-bit count, so larger data goes out in pieces of at most 1 GiB.
      DWORD chunk = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
      DWORD written = 0;
      if (!WriteFile(handle_, p, chunk, &written, nullptr) || written == 0) return false;
      p += written;
      count -= written;
    }
    return true;
  }

  void FlushToDisk() override { FlushFileBuffers(handle_); }

 private:
  HANDLE handle_;
};

}  // namespace

std::unique_ptr<TAppendFile> OpenAppendFile(const std::string& path) {
  // OPEN_ALWAYS creates a missing file and keeps an existing one, with the position at its start,
  // so SeekEnd must precede Write.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<TWin32AppendFile>(h);
}

bool DeleteFileAt(const std::string& path) {
  return DeleteFileA(path.c_str()) != 0;
}

// MoveFileA fails when the target exists, so an old file has to be deleted beforehand.
bool RenameFile(const std::string& from, const std::string& to) {
  return MoveFileA(from.c_str(), to.c_str()) != 0;
}

bool FileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace kovra
