// Loading the driver as a point-of-sale host does (dlopen, LoadLibrary) and finding it: next
// to the program, else where an installation keeps it. One file per system implements the
// system's part.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// The driver's file name as the build makes it, looked for next to the program.
extern const char* const kDriverFileName;
// Where an installation keeps the driver, relative to the program's folder: looked for when
// there is none next to it (empty where installations keep both in one folder).
extern const char* const kInstalledDriver;

// A loaded library; closes it when it goes.
class TDriverLibrary {
 public:
  TDriverLibrary() = default;
  ~TDriverLibrary();
  TDriverLibrary(const TDriverLibrary&) = delete;
  TDriverLibrary& operator=(const TDriverLibrary&) = delete;

  // False with the system's reason.
  bool Open(const std::string& pathUtf8, std::string& error);
  void* Symbol(const char* name) const;

 private:
  void* handle_ = nullptr;
};

// The folder of the running program, as an absolute path.
std::string ExecutableDir();

// The program's arguments in UTF-8 (on Windows the system hands them over in UTF-16).
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// The driver to load: the one given, else the one next to the program, else the installed one
// (the one next to the program when neither is there, so that the caller names it).
std::string DriverPath(const std::string& given);

// The logs the driver writes for one device number beside the library it was loaded from: the
// library's path without its extension, "(N)", then ".LOG" (text), "XML.LOG", and ".OLD.LOG"
// for the text log's older generation, kept when it rotates.
struct TDriverLogNames {
  std::string text;
  std::string xml;
  std::string oldText;
};
TDriverLogNames DriverLogNames(const std::string& libraryPath, int32_t number);

}  // namespace host
