// A driver for the core's tests: it answers as told, counts what it printed, and can hold a
// print until the test lets it go on.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/PrinterDriver.h"

namespace kovrad::test {

class TScriptedDriver final : public TPrinterDriver {
 public:
  int32_t result = KOVRAT5_OK;
  std::string message = "done";
  // Runs inside each print, on the printer's worker.
  std::function<void()> during;

  std::vector<std::string> Printed() {
    std::lock_guard<std::mutex> hold(lock_);
    return printed_;
  }

  int32_t Init(int32_t, const std::string&, KOVRAT5_DIALOG) override { return KOVRAT5_OK; }
  void Done(int32_t) override {}
  int32_t FiscalDocument(int32_t, const std::string& xml) override { return Print(xml); }
  int32_t UnfiscalPrint(int32_t, const std::string& xml) override { return Print(xml); }
  int32_t CustomerDisplay(int32_t, const std::string& xml) override { return Print(xml); }
  TPrinterStatus Status(int32_t) override {
    TPrinterStatus s;
    s.serialUtf8 = "TEST-1";
    return s;
  }
  TDriverError LastError(int32_t) override { return {result, message}; }

 private:
  int32_t Print(const std::string& xml) {
    if (during) during();
    std::lock_guard<std::mutex> hold(lock_);
    printed_.push_back(xml);
    return result;
  }

  std::mutex lock_;
  std::vector<std::string> printed_;
};

// Lets threads wait until it is opened.
class TGate {
 public:
  void Open() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return open_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = false;
};

}  // namespace kovrad::test
