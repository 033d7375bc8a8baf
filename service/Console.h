// The web console's part of the routes. The console's own file defines MountConsole; the
// build falls back to NoConsole.cpp (GET / answers 404) while there is none. It is called
// before the API's routes are set up, so what it registers is found first; the API keeps
// everything under /v1/.
#pragma once

#include "httplib.h"

namespace kovrad {

void MountConsole(httplib::Server& server);

}  // namespace kovrad
