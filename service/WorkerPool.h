// The HTTP server's threads: one per connection being served, started when needed and kept
// for the next. A request waits on its thread while its printer prints, so a fixed
// pool would stall every printer behind one busy one.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "httplib.h"

namespace kovrad {

class TWorkerPool final : public httplib::TaskQueue {
 public:
  explicit TWorkerPool(size_t maxThreads) : max_(maxThreads) {}
  ~TWorkerPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::unique_lock<std::mutex> hold(lock_);
    jobs_.push_back(std::move(fn));
    if (idle_ < jobs_.size() && threads_.size() < max_) {
      threads_.emplace_back([this] { Serve(); });
    }
    hold.unlock();
    wake_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (stop_) return;
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

 private:
  void Serve() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      ++idle_;
      wake_.wait(hold, [&] { return stop_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      hold.unlock();
      job();
      hold.lock();
    }
  }

  const size_t max_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::list<std::thread> threads_;
  size_t idle_ = 0;
  bool stop_ = false;
};

}  // namespace kovrad
