#include "EventLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vp {

bool AttachEventLog(TVirtualPrinter& printer, const std::string& path,
                    std::function<void(const std::string&)> tapeSink, std::string& error) {
  std::FILE* raw = std::fopen(path.c_str(), "a");
  if (!raw) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  // Lives as long as the printer's sinks do: until the process ends.
  std::shared_ptr<std::FILE> file(raw, [](std::FILE* f) { std::fclose(f); });
  const auto write = [file](const std::string& line) {
    std::fputs(line.c_str(), file.get());
    std::fputc('\n', file.get());
    std::fflush(file.get());
  };
  printer.SetTapeSink([write, tapeSink](const std::string& line) {
    if (tapeSink) tapeSink(line);
    write("tape " + line);
  });
  printer.SetPeripheralSink([write](int line, const std::string& text) {
    write(line < 0 ? std::string("drawer") : "display " + std::to_string(line) + " " + text);
  });
  return true;
}

}  // namespace vp
