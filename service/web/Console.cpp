// The web console: the files of service/web/, built into kovrad as bytes, served at GET / and
// beside it. Nothing is read from disk at run time and nothing comes from outside, so the
// console works on a till with no network and cannot drift from the kovrad that serves it.
#include "Console.h"

#include <string>

#include "web/ConsoleFiles.h"

namespace kovrad {

namespace {

const char* ContentTypeOf(const std::string& name) {
  const auto ends = [&name](const std::string& tail) {
    return name.size() >= tail.size() &&
           name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  // Module scripts load only with a JavaScript type.
  if (ends(".js")) return "text/javascript; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace

void MountConsole(httplib::Server& server) {
  for (size_t i = 0; i < kConsoleFileCount; ++i) {
    const TConsoleFile& file = kConsoleFiles[i];
    const std::string name = file.name;
    const std::string path = name == "index.html" ? "/" : "/" + name;
    server.Get(
        path, [&file, type = ContentTypeOf(name)](const httplib::Request&, httplib::Response& res) {
          // The page prints fiscal documents: no other site may frame it, and it loads nothing
          // but its own files.
          res.set_header("Content-Security-Policy",
                         "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'");
          res.set_header("X-Frame-Options", "DENY");
          res.set_header("X-Content-Type-Options", "nosniff");
          res.set_header("Referrer-Policy", "no-referrer");
          // A newer kovrad brings a newer console: the browser asks again each time.
          res.set_header("Cache-Control", "no-cache");
          res.set_content(reinterpret_cast<const char*>(file.bytes), *file.size, type);
        });
  }
}

}  // namespace kovrad
