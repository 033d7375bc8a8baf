// The threads that serve requests: started when needed, up to a bound, and kept for the next
// request. A request waits on its thread while its printer prints, so a fixed small pool would
// stall every printer behind one busy one: the bound leaves room for every printer's full queue.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace kovrad {

class TWorkerPool {
 public:
  explicit TWorkerPool(size_t maxThreads) : max_(maxThreads < 1 ? 1 : maxThreads) {}
  ~TWorkerPool() { Shutdown(); }
  TWorkerPool(const TWorkerPool&) = delete;
  TWorkerPool& operator=(const TWorkerPool&) = delete;

  // Runs the job on an idle thread, on a new one while there are fewer than the bound, or
  // else as soon as a thread is free.
  void Enqueue(std::function<void()> job) {
    std::unique_lock<std::mutex> hold(lock_);
    jobs_.push_back(std::move(job));
    if (idle_ < jobs_.size() && threads_.size() < max_) threads_.emplace_back([this] { Serve(); });
    hold.unlock();
    wake_.notify_one();
  }

  // Runs the jobs already queued, then ends the threads.
  void Shutdown() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (stop_) return;
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  size_t Threads() const {
    std::lock_guard<std::mutex> hold(lock_);
    return threads_.size();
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
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::list<std::thread> threads_;
  size_t idle_ = 0;
  bool stop_ = false;
};

}  // namespace kovrad
