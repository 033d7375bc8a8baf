/*
 * Loads the printer's saved state at start and replaces the file as a whole on each save. Restore
 * does all its refusing, first over the text and then over the serial number, before it touches
 * the printer, so a false return leaves the printer as it was. Save notes the revision it wrote,
 * and SaveIfChanged compares against that; Restore notes none, so a Save should follow it.
 */
#include "StateStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "vprinter/core/PrinterText.h"
#include "vprinter/core/StateFile.h"

namespace vp {

namespace {

// The file's text; false when it exists but cannot be read. A missing file is empty.
bool ReadWhole(const std::string& path, std::string& text, std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    error = std::strerror(errno);
    return false;
  }
  char buf[65536];
  ssize_t n;
  // An interrupted read goes round again; the loop leaves n at 0 at the end of the file and
  // negative on a real error, which the return value tests.
  while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text.append(buf, static_cast<size_t>(n));
  if (n < 0) error = std::strerror(errno);
  close(fd);
  return n == 0;
}

bool WriteWhole(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The close comes first in the test, so the descriptor is released even after a short write.
  return close(fd) == 0 && done == text.size();
}

}  // namespace

bool TStateStore::Restore(TVirtualPrinter& printer, const TVPrinterOptions& o, bool& restored) {
  restored = false;
  std::string text, error;
  TSavedPrinter saved;
  if (!ReadWhole(path_, text, error) || (!text.empty() && !ReadStateFile(text, saved, error))) {
    std::fprintf(stderr,
                 "vprinter: --state: %s: %s; not started (move the file away to start a new "
                 "printer)\n",
                 path_.c_str(), error.c_str());
    return false;
  }
  if (text.empty()) return true;
  if (o.serialGiven) {
    // Converted before it is cut, since a cut in the UTF-8 text could split a character; the
    // padding lets a short --serial match the saved one.
    std::string serial = Utf8ToPrinterText(o.serial).substr(0, TFiscalMachine::kSerialLength);
    serial.resize(TFiscalMachine::kSerialLength, ' ');
    if (serial != saved.memory.serial) {
      std::fprintf(stderr, "vprinter: --state: %s holds printer %s, not --serial %s\n",
                   path_.c_str(), PrinterTextToUtf8(saved.memory.serial).c_str(), o.serial.c_str());
      return false;
    }
  }
  printer.Fiscal().Restore(std::move(saved.memory));
  // The clock ran on while the printer was off, as a real one does, unless --date sets it.
  if (o.date.empty()) {
    // With printerMs 5000 and 60 s off, the clock starts at 65000. A system clock set back gives a
    // negative time, which adds nothing.
    const int64_t off = static_cast<int64_t>(std::time(nullptr)) - saved.savedAtUnix;
    printer.Fiscal().Clock().SetMs(saved.printerMs + (off > 0 ? off * 1000 : 0));
  }
  for (const std::string& option : StartingStateOptions(o))
    std::fprintf(stderr, "vprinter: %s not applied: the printer's state is read back from %s\n",
                 option.c_str(), path_.c_str());
  restored = true;
  return true;
}

void TStateStore::Save(const TVirtualPrinter& printer) {
  const std::string temporary = path_ + ".tmp";
  const bool ok =
      WriteWhole(temporary, StateFileText(printer, static_cast<int64_t>(std::time(nullptr)))) &&
      std::rename(temporary.c_str(), path_.c_str()) == 0;
  if (ok) {
    // Moved on only after the rename, so a failed save is tried again at the next SaveIfChanged.
    savedRevision_ = printer.Fiscal().Revision();
    failing_ = false;
    return;
  }
  if (!failing_)
    std::fprintf(stderr, "vprinter: --state: %s: %s\n", path_.c_str(), std::strerror(errno));
  failing_ = true;
  unlink(temporary.c_str());
}

}  // namespace vp
