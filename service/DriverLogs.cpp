#include "DriverLogs.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "Time.h"
#include "host/Library.h"

namespace kovrad {

namespace fs = std::filesystem;

std::string DriverOldLogPath(const std::string& library, int32_t number) {
  return host::DriverLogNames(library, number).oldText;
}

TDriverLogKeeper::TDriverLogKeeper(std::string oldLog, std::string folder, TDriverLogBounds bounds)
    : oldLog_(fs::path(oldLog)), folder_(fs::path(folder)), bounds_(bounds) {
  const std::string name = oldLog_.filename().string();
  prefix_ = name.substr(0, name.size() - std::string(".OLD.LOG").size()) + ".";
  // What is there already was copied by an earlier run when its newest copy is as new.
  const std::vector<fs::path> copies = Copies();
  std::error_code ec;
  if (!copies.empty()) {
    copied_ = fs::last_write_time(copies.back(), ec);
    known_ = !ec;
  }
}

std::vector<fs::path> TDriverLogKeeper::Copies() const {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix_, 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".LOG")
      out.push_back(it->path());
  }
  // The names carry the time of the copy: their order is the copies' order.
  std::sort(out.begin(), out.end());
  return out;
}

bool TDriverLogKeeper::Check(std::string& error) {
  std::error_code ec;
  const fs::file_time_type changed = fs::last_write_time(oldLog_, ec);
  if (ec) return true;  // no older file yet
  if (known_ && changed <= copied_) return true;
  fs::create_directories(folder_, ec);
  // The time of the copy in the name: "KOVRAT5(1).20261226T041830-194.LOG".
  std::string stamp;
  for (char c : IsoLocal(NowMs()).substr(0, 23))
    if (c != '-' && c != ':') stamp += c == '.' ? '-' : c;
  const fs::path copy = folder_ / fs::path(prefix_ + stamp + ".LOG");
  fs::copy_file(oldLog_, copy, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::last_write_time(copy, changed, ec);
  if (ec) {
    error = "the driver's log " + oldLog_.string() + " cannot be kept in " + folder_.string() +
            ": " + ec.message();
    return false;
  }
  copied_ = changed;
  known_ = true;
  Prune();
  return true;
}

void TDriverLogKeeper::Prune() {
  std::vector<fs::path> copies = Copies();
  std::vector<uint64_t> sizes;
  uint64_t total = 0;
  std::error_code ec;
  for (const fs::path& p : copies) {
    sizes.push_back(fs::file_size(p, ec));
    if (ec) sizes.back() = 0;
    total += sizes.back();
  }
  const auto oldest = fs::file_time_type::clock::now() - bounds_.maxAge;
  // Oldest first, and never the newest copy: it is the one just made.
  for (size_t i = 0; i + 1 < copies.size(); ++i) {
    const bool old = fs::last_write_time(copies[i], ec) < oldest && !ec;
    if (total <= bounds_.maxBytes && !old) break;
    if (fs::remove(copies[i], ec)) total -= sizes[i];
  }
}

}  // namespace kovrad
