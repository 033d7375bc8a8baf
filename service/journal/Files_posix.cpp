/*
 * Does durable file work on POSIX systems with raw descriptors. THeldFile keeps one descriptor in
 * native_, with -1 for none, and its reads and writes give explicit offsets, so they do not depend
 * on a file position. A write is followed by a sync of the file, and a create or rename by a sync
 * of the folder; true is returned only after that sync has succeeded. WriteAt, ReadAll and StillAt
 * need an open file.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "journal/Files.h"

namespace kovrad::journal {

namespace {

std::string Why(const std::string& path) {
  return path + ": " + std::strerror(errno);
}

// The folder's entry of a new or renamed file reaches the disk only with the folder's sync.
bool SyncFolderOf(const std::string& path, std::string& error) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  const std::string folder = parent.empty() ? std::string(".") : parent.string();
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = Why(folder);
    return false;
  }
  const bool ok = fsync(fd) == 0;
  // Why reads errno, so it has to run before close, which may change it.
  if (!ok) error = Why(folder);
  close(fd);
  return ok;
}

}  // namespace

THeldFile::~THeldFile() {
  Close();
}

bool THeldFile::Open(const std::string& path, bool write, std::string& error) {
  Close();
  const int fd = open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) {
    error = Why(path);
    return false;
  }
  native_ = fd;
  return true;
}

bool THeldFile::Create(const std::string& path, std::string& error) {
  Close();
  // O_EXCL makes the check and the creation one step, so of two makers only one succeeds.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = Why(path);
    return false;
  }
  native_ = fd;
  // If only the folder's sync fails, the result is false but the file exists and is still held.
  return SyncFolderOf(path, error);
}

void THeldFile::Close() {
  if (native_ >= 0) close(static_cast<int>(native_));
  native_ = -1;
}

bool THeldFile::IsOpen() const {
  return native_ >= 0;
}

bool THeldFile::WriteAt(uint64_t offset, const std::string& bytes, std::string& error) {
  const int fd = static_cast<int>(native_);
  size_t done = 0;
  while (done < bytes.size()) {
    // pwrite may take only part: of 10 bytes at offset 100, if 4 go out, the next round writes 6
    // at 104.
    const ssize_t n =
        pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = std::string("write: ") + std::strerror(errno);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (fdatasync(fd) != 0) {
    error = std::string("sync: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool THeldFile::ReadAll(std::string& bytes, std::string& error) const {
  const int fd = static_cast<int>(native_);
  bytes.clear();
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::string("read: ") + std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    bytes.append(buffer, static_cast<size_t>(n));
    at += n;
  }
}

bool THeldFile::StillAt(const std::string& path, std::string& error) const {
  struct stat held {
  }, there{};
  if (fstat(static_cast<int>(native_), &held) != 0) {
    error = Why(path);
    return false;
  }
  if (stat(path.c_str(), &there) != 0) {
    error = path + " was deleted";
    return false;
  }
  // An inode number is not reused while the file is held open, so the same device and inode mean
  // the same file.
  if (held.st_nlink == 0 || held.st_dev != there.st_dev || held.st_ino != there.st_ino) {
    error = path + " was replaced by another file";
    return false;
  }
  return true;
}

TPathState StateOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return TPathState::Missing;
  return st.st_size == 0 ? TPathState::Empty : TPathState::Present;
}

bool RenameDurably(const std::string& from, const std::string& to, std::string& error) {
  if (rename(from.c_str(), to.c_str()) != 0) {
    error = "cannot rename " + from + " to " + to + ": " + std::strerror(errno);
    return false;
  }
  return SyncFolderOf(to, error);
}

bool RemoveIfThere(const std::string& path, std::string& error) {
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  error = Why(path);
  return false;
}

std::thread SignalFreeThread(std::function<void()> body) {
  sigset_t all, before;
  sigfillset(&all);
  // A new thread inherits the mask of the one that starts it, so signals are blocked here just for
  // the start. One sent to the calling thread meanwhile stays pending until its old mask returns.
  pthread_sigmask(SIG_SETMASK, &all, &before);
  std::thread t(std::move(body));
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return t;
}

}  // namespace kovrad::journal
