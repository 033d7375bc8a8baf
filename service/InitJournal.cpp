#include "InitJournal.h"

#include <cstdio>
#include <filesystem>

#include "Journal.h"
#include "Platform.h"

namespace kovrad {

namespace {

std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

int Refuse(const std::string& path, const std::string& why) {
  std::fprintf(stderr, "kovrad: --init-journal %s: %s\n", path.c_str(), why.c_str());
  return 1;
}

}  // namespace

int InitJournal(const std::string& pathUtf8) {
  const std::filesystem::path path = PathOf(pathUtf8);
  std::error_code ec;
  const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
  if (!std::filesystem::is_directory(folder, ec))
    return Refuse(pathUtf8, "its folder does not exist");
  std::string error;
  // Held like a running kovrad holds it: two first steps at once cannot both create.
  if (!LockForLife(pathUtf8 + ".lock", error)) return Refuse(pathUtf8, error);
  // A write-ahead log alone is what is left of a journal, not room for a new one.
  for (const std::string& file : {pathUtf8, pathUtf8 + "-wal"}) {
    if (std::filesystem::exists(PathOf(file), ec) || ec)
      return Refuse(pathUtf8,
                    file + " is already there; a journal is never replaced (nothing done)");
  }
  TJournal journal;
  if (TStatus opened = journal.Open(pathUtf8); !opened.ok())
    return Refuse(pathUtf8, opened.message());
  journal.Close();
  std::printf("kovrad: a new journal %s\n", pathUtf8.c_str());
  return 0;
}

}  // namespace kovrad
