/*
 * Hooks two callbacks into the printer's fiscal part that turn tape lines, display changes and
 * drawer openings into flushed lines of one appended file, with tape lines also copied, without
 * their prefix, to the tape file.
 */
#include "EventLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vp {

bool AttachEventLog(TVirtualPrinter& printer, const std::string& path, std::FILE* tape) {
  std::FILE* raw = std::fopen(path.c_str(), "a");
  if (!raw) {
    std::fprintf(stderr, "vprinter: --events: %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  // Lives as long as the printer's sinks do: until the process ends.
  std::shared_ptr<std::FILE> file(raw, [](std::FILE* f) { std::fclose(f); });
  const auto write = [](std::FILE* to, const std::string& line) {
    std::fputs(line.c_str(), to);
    std::fputc('\n', to);
    std::fflush(to);
  };
  printer.Fiscal().Tape().SetSink([write, file, tape](const std::string& line) {
    if (tape) write(tape, line);
    write(file.get(), "tape " + line);
  });
  printer.Fiscal().SetPeripheralSink([write, file](int line, const std::string& text) {
    // A negative line number means the drawer, and its text is not written.
    write(file.get(),
          line < 0 ? std::string("drawer") : "display " + std::to_string(line) + " " + text);
  });
  return true;
}

}  // namespace vp
