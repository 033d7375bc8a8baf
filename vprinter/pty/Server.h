// The pty printer's loop: the host's bytes to the printer, its answer back at the pace of the
// line, control lines from the socket, and the state file kept up to date. It can also play a
// USB adapter pulled out and put back: the pty closed, and a new one made under the same link.
#pragma once

#include <signal.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "Options.h"
#include "StateStore.h"
#include "vprinter/core/TVirtualPrinter.h"

namespace vp {

// The pty as the host finds it; the server replaces it on a replug.
struct TPtyLine {
  std::string link;  // --link, empty for none
  int master = -1;   // -1 while unplugged
  std::string slave;
  bool linked = false;  // the link is ours to remove
};

class TServer {
 public:
  // store may be null (no --state).
  TServer(const TVPrinterOptions& o, TVirtualPrinter& printer, TPtyLine& line, int listener,
          TStateStore* store);
  ~TServer();
  TServer(const TServer&) = delete;
  TServer& operator=(const TServer&) = delete;
  // Serves until `stop` is set; a byte on wakeFd (a stop signal's) ends a wait at once.
  void Run(const volatile sig_atomic_t& stop, int wakeFd = -1);

 private:
  struct TScheduled {
    uint8_t byte;
    int64_t dueUs;
  };
  struct TClient {
    int fd = -1;
    std::string input;
  };

  void Verbose(const char* dir, const uint8_t* data, size_t n) const;
  void Schedule(int64_t fromUs);
  void Feed(const uint8_t* data, size_t n);
  void SendDue();
  void ReadLine();
  void WatchOpens();
  void DrainOpens();
  int64_t WaitUs() const;
  int wakeFd_ = -1;
  void Accept();
  void Serve(TClient& c);
  std::string Answer(const std::string& line);
  // unplug [MS] and replug; false when the line is neither.
  bool PlugControl(const std::string& line, bool& ok, std::string& reply);
  void Unplug(int64_t replugAtUs);
  bool Replug();

  const TVPrinterOptions& o_;
  TVirtualPrinter& printer_;
  TPtyLine& line_;
  const int listener_;
  TStateStore* store_;
  int64_t byteUs_ = 0;
  std::deque<TScheduled> out_;
  int64_t lineFreeUs_ = 0;  // when the line is free for the next output byte
  int64_t inputEndUs_ = 0;  // when the input read so far has finished arriving
  bool hostAway_ = false;   // no slave open: reads give EIO and poll reports HUP at once
  int opens_ = -1;          // inotify: a host opening the slave
  bool unplugged_ = false;
  int64_t replugAtUs_ = -1;  // -1: only a replug line brings it back
  std::vector<TClient> clients_;
};

}  // namespace vp
