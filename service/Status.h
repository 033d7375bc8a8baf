// The one way a call in kovrad says how it went: a kind, for the caller to act on, and a
// message, for a person. The HTTP layer turns kinds into statuses through one table.
#pragma once

#include <string>
#include <utility>

namespace kovrad {

enum class TStatusKind {
  Ok,
  BadRequest,        // the request cannot be read (not UTF-8, not JSON, not XML)
  UnsupportedMedia,  // a body of a type this request does not take
  Invalid,           // read, but a value is wrong: the field is named
  NotFound,
  Conflict,  // what is asked for does not fit the state of what it is asked of
  Storage,   // the journal's database failed (disk full, locked, I/O)
  Damaged,   // the journal's file is not a journal, or not one this kovrad can use
  System,    // the system refused: a file that cannot be read, a process that cannot start
};

class [[nodiscard]] TStatus {
 public:
  TStatus() = default;  // ok
  static TStatus Ok() { return {}; }
  static TStatus Error(TStatusKind kind, std::string message) {
    TStatus s;
    s.kind_ = kind;
    s.message_ = std::move(message);
    return s;
  }

  bool ok() const { return kind_ == TStatusKind::Ok; }
  TStatusKind kind() const { return kind_; }
  const std::string& message() const { return message_; }

 private:
  TStatusKind kind_ = TStatusKind::Ok;
  std::string message_;
};

}  // namespace kovrad
