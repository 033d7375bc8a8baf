// What differs between Linux and Windows for kovrad: loading the driver, the clock's local
// offset, the program's folder and the stop signals. One file per system implements it.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace kovrad {

// The driver's file name as the build makes it, looked for next to kovrad.
extern const char* const kDriverFileName;
// Where an installation keeps the driver, relative to kovrad's folder: looked for when there is
// none next to it (empty where installations keep both in one folder).
extern const char* const kInstalledDriver;

// A loaded library; closes it when it goes.
class TLibrary {
 public:
  TLibrary() = default;
  ~TLibrary();
  TLibrary(const TLibrary&) = delete;
  TLibrary& operator=(const TLibrary&) = delete;

  bool Open(const std::string& pathUtf8, std::string& error);
  void* Symbol(const char* name) const;

 private:
  void* handle_ = nullptr;
};

// The program's arguments in UTF-8 (on Windows the system hands them over in UTF-16).
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// A new, empty folder under the system's temporary folder; empty with the reason on failure.
std::string MakeTemporaryFolder(const std::string& prefix, std::string& error);

// Holds an exclusive lock on the file (made if missing) until the process ends; false when
// another process holds it, with the reason.
bool LockForLife(const std::string& pathUtf8, std::string& error);

// The folder of kovrad's own executable.
std::string ExecutableDir();

// Local calendar time of t, and the local offset from UTC at that moment in seconds.
std::tm LocalTime(std::time_t t, long& offsetSeconds);
// The time_t of a calendar time read as UTC.
std::time_t UtcToTime(std::tm& utc);

// Calls onStop once (from a thread of its own, never in a signal handler) when the program
// is asked to stop: SIGINT, SIGTERM, Ctrl-C, closing the console.
void OnStopRequest(std::function<void()> onStop);
// Asks for that stop from within the program, as a signal from outside would (a Windows
// service's stop control; there it is also remembered when it comes before OnStopRequest).
void RequestStop();

// Ends the reading side of the connections accepted on the TCP port whose peer (numeric
// address, port) `keep` does not hold: one waiting for its next request sees the end at once
// and closes. The HTTP library keeps no list of its connections, so the system is asked.
// Nothing on Windows, where an idle connection ends at its keep-alive timeout.
void EndReadingOfConnections(int port, const std::function<bool(const std::string&, int)>& keep);

}  // namespace kovrad
