// The HTTP library's connections served by kovrad's worker threads: how kovrad served before
// its own server, kept for the comparison in the benchmarks.
#pragma once

#include <functional>

#include "WorkerPool.h"
#include "httplib.h"

namespace kovrad::http {

class TLibraryTasks final : public httplib::TaskQueue {
 public:
  explicit TLibraryTasks(size_t threads) : pool_(threads) {}
  void enqueue(std::function<void()> job) override { pool_.Enqueue(std::move(job)); }
  void shutdown() override { pool_.Shutdown(); }

 private:
  TWorkerPool pool_;
};

}  // namespace kovrad::http
