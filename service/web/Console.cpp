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

bool ServeConsole(const http::TRequest& req, http::TResponse& res) {
  if (req.method != "GET" && req.method != "HEAD") return false;
  // index.html is the page at "/" only.
  if (req.path.empty() || req.path == "/index.html") return false;
  const std::string name = req.path == "/" ? "index.html" : req.path.substr(1);
  for (size_t i = 0; i < kConsoleFileCount; ++i) {
    const TConsoleFile& file = kConsoleFiles[i];
    if (name != file.name) continue;
    // The page prints fiscal documents: no other site may frame it, and it loads nothing but
    // its own files.
    res.headers.Set("Content-Security-Policy",
                    "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'");
    res.headers.Set("X-Frame-Options", "DENY");
    res.headers.Set("X-Content-Type-Options", "nosniff");
    res.headers.Set("Referrer-Policy", "no-referrer");
    // A newer kovrad brings a newer console: the browser asks again each time.
    res.headers.Set("Cache-Control", "no-cache");
    res.SetContent(std::string(reinterpret_cast<const char*>(file.bytes), *file.size),
                   ContentTypeOf(name));
    return true;
  }
  return false;
}

}  // namespace kovrad
