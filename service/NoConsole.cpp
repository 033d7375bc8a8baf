// No web console in this build: GET / falls through to the API's 404.
#include "Console.h"

namespace kovrad {

bool ServeConsole(const http::TRequest&, http::TResponse&) {
  return false;
}

}  // namespace kovrad
