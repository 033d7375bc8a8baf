// A driver for the core's tests: it answers as told, counts what it printed, and can hold a
// print until the test lets it go on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstring>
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
  // A printer switched off: nothing answers, and a start-up waits, calling the dialog, until
  // it is switched on again.
  std::atomic<bool> offline{false};
  std::atomic<int> shift{KOVRAT5_SHIFT_OPEN};
  std::atomic<int64_t> cash{-1};  // in the drawer; below 0: not read
  // The driver's text log: what each print and each start-up add to it.
  std::string printLog, startupLog;

  std::vector<std::string> Printed() {
    std::lock_guard<std::mutex> hold(lock_);
    return printed_;
  }

  int Count(const char* what) {
    std::lock_guard<std::mutex> hold(lock_);
    int n = 0;
    for (const std::string& call : calls_) n += call == what;
    return n;
  }

  int32_t Init(int32_t number, const std::string&, KOVRAT5_DIALOG dialog) override {
    Called("init");
    AppendLog(startupLog);
    while (offline) {
      uint8_t record[KOVRAT5_DIALOG_SIZE] = {};
      const char text[] = "no link";
      record[KOVRAT5_DIALOG_MESSAGE] = sizeof text - 1;
      std::memcpy(record + KOVRAT5_DIALOG_MESSAGE + 1, text, sizeof text - 1);
      dialog(0, number, 0, 0, record);
    }
    return KOVRAT5_OK;
  }
  void Done(int32_t) override { Called("done"); }
  int32_t FiscalDocument(int32_t, const std::string& xml) override { return Print(xml); }
  int32_t UnfiscalPrint(int32_t, const std::string& xml) override { return Print(xml); }
  int32_t CustomerDisplay(int32_t, const std::string& xml) override { return Print(xml); }
  TPrinterStatus Status(int32_t) override { return Answer("status"); }
  TPrinterStatus Poll(int32_t) override { return Answer("poll"); }
  TDriverError LastError(int32_t) override {
    if (offline) return {KOVRAT5_NO_CONNECTION, "no link"};
    return {result, message};
  }
  TLogMark LogMark(int32_t) override {
    std::lock_guard<std::mutex> hold(lock_);
    return {true, log_.size()};
  }
  std::string LogSince(int32_t, const TLogMark& mark) override {
    std::lock_guard<std::mutex> hold(lock_);
    return log_.substr(std::min<size_t>(mark.size, log_.size()));
  }

 private:
  int32_t Print(const std::string& xml) {
    if (during) during();
    AppendLog(printLog);
    if (offline) return KOVRAT5_NO_CONNECTION;
    std::lock_guard<std::mutex> hold(lock_);
    printed_.push_back(xml);
    return result;
  }

  void AppendLog(const std::string& text) {
    std::lock_guard<std::mutex> hold(lock_);
    log_ += text;
  }

  TPrinterStatus Answer(const char* call) {
    Called(call);
    TPrinterStatus s;
    if (offline) {
      s.result = KOVRAT5_NO_CONNECTION;
      s.messageUtf8 = "no link";
      return s;
    }
    s.serialUtf8 = "TEST-1";
    s.shiftKnown = true;
    s.shift = shift;
    s.cashKnown = cash >= 0;
    s.cashInDrawer = cash;
    return s;
  }

  void Called(const char* what) {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(what);
  }

  std::vector<std::string> calls_;

  std::mutex lock_;
  std::vector<std::string> printed_;
  std::string log_;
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
