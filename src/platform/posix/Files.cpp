/*
 * Implements the log file operations over plain POSIX descriptors, reporting failure to open,
 * seek, write, delete or rename by null, -1 or false and leaving the reaction to the caller. The
 * append object owns its descriptor and closes it when destroyed.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kovra {

namespace {

class TPosixAppendFile final : public TAppendFile {
 public:
  explicit TPosixAppendFile(int fd) : fd_(fd) {}
  ~TPosixAppendFile() override { close(fd_); }

  int64_t SeekEnd() override { return lseek(fd_, 0, SEEK_END); }

  bool Write(const void* data, size_t count) override {
    const char* p = static_cast<const char*>(data);
    // write may take only part of the data, so the loop goes on from where it stopped; a signal
    // that comes first just repeats the call.
    while (count > 0) {
      const ssize_t n = write(fd_, p, count);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      p += n;
      count -= static_cast<size_t>(n);
    }
    return true;
  }

  void FlushToDisk() override { fsync(fd_); }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<TAppendFile> OpenAppendFile(const std::string& path) {
  // There is no O_APPEND: a new descriptor stands at offset 0, and the caller must call SeekEnd
  // before writing.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  return std::make_unique<TPosixAppendFile>(fd);
}

bool DeleteFileAt(const std::string& path) {
  return unlink(path.c_str()) == 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
  // Windows' MoveFile does not replace a file; the rotation deletes the target first anyway.
  if (access(to.c_str(), F_OK) == 0) return false;
  return rename(from.c_str(), to.c_str()) == 0;
}

bool FileExists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

}  // namespace kovra
