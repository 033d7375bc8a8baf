/*
 * Implements held files, durable writes and renames with Win32 handles, reporting system errors by
 * number. THeldFile keeps its handle in native_, where -1 means none, and each read or write
 * carries its own offset in an OVERLAPPED. The share mode given at opening fixes what others may
 * do with the file while it is held, and StillAt compares the held file with a fresh handle on the
 * path. Paths go through Wide before they reach a system call.
 */
#include <windows.h>

#include "host/Wide_win32.h"
#include "journal/Files.h"

namespace kovrad::journal {

namespace {

using host::Wide;

HANDLE Native(intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}

std::string Why(const std::string& path) {
  return path + ": error " + std::to_string(GetLastError());
}

// A held file is shared for reading and writing (SQLite's own handles) but not for deleting:
// while kovrad holds it, the system refuses to delete, rename or replace it, as it does for
// SQLite's database. StillAt looks at the path shared every way.
constexpr DWORD kShareHeld = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool IdentityOf(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
  return GetFileInformationByHandle(h, &info) != 0;
}

}  // namespace

THeldFile::~THeldFile() {
  Close();
}

bool THeldFile::Open(const std::string& path, bool write, std::string& error) {
  Close();
  const HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ | (write ? GENERIC_WRITE : 0),
                               kShareHeld, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = Why(path);
    return false;
  }
  native_ = reinterpret_cast<intptr_t>(h);
  return true;
}

bool THeldFile::Create(const std::string& path, std::string& error) {
  Close();
  // CREATE_NEW fails when the file exists, so the check and the creation are one step.
  const HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareHeld,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = Why(path);
    return false;
  }
  native_ = reinterpret_cast<intptr_t>(h);
  return true;
}

void THeldFile::Close() {
  if (native_ != -1) CloseHandle(Native(native_));
  native_ = -1;
}

bool THeldFile::IsOpen() const {
  return native_ != -1;
}

bool THeldFile::WriteAt(uint64_t offset, const std::string& bytes, std::string& error) {
  OVERLAPPED at{};
  // The 64-bit offset goes in as two halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1. The
  // handle was opened without FILE_FLAG_OVERLAPPED, so the call still returns only when the write
  // is done.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD written = 0;
  if (!WriteFile(Native(native_), bytes.data(), static_cast<DWORD>(bytes.size()), &written, &at) ||
      written != bytes.size()) {
    error = "write: error " + std::to_string(GetLastError());
    return false;
  }
  // WriteFile may leave the bytes in the system's cache; the flush sends them on to the disk
  // before success is reported.
  if (!FlushFileBuffers(Native(native_))) {
    error = "sync: error " + std::to_string(GetLastError());
    return false;
  }
  return true;
}

bool THeldFile::ReadAll(std::string& bytes, std::string& error) const {
  bytes.clear();
  char buffer[4096];
  for (uint64_t offset = 0;;) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    if (!ReadFile(Native(native_), buffer, sizeof buffer, &n, &at)) {
      // With an OVERLAPPED offset, a read at the end of the file is reported as this error, so it
      // is a normal way out and not a failure.
      if (GetLastError() == ERROR_HANDLE_EOF) return true;
      error = "read: error " + std::to_string(GetLastError());
      return false;
    }
    if (n == 0) return true;
    bytes.append(buffer, n);
    offset += n;
  }
}

bool THeldFile::StillAt(const std::string& path, std::string& error) const {
  BY_HANDLE_FILE_INFORMATION held{}, there{};
  FILE_STANDARD_INFO standard{};
  if (!IdentityOf(Native(native_), held) ||
      !GetFileInformationByHandleEx(Native(native_), FileStandardInfo, &standard,
                                    sizeof standard)) {
    error = Why(path);
    return false;
  }
  // Access 0 is enough to ask for a file's identity and needs no right to read or write it.
  const HANDLE h = CreateFileW(Wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = path + " was deleted";
    return false;
  }
  // The order matters: IdentityOf fills `there` just before its fields are compared. A held file
  // with no links left, or already marked for deletion, does not count as the same whatever the
  // path shows.
  const bool same = held.nNumberOfLinks > 0 && !standard.DeletePending && IdentityOf(h, there) &&
                    held.dwVolumeSerialNumber == there.dwVolumeSerialNumber &&
                    held.nFileIndexHigh == there.nFileIndexHigh &&
                    held.nFileIndexLow == there.nFileIndexLow;
  CloseHandle(h);
  if (!same) error = path + " was replaced by another file";
  return same;
}

TPathState StateOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data))
    return TPathState::Missing;
  return data.nFileSizeHigh == 0 && data.nFileSizeLow == 0 ? TPathState::Empty
                                                           : TPathState::Present;
}

bool RenameDurably(const std::string& from, const std::string& to, std::string& error) {
  // MOVEFILE_WRITE_THROUGH makes the call return only when the move is on the disk, so no separate
  // sync follows.
  if (!MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = "cannot rename " + from + " to " + to + ": error " + std::to_string(GetLastError());
    return false;
  }
  return true;
}

bool RemoveIfThere(const std::string& path, std::string& error) {
  if (DeleteFileW(Wide(path).c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) return true;
  error = Why(path);
  return false;
}

std::thread SignalFreeThread(std::function<void()> body) {
  // Windows threads have no signal mask to inherit, so a plain thread is enough.
  return std::thread(std::move(body));
}

}  // namespace kovrad::journal
