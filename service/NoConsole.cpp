// No web console in this build: GET / falls through to the API's 404.
#include "Console.h"

namespace kovrad {

void MountConsole(httplib::Server&) {}

}  // namespace kovrad
