// The journal's files as kovrad opened them (the database, its -wal, its seal), held so that
// before each document kovrad can tell that they are still the files at their paths: a
// journal deleted or replaced under a running kovrad would take documents that are lost at
// its next start.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "journal/Files.h"

namespace kovrad::journal {

class TJournalFiles {
 public:
  // Call once the journal is open (its -wal exists then).
  bool Open(const std::string& journalUtf8, std::string& error);
  void Close();
  // False, with what happened and what to do, when any of them was deleted or replaced.
  bool StillAtPath(std::string& error) const;

 private:
  struct THeld {
    std::string path;
    THeldFile file;
  };
  std::string journal_;
  std::vector<std::unique_ptr<THeld>> held_;
};

}  // namespace kovrad::journal
