// One printer: its settings, its state as clients see it, and the worker thread that owns its
// device number. Every driver call for the printer runs on that thread, in arrival order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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
};

enum class TPrinterState { Starting, Ready, Printing };
const char* StateName(TPrinterState state);

struct TPrinterView {
  std::string id, port, serial, message;
  TPrinterState state = TPrinterState::Starting;
  bool sim = false;
  size_t queued = 0;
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

  enum class TQueued { Yes, Starting, Full, Stopping };
  // Puts a job on the queue; it gets the device number and runs on the worker.
  TQueued Enqueue(std::function<void(int32_t number)> job);
  // Runs a job on the worker and waits for it.
  TQueued Run(const std::function<void(int32_t number)>& job);

  // Virtual printers only.
  TSimPrinter* Sim() { return sim_.get(); }
  TSimEvents* Events() { return events_.get(); }
  void AttachSim(std::unique_ptr<TSimPrinter> sim);

  // The driver's dialog callback finds its printer by device number.
  void OnDialog(const std::string& messageUtf8);

 private:
  void Work();
  bool StartUp();

  TPrinterDriver& driver_;
  TPrinterSettings settings_;
  const int32_t number_;
  std::unique_ptr<TSimPrinter> sim_;
  std::unique_ptr<TSimEvents> events_;

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void(int32_t)>> queue_;
  TPrinterState state_ = TPrinterState::Starting;
  std::string message_, serial_;
  bool stopping_ = false;
  bool initDone_ = false;  // UFRInit has returned
  std::thread worker_;
};

}  // namespace kovrad
