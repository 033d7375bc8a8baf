// The web console: the files of service/web/, built into kovrad as bytes, served at GET / and
// beside it. Nothing is read from disk at run time and nothing comes from outside, so the
// console works on a till with no network and cannot drift from the kovrad that serves it.
#include "Console.h"

#include <cstddef>

namespace kovra {
extern const unsigned char kConsoleHtml[];
extern const size_t kConsoleHtmlSize;
extern const unsigned char kConsoleCss[];
extern const size_t kConsoleCssSize;
extern const unsigned char kConsoleJs[];
extern const size_t kConsoleJsSize;
}  // namespace kovra

namespace kovrad {

namespace {

struct TWebFile {
  const char* path;
  const char* contentType;
  const unsigned char* bytes;
  const size_t& size;
};

const TWebFile kFiles[] = {
    {"/", "text/html; charset=utf-8", kovra::kConsoleHtml, kovra::kConsoleHtmlSize},
    {"/console.css", "text/css; charset=utf-8", kovra::kConsoleCss, kovra::kConsoleCssSize},
    {"/console.js", "text/javascript; charset=utf-8", kovra::kConsoleJs, kovra::kConsoleJsSize},
};

}  // namespace

void MountConsole(httplib::Server& server) {
  for (const TWebFile& file : kFiles) {
    server.Get(file.path, [&file](const httplib::Request&, httplib::Response& res) {
      // The page prints fiscal documents: no other site may frame it, and it loads nothing
      // but its own files.
      res.set_header("Content-Security-Policy",
                     "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'");
      res.set_header("X-Frame-Options", "DENY");
      res.set_header("X-Content-Type-Options", "nosniff");
      res.set_header("Referrer-Policy", "no-referrer");
      // A newer kovrad brings a newer console: the browser asks again each time.
      res.set_header("Cache-Control", "no-cache");
      res.set_content(reinterpret_cast<const char*>(file.bytes), file.size, file.contentType);
    });
  }
}

}  // namespace kovrad
