// What differs between Linux and Windows for kovrad: temporary folders, the journal's lock, the
// clock's local offset and the stop signals. One file per system implements it. (Loading the
// driver, the program's folder and the arguments are the hosts' own: host/Library.h.)
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "host/Library.h"

namespace kovrad {

using host::ExecutableDir;
using host::Utf8Arguments;

// A new, empty folder under the system's temporary folder; empty with the reason on failure.
std::string MakeTemporaryFolder(const std::string& prefix, std::string& error);

// Holds an exclusive lock on the file (made if missing) until the process ends; false when
// another process holds it, with the reason.
bool LockForLife(const std::string& pathUtf8, std::string& error);

// False, with what is wrong ("can be read by other users ..."), when others than its owner may
// read or change the file. Windows keeps such rights in access lists: true there.
bool PrivateFile(const std::string& pathUtf8, std::string& why);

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

}  // namespace kovrad
