#include "Printer.h"

#include <chrono>
#include <future>
#include <map>

#include "host/Documents.h"

namespace kovrad {

namespace {

// Device numbers to printers, for the dialog callback (which gets only the number).
std::mutex gByNumberLock;
std::map<int32_t, TPrinter*> gByNumber;

kovrat5_i32 KOVRAT5_CALL Dialog(kovrat5_uptr, kovrat5_i32 number, kovrat5_i32, kovrat5_i32,
                                void* record) {
  TPrinter* printer = nullptr;
  {
    std::lock_guard<std::mutex> hold(gByNumberLock);
    const auto it = gByNumber.find(number);
    if (it != gByNumber.end()) printer = it->second;
  }
  if (printer && record) printer->OnDialog(DialogMessage(record));
  // The driver tries again at once; a pause keeps a printer that is off from costing CPU.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return 0;
}

}  // namespace

const char* StateName(TPrinterState state) {
  switch (state) {
    case TPrinterState::Starting: return "starting";
    case TPrinterState::Ready: return "ready";
    case TPrinterState::Printing: return "printing";
  }
  return "starting";
}

TPrinter::TPrinter(TPrinterDriver& driver, TPrinterSettings settings, int32_t number)
    : driver_(driver), settings_(std::move(settings)), number_(number) {
  std::lock_guard<std::mutex> hold(gByNumberLock);
  gByNumber[number_] = this;
}

TPrinter::~TPrinter() {
  std::lock_guard<std::mutex> hold(gByNumberLock);
  gByNumber.erase(number_);
}

void TPrinter::AttachSim(std::unique_ptr<TSimPrinter> sim) {
  sim_ = std::move(sim);
  settings_.port = sim_->Device();
  events_ = std::make_unique<TSimEvents>();
  events_->Start(sim_->EventsPath());
}

TPrinterView TPrinter::View() {
  std::lock_guard<std::mutex> hold(lock_);
  return {settings_.id, settings_.port, serial_, message_, state_, settings_.sim, queue_.size()};
}

void TPrinter::OnDialog(const std::string& messageUtf8) {
  std::lock_guard<std::mutex> hold(lock_);
  message_ = messageUtf8;
}

void TPrinter::Start() {
  worker_ = std::thread([this] { Work(); });
}

bool TPrinter::StartUp() {
  const std::string parameters = host::ParametersXml(settings_.port, settings_.logLevel,
                                                     {settings_.pswReport, settings_.pswCashier});
  const int32_t result = driver_.Init(number_, parameters, &Dialog);
  if (result != KOVRAT5_OK) {
    // The port cannot be opened or the settings are wrong: say so, and try again later.
    const std::string message = driver_.LastError(number_).messageUtf8;
    driver_.Done(number_);
    std::lock_guard<std::mutex> hold(lock_);
    message_ = message;
    return false;
  }
  const TPrinterStatus status = driver_.Status(number_);
  std::lock_guard<std::mutex> hold(lock_);
  serial_ = status.serialUtf8;
  message_.clear();
  state_ = TPrinterState::Ready;
  initDone_ = true;
  return true;
}

void TPrinter::Work() {
  while (!StartUp()) {
    std::unique_lock<std::mutex> hold(lock_);
    if (wake_.wait_for(hold, std::chrono::seconds(2), [&] { return stopping_; })) return;
  }
  for (;;) {
    std::function<void(int32_t)> job;
    {
      std::unique_lock<std::mutex> hold(lock_);
      wake_.wait(hold, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) break;
      job = std::move(queue_.front());
      queue_.pop_front();
      state_ = TPrinterState::Printing;
    }
    job(number_);
    std::lock_guard<std::mutex> hold(lock_);
    state_ = TPrinterState::Ready;
  }
  driver_.Done(number_);
}

TPrinter::TQueued TPrinter::Enqueue(std::function<void(int32_t)> job) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_) return TQueued::Stopping;
    if (state_ == TPrinterState::Starting) return TQueued::Starting;
    if (queue_.size() >= kQueueLimit) return TQueued::Full;
    queue_.push_back(std::move(job));
  }
  wake_.notify_all();
  return TQueued::Yes;
}

TPrinter::TQueued TPrinter::Run(const std::function<void(int32_t)>& job) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  const TQueued queued = Enqueue([job, done](int32_t number) {
    job(number);
    done->set_value();
  });
  if (queued == TQueued::Yes) finished.wait();
  return queued;
}

void TPrinter::StopAndJoin() {
  bool started;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    started = initDone_;
  }
  wake_.notify_all();
  if (worker_.joinable()) {
    if (started) {
      worker_.join();
    } else {
      // Either waiting between attempts (it sees stopping_ and ends) or inside UFRInit,
      // which never returns while the printer is silent: not waited for.
      worker_.detach();
    }
  }
  if (events_) events_->Stop();
  if (sim_) sim_->Stop();
}

}  // namespace kovrad
