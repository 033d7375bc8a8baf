#include "Printer.h"

#include <chrono>
#include <cstdio>
#include <map>

#include "Time.h"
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
    case TPrinterState::Offline: return "offline";
    case TPrinterState::Problem: return "problem";
  }
  return "starting";
}

namespace {

// The pauses between start-up attempts whose port cannot be opened: short at first, then
// bounded, for ever.
constexpr std::chrono::milliseconds kFirstRetry{500};
constexpr std::chrono::milliseconds kLongestRetry{4000};

}  // namespace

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
  settings_.port = SimPort(*sim_);
  events_ = std::make_unique<TSimEvents>();
  events_->Start(sim_->EventsPath());
}

TPrinterView TPrinter::View() {
  std::lock_guard<std::mutex> hold(lock_);
  return {settings_.id,  settings_.port, serial_,   message_, state_,           settings_.sim,
          queue_.size(), lastAnswerMs_,  restarts_, shift_,   shiftOpenSinceMs_};
}

std::map<int32_t, uint64_t> TPrinter::Results() {
  std::lock_guard<std::mutex> hold(lock_);
  return results_;
}

// Under the lock.
void TPrinter::Counted(int32_t result) {
  ++results_[result];
}

void TPrinter::Announce() {
  TPrinterView view = View();
  const std::string now = std::string(StateName(view.state)) + '\n' + view.message;
  if (changed_ && now != told_) changed_(view);
  told_ = now;
}

void TPrinter::AfterDriver() {
  Announce();
  std::string error;
  // Between the worker's calls the driver writes nothing of this printer: its older file
  // stands still while it is copied.
  if (logs_ && !logs_->Check(error)) std::fprintf(stderr, "kovrad: %s\n", error.c_str());
}

void TPrinter::OnDialog(const std::string& messageUtf8) {
  bool lost;
  {
    std::lock_guard<std::mutex> hold(lock_);
    message_ = messageUtf8;
    // A session started again while the printer answered (after a document left unknown),
    // and now it does not: offline, as when it is lost between documents.
    lost = state_ != TPrinterState::Starting && state_ != TPrinterState::Offline;
    if (lost) {
      state_ = TPrinterState::Offline;
      ++restarts_;
    }
  }
  if (lost) RefuseDocuments();
  // Called on the worker between the start-up's attempts: a virtual printer that died is
  // started again here, under its old port name, which the driver opens again by itself.
  if (sim_ && !sim_->Alive()) {
    std::string error;
    if (!sim_->Restart(error)) {
      std::lock_guard<std::mutex> hold(lock_);
      message_ = "the virtual printer cannot be started again: " + error;
    }
  }
  // The start-up may wait here for ever: what the driver says is told as it comes.
  Announce();
}

void TPrinter::Start() {
  worker_ = std::thread([this] { Work(); });
}

bool TPrinter::StartUp() {
  {
    // Once inside UFRInit the worker may stay there (a silent printer): a stop must know.
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_) return false;
    inInit_ = true;
  }
  const bool up = StartSession();
  {
    std::lock_guard<std::mutex> hold(lock_);
    inInit_ = false;
  }
  AfterDriver();
  return up;
}

bool TPrinter::StartSession() {
  if (sim_ && !sim_->Alive()) {
    std::string error;
    if (!sim_->Restart(error)) {
      std::lock_guard<std::mutex> hold(lock_);
      message_ = "the virtual printer cannot be started again: " + error;
      return false;
    }
  }
  const std::string parameters = host::ParametersXml(settings_.port, settings_.logLevel,
                                                     {settings_.pswReport, settings_.pswCashier});
  const TLogMark mark = driver_.LogMark(number_);
  const int32_t result = driver_.Init(number_, parameters, &Dialog);
  {
    std::lock_guard<std::mutex> hold(lock_);
    Counted(result);
  }
  if (result != KOVRAT5_OK) {
    // The port cannot be opened or the settings are wrong: say so, and try again later.
    const std::string message = driver_.LastError(number_).messageUtf8;
    driver_.Done(number_);
    std::lock_guard<std::mutex> hold(lock_);
    message_ = message;
    return false;
  }
  // The start-up has just had the printer's answer; the serial number and the shift follow.
  const TPrinterStatus status = driver_.Status(number_);
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!status.serialUtf8.empty()) serial_ = status.serialUtf8;
    Observed(status);
  }
  if (afterStartup_) {
    const auto then = std::move(afterStartup_);
    afterStartup_ = nullptr;
    then({driver_.LogSince(number_, mark), status});
  }
  return true;
}

