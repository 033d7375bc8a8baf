// The driver's rotated text logs kept in kovrad's own folder. The driver keeps its log and one
// older file (it rotates at 1 MiB), so a printer asked its status every interval would soon
// push a day's documents out of it; each older file is copied here before the driver can
// replace it, and the copies are kept within a bound of age and size.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kovrad {

struct TDriverLogBounds {
  uint64_t maxBytes = 64ull * 1024 * 1024;  // the copies of one printer, in all
  std::chrono::hours maxAge{31 * 24};
};

// The file the driver rotates its text log of `number` into, when it loads from `library`.
std::string DriverOldLogPath(const std::string& library, int32_t number);

class TDriverLogKeeper {
 public:
  // Keeps the copies of `oldLog` in `folder` (made when needed); an older file already there
  // that has no copy yet is copied at the first Check.
  TDriverLogKeeper(std::string oldLog, std::string folder, TDriverLogBounds bounds = {});

  // After the driver has written: copies a new older file, then drops the copies past the
  // bounds. False with the reason when the copy could not be made (tried again next time).
  bool Check(std::string& error);

  // The copies, oldest first.
  std::vector<std::filesystem::path> Copies() const;

 private:
  void Prune();

  std::filesystem::path oldLog_;
  std::filesystem::path folder_;
  std::string prefix_;  // of the copies' names
  TDriverLogBounds bounds_;
  std::filesystem::file_time_type copied_{};  // the older file's time when it was last copied
  bool known_ = false;
};

}  // namespace kovrad
