// What differs between Linux and Windows for ufrctl: loading the driver, paths and files,
// the console, Ctrl-C, and the virtual printer (Linux only). One file per system implements it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ufrctl {

// The file name of the driver as the build makes it, looked for next to ufrctl.
extern const char* const kDefaultLibraryName;
// Where an installation keeps the driver, relative to ufrctl's folder: looked for when there
// is none next to it (empty where installations keep both in one folder).
extern const char* const kInstalledLibrary;

// The program's arguments as UTF-8 (on Windows the console hands them over in UTF-16).
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Makes the console show UTF-8 output.
void PrepareConsole();

// The folder ufrctl was started from, as an absolute path.
std::string ExecutableDir();

// The absolute, normalised form of a path, so that the driver learns its own full path and
// writes its logs beside it. Symbolic links stay as they are: the driver's logs are named after
// the name it was loaded by (libkovrat5.so, not the versioned file it points to).
std::string AbsolutePath(const std::string& pathUtf8);

bool FileExists(const std::string& pathUtf8);

// The file opened for reading in binary, or null with the reason in error.
std::FILE* OpenForReading(const std::string& pathUtf8, std::string& error);

// The whole file, or nothing with the reason in error.
std::optional<std::string> ReadWholeFile(const std::string& pathUtf8, std::string& error);

// A loaded driver library.
class TModule {
 public:
  TModule() = default;
  ~TModule();
  TModule(const TModule&) = delete;
  TModule& operator=(const TModule&) = delete;

  bool Open(const std::string& pathUtf8, std::string& error);
  void* Symbol(const char* name) const;

 private:
  void* handle_ = nullptr;
};

// Why a port cannot be opened, as far as ufrctl can tell: no such port, not a serial line,
// in use by another program, no permission. Empty when it opens, or the reason is unknown.
std::string PortProblem(const std::string& portUtf8);

// The virtual printer, started for one run on a pseudo-terminal.
class TSimulator {
 public:
  TSimulator();
  ~TSimulator();
  TSimulator(const TSimulator&) = delete;
  TSimulator& operator=(const TSimulator&) = delete;

  // False on systems without the virtual printer, with the reason in error.
  static bool Supported(std::string& error);
  // Checks a fault text with the virtual printer's own parser; the reason in error.
  static bool CheckFault(const std::string& text, std::string& error);
  // The fault syntax for the usage text (empty where there is no virtual printer).
  static std::string FaultHelp();

  bool Start(const std::string& program, const std::vector<std::string>& faults,
             std::string& error);
  std::string Device() const;
  // One line of the printer's control language (power-on, a fault...); its answer.
  bool Control(const std::string& line, std::string& answer);
  // Stops the printer; after that, the tape and the state it left are readable.
  void Stop();
  std::string Tape() const;
  std::string State() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

// What an interrupt says: the call under way and what follows from cutting it short; empty
// between calls. Kept where an interrupt handler reads it without allocating or locking.
void SetInterruptNote(const std::string& text);
const char* InterruptNote();

// Ctrl-C (and on Linux SIGTERM and SIGHUP): prints the note, stops the virtual printer if
// there is one and shows its tape so far, and ends ufrctl with status 130 (on Linux by the
// signal itself, which the shell reports as 130 for Ctrl-C). The process's end closes the
// printer's port.
void InstallInterruptHandler(TSimulator* simulator);

}  // namespace ufrctl