void TPrinter::RestartAfterJob(std::function<void(const TStartup&)> then) {
  afterStartup_ = std::move(then);
  restartWanted_ = true;
}

bool TPrinter::Restart() {
  driver_.Done(number_);
  if (StartUp()) return true;
  // Its port would not open again: lost, as between documents.
  return Reconnect();
}

bool TPrinter::StartUntilUp() {
  std::chrono::milliseconds pause = kFirstRetry;
  while (!StartUp()) {
    std::unique_lock<std::mutex> hold(lock_);
    if (wake_.wait_for(hold, pause, [&] { return stopping_; })) return false;
    pause = std::min(pause * 2, kLongestRetry);
  }
  return true;
}

// Under the lock: what a status answer says of the printer.
void TPrinter::Observed(const TPrinterStatus& status) {
  Counted(status.result);
  if (LineFailed(status.result)) {
    stale_ = true;
    message_ = status.messageUtf8;
    return;
  }
  lastAnswerMs_ = NowMs();
  lastExchange_ = std::chrono::steady_clock::now();
  stale_ = false;
  if (status.result != KOVRAT5_OK) {
    shiftProblem_ = status.messageUtf8;  // answers, but refuses even its status
  } else if (status.shiftKnown && status.shift == KOVRAT5_SHIFT_TOO_LONG) {
    shiftProblem_ = "the shift is over 24 hours: a Z report is due";
  } else {
    shiftProblem_.clear();
  }
  if (status.shiftKnown) {
    // The printer does not say when its shift began: kovrad knows it only when it saw the
    // shift closed before.
    if (status.shift == KOVRAT5_SHIFT_CLOSED)
      shiftOpenSinceMs_ = 0;
    else if (shift_ == KOVRAT5_SHIFT_CLOSED)
      shiftOpenSinceMs_ = lastAnswerMs_;
    shift_ = status.shift;
  }
  Settle();
}

// Under the lock: ready or problem, from what is known.
void TPrinter::Settle() {
  const std::string& problem = !documentProblem_.empty() ? documentProblem_ : shiftProblem_;
  state_ = problem.empty() ? TPrinterState::Ready : TPrinterState::Problem;
  message_ = problem;
}

bool TPrinter::Poll() {
  const TPrinterStatus status = driver_.Poll(number_);
  {
    std::lock_guard<std::mutex> hold(lock_);
    Observed(status);
  }
  AfterDriver();
  return !LineFailed(status.result);
}

std::chrono::milliseconds TPrinter::PollPause() const {
  // Never longer: a printer switched off must be offline within one interval.
  return settings_.statusInterval;
}

// The printer stopped answering, or its port failed: the session is ended and started again
// for as long as it takes. Documents waiting meanwhile are refused, having been sent nothing.
bool TPrinter::Reconnect() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    state_ = TPrinterState::Offline;
    ++restarts_;
  }
  AfterDriver();
  RefuseDocuments();
  driver_.Done(number_);
  return StartUntilUp();
}

void TPrinter::RefuseDocuments() {
  std::deque<TJob> refused;
  TPrinterView view;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = queue_.begin(); it != queue_.end();) {
      if (it->refused) {
        refused.push_back(std::move(*it));
        it = queue_.erase(it);
      } else {
        ++it;
      }
    }
  }
  view = View();
  for (TJob& job : refused) job.refused(view);
}

