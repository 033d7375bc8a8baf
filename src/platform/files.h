// The few file operations the logs need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kovra {

// A file opened for appending: created when absent, contents kept, others may read it.
class TAppendFile {
 public:
  virtual ~TAppendFile() = default;  // closes
  virtual int64_t SeekEnd() = 0;     // the size of the file, -1 on failure
  virtual bool Write(const void* data, size_t count) = 0;
  virtual void FlushToDisk() = 0;
};

// Null when the file cannot be opened.
std::unique_ptr<TAppendFile> OpenAppendFile(const std::string& path);
bool DeleteFileAt(const std::string& path);
bool RenameFile(const std::string& from, const std::string& to);
bool FileExists(const std::string& path);

}  // namespace kovra
