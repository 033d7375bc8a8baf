// The files around a journal as the operating system sees them: a file held open so that it
// can later be told apart from whatever is at its path then, writes that are on the disk when
// they return, and renames that survive a power loss. One file per system implements it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace kovrad::journal {

class THeldFile {
 public:
  THeldFile() = default;
  ~THeldFile();
  THeldFile(const THeldFile&) = delete;
  THeldFile& operator=(const THeldFile&) = delete;

  // Opens a file that exists (for writing too with `write`); false with the reason.
  bool Open(const std::string& pathUtf8, bool write, std::string& error);
  // Makes a new file; false when one is there already.
  bool Create(const std::string& pathUtf8, std::string& error);
  void Close();
  bool IsOpen() const;

  // Writes the bytes at the offset; they are on the disk when this returns true.
  bool WriteAt(uint64_t offset, const std::string& bytes, std::string& error);
  // The whole file.
  bool ReadAll(std::string& bytes, std::string& error) const;
  // True while the file at `pathUtf8` is still this one: not deleted, not replaced by another.
  bool StillAt(const std::string& pathUtf8, std::string& error) const;

 private:
  intptr_t native_ = -1;  // the descriptor, or the HANDLE (INVALID_HANDLE_VALUE is -1 too)
};

enum class TPathState { Missing, Empty, Present };
// What is at the path: nothing, a file of 0 bytes, or a file with something in it.
TPathState StateOf(const std::string& pathUtf8);

// Renames `from` to `to` (replacing it) and makes the rename durable.
bool RenameDurably(const std::string& fromUtf8, const std::string& toUtf8, std::string& error);
// Removes a file if it is there; false only when it is there and cannot be removed.
bool RemoveIfThere(const std::string& pathUtf8, std::string& error);

// A thread of the journal's own that takes no signals: the process's stop signals go to the
// thread that waits for them, whenever the journal's threads were started.
std::thread SignalFreeThread(std::function<void()> body);

}  // namespace kovrad::journal