// False when the printer was lost and the session could not be had again (stopping).
bool TPrinter::RunJob(TJob& job) {
  if (job.refused && job.checked) {
    bool ask;
    {
      std::lock_guard<std::mutex> hold(lock_);
      ask = stale_ || std::chrono::steady_clock::now() - lastExchange_ >= settings_.statusInterval;
    }
    if (ask && !Poll()) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        state_ = TPrinterState::Offline;
      }
      AfterDriver();
      job.refused(View());
      return Reconnect();
    }
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    state_ = TPrinterState::Printing;
  }
  AfterDriver();
  job.run(number_);
  const TDriverError last = driver_.LastError(number_);
  const bool restart = restartWanted_;
  restartWanted_ = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    Counted(last.code);
    if (!LineFailed(last.code)) {
      lastAnswerMs_ = NowMs();
      lastExchange_ = std::chrono::steady_clock::now();
      stale_ = false;
      if (job.refused && job.checked) {
        // A refused document says what the printer wants (paper, a Z report); the next one
        // printed clears it.
        if (last.code == KOVRAT5_OK) documentProblem_.clear();
        if (last.code == KOVRAT5_PRINTER_REFUSED) documentProblem_ = last.messageUtf8;
      }
      Settle();
    } else {
      stale_ = true;
    }
  }
  AfterDriver();
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!stale_ && !restart) return true;
  }
  // The line failed inside the job: is the printer still there? A lost printer's session
  // starts again anyway; one that answers is started again when the job asked for it.
  if (!Poll()) return Reconnect();
  return !restart || Restart();
}

void TPrinter::Work() {
  if (!StartUntilUp()) return;
  for (;;) {
    TJob job;
    {
      std::unique_lock<std::mutex> hold(lock_);
      const auto due = lastExchange_ + PollPause();
      wake_.wait_until(hold, due, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) {
        if (stopping_) break;
        if (std::chrono::steady_clock::now() < due) continue;
        hold.unlock();
        if (!Poll() && !Reconnect()) return;
        continue;
      }
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    if (!RunJob(job)) return;
  }
  driver_.Done(number_);
}

TPrinter::TQueued TPrinter::Enqueue(std::function<void(int32_t)> job, TRefused refused) {
  const bool document = static_cast<bool>(refused);
  return Put({std::move(job), std::move(refused), document});
}

TPrinter::TQueued TPrinter::Put(TJob job) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_) return TQueued::Stopping;
    if (state_ == TPrinterState::Starting) return TQueued::Starting;
    if (state_ == TPrinterState::Offline) return TQueued::Offline;
    if (queue_.size() >= kQueueLimit) return TQueued::Full;
    queue_.push_back(std::move(job));
  }
  wake_.notify_all();
  return TQueued::Yes;
}

namespace {

// A caller's wait for one job, on its own stack: no shared state allocated per request.
struct TCompletion {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  bool ran = false;

  void Set(bool result) {
    std::lock_guard<std::mutex> hold(lock);
    ran = result;
    finished = true;
    // Under the lock: the waiter may return and end this object as soon as it sees it.
    done.notify_one();
  }
  bool Wait() {
    std::unique_lock<std::mutex> hold(lock);
    done.wait(hold, [this] { return finished; });
    return ran;
  }
};

}  // namespace

TPrinter::TQueued TPrinter::Run(const std::function<void(int32_t)>& job) {
  TCompletion completion;
  // Asked as it comes (a status asks the printer anyway); refused like a document when the
  // printer is lost before its turn. The caller waits until one of the two has run.
  const TQueued queued =
      Put({[&job, &completion](int32_t number) {
             job(number);
             completion.Set(true);
           },
           [&completion](const TPrinterView&) { completion.Set(false); }, false});
  if (queued != TQueued::Yes) return queued;
  return completion.Wait() ? TQueued::Yes : TQueued::Offline;
}

void TPrinter::StopAndJoin() {
  bool started;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    started = !inInit_;
  }
  wake_.notify_all();
  if (worker_.joinable()) {
    if (started) {
      worker_.join();
    } else {
      // Inside UFRInit, which never returns while the printer is silent: not waited for.
      worker_.detach();
    }
  }
  if (events_) events_->Stop();
  if (sim_) sim_->Stop();
}

}  // namespace kovrad
