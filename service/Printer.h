// One printer: its settings, its state as clients see it, and the worker thread that owns its
// device number. Every driver call for the printer runs on that thread, in arrival order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "DriverLogs.h"
#include "SimEvents.h"
#include "SimPrinter.h"
#include "core/PrinterDriver.h"

namespace kovrad {

struct TPrinterSettings {
  std::string id;
  std::string port;
  int32_t pswReport = 0;   // never shown
  int32_t pswCashier = 0;  // never shown
  int logLevel = 2;
  bool sim = false;
  // How often an idle printer is asked its status: always at this pause, so that a printer
  // switched off is offline within one interval (its rotated logs are kept by kovrad).
  std::chrono::milliseconds statusInterval{15000};
};

// starting: not answered yet since kovrad started; ready; printing; offline: had answered and
// stopped (or its port failed), being started again; problem: answers but refuses (its last
// document refused, or its shift is over 24 hours).
enum class TPrinterState { Starting, Ready, Printing, Offline, Problem };
const char* StateName(TPrinterState state);
// Whether it takes documents and prints them (ready, or working on one).
inline bool Ready(TPrinterState state) {
  return state == TPrinterState::Ready || state == TPrinterState::Printing;
}

struct TPrinterView {
  std::string id, port, serial, message;
  TPrinterState state = TPrinterState::Starting;
  bool sim = false;
  size_t queued = 0;
  int64_t lastAnswerMs = 0;      // the last good exchange (0: none yet)
  unsigned restarts = 0;         // sessions started again after the printer was lost
  int shift = -1;                // KOVRAT5_SHIFT_* as last answered; -1: not known
  int64_t shiftOpenSinceMs = 0;  // when kovrad saw the shift open after seeing it closed
};

class TPrinter {
 public:
  static constexpr size_t kQueueLimit = 64;

  TPrinter(TPrinterDriver& driver, TPrinterSettings settings, int32_t number);
  ~TPrinter();

  const TPrinterSettings& Settings() const { return settings_; }
  int32_t Number() const { return number_; }
  TPrinterView View();

  // Starts the worker: UFRInit, then the queue.
  void Start();
  // Takes no more work, lets the queue run out, ends the session with UFRDone. A printer
  // still in its start-up is left to it (the driver's wait cannot be cut short).
  void StopAndJoin();

  enum class TQueued { Yes, Starting, Offline, Full, Stopping };
  using TRefused = std::function<void(const TPrinterView& printer)>;
  // Puts a job on the queue; it gets the device number and runs on the worker. A job with
  // `refused` is a document: when the printer's last answer is stale it is asked first, and
  // a printer found offline gets `refused` instead (nothing was sent).
  TQueued Enqueue(std::function<void(int32_t number)> job, TRefused refused = {});
  // Runs a job on the worker and waits for it.
  TQueued Run(const std::function<void(int32_t number)>& job);

  // What the start-up of a session said: its lines in the driver's log, and the status read
  // right after it (the shift, the cash in the drawer).
  struct TStartup {
    std::string log;
    TPrinterStatus status;
  };
  // From inside a job, on the worker: once the job is over and the printer answers, the
  // session is started again (the driver's start-up annuls a receipt left open and logs it),
  // and `then` gets that start-up, on the worker, before any other job. Never called when
  // kovrad stops first.
  void RestartAfterJob(std::function<void(const TStartup&)> then);

  // Virtual printers only.
  TSimPrinter* Sim() { return sim_.get(); }
  TSimEvents* Events() { return events_.get(); }
  void AttachSim(std::unique_ptr<TSimPrinter> sim);

  // The driver's dialog callback finds its printer by device number.
  void OnDialog(const std::string& messageUtf8);

  // Told on the worker of every change of state or message (set before Start).
  using TChanged = std::function<void(const TPrinterView& printer)>;
  void OnChange(TChanged changed) { changed_ = std::move(changed); }
  // Keeps the driver's rotated text logs before they are replaced (set before Start).
  void KeepDriverLogs(std::unique_ptr<TDriverLogKeeper> keeper) { logs_ = std::move(keeper); }
  // How often the driver answered each result code, to documents and status requests.
  std::map<int32_t, uint64_t> Results();

 private:
  struct TJob {
    std::function<void(int32_t)> run;
    TRefused refused;      // called instead of run when the printer is lost first
    bool checked = false;  // a document: the printer asked first when its answer is stale
  };

  TQueued Put(TJob job);
  void Work();
  bool StartUp();
  bool StartSession();
  // Until a session is up; false when stopping.
  bool StartUntilUp();
  // One cheap status request; false when the printer is lost.
  bool Poll();
  void Observed(const TPrinterStatus& status);
  void Settle();
  bool Reconnect();
  // The session ended and started again while the printer answers; false when stopping.
  bool Restart();
  void RefuseDocuments();
  bool RunJob(TJob& job);
  std::chrono::milliseconds PollPause() const;
  void Counted(int32_t result);
  // On the worker: a change of state or message told.
  void Announce();
  // On the worker after the driver's calls: a change told, the driver's old log kept.
  void AfterDriver();

  TPrinterDriver& driver_;
  TPrinterSettings settings_;
  const int32_t number_;
  std::unique_ptr<TSimPrinter> sim_;
  std::unique_ptr<TSimEvents> events_;

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<TJob> queue_;
  TPrinterState state_ = TPrinterState::Starting;
  std::string message_, serial_;
  bool stopping_ = false;
  bool inInit_ = false;  // the worker is inside UFRInit
  // The worker's own: what it knows of the printer between exchanges.
  int64_t lastAnswerMs_ = 0;
  std::chrono::steady_clock::time_point lastExchange_{};
  bool stale_ = true;  // the last exchange failed: ask before the next document
  int shift_ = -1;
  int64_t shiftOpenSinceMs_ = 0;
  std::map<int32_t, uint64_t> results_;
  std::string shiftProblem_;     // from the status: the shift is over 24 hours
  std::string documentProblem_;  // the printer refused the last document
  unsigned restarts_ = 0;
  TChanged changed_;
  std::string told_;  // the state and message last told
  std::unique_ptr<TDriverLogKeeper> logs_;
  std::function<void(const TStartup&)> afterStartup_;  // the worker's own
  bool restartWanted_ = false;                         // the worker's own
  std::thread worker_;
};

}  // namespace kovrad
