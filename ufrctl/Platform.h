// What differs between Linux and Windows for ufrctl: paths and files, the console, the port's
// diagnosis and Ctrl-C. One file per system implements it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/SimPrinter.h"

namespace ufrctl {

// Makes the console show UTF-8 output.
void PrepareConsole();

// The absolute, normalised form of a path, so that the driver learns its own full path and
// writes its logs beside it. Symbolic links stay as they are: the driver's logs are named after
// the name it was loaded by (libkovrat5.so, not the versioned file it points to).
std::string AbsolutePath(const std::string& pathUtf8);

bool FileExists(const std::string& pathUtf8);
// The path as the system's file calls take it.
std::filesystem::path FilePath(const std::string& pathUtf8);

// A file's size and time of its last change, to tell whether a run wrote to it; none when
// there is no such file (Files.cpp).
struct TFileStamp {
  uintmax_t size = 0;
  int64_t changed = 0;
  bool operator==(const TFileStamp&) const = default;
};
std::optional<TFileStamp> FileStampOf(const std::string& pathUtf8);

// The file opened for reading in binary, or null with the reason in error.
std::FILE* OpenForReading(const std::string& pathUtf8, std::string& error);

// The whole file, or nothing with the reason in error.
std::optional<std::string> ReadWholeFile(const std::string& pathUtf8, std::string& error);

// Why a port cannot be opened, as far as ufrctl can tell: no such port, not a serial line,
// in use by another program, no permission. Empty when it opens, or the reason is unknown.
std::string PortProblem(const std::string& portUtf8);

// What an interrupt says: the call under way and what follows from cutting it short; empty
// between calls. Kept where an interrupt handler reads it without allocating or locking.
void SetInterruptNote(const std::string& text);
const char* InterruptNote();

// Ctrl-C (and on Linux SIGTERM and SIGHUP): prints the note, stops the virtual printer if
// there is one and shows its tape so far, and ends ufrctl with status 130 (on Linux by the
// signal itself, which the shell reports as 130 for Ctrl-C). The process's end closes the
// printer's port.
void InstallInterruptHandler();
// The virtual printer an interrupt stops (its tape shown), or none.
void WatchSimulator(const host::TSimPrinter* simulator);

}  // namespace ufrctl
