/*
 * Passes numbered events from publishers to polling readers through one mutex-guarded history;
 * each reader keeps its own position and hands it to Next.
 */
#include "core/Events.h"

namespace kovrad {

uint64_t TEventHub::Publish(const std::string& name, const nlohmann::json& data) {
  uint64_t id;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Numbered and queued under one lock, so ids in kept_ rise without gaps, as LostAfter needs.
    id = ++lastId_;
    kept_.push_back(
        {id, name, data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
    if (kept_.size() > kKept) kept_.pop_front();
  }
  published_.notify_all();
  return id;
}

bool TEventHub::Next(uint64_t afterId, std::vector<TServiceEvent>& out,
                     std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> hold(lock_);
  published_.wait_for(hold, wait, [&] { return stopped_ || lastId_ > afterId; });
  // Appends to out without clearing it, also once stopped.
  for (const TServiceEvent& e : kept_)
    if (e.id > afterId) out.push_back(e);
  return !stopped_;
}

uint64_t TEventHub::LastId() {
  std::lock_guard<std::mutex> hold(lock_);
  return lastId_;
}

uint64_t TEventHub::LostAfter(uint64_t afterId) {
  std::lock_guard<std::mutex> hold(lock_);
  // With 5 the oldest id kept, a reader at 4 lost nothing; one at 3 gets 4.
  if (afterId >= lastId_ || kept_.empty() || kept_.front().id <= afterId + 1) return 0;
  return afterId + 1;
}

bool TEventHub::Listen() {
  std::lock_guard<std::mutex> hold(lock_);
  if (listeners_ >= kListeners) return false;
  ++listeners_;
  return true;
}

void TEventHub::Unlisten() {
  std::lock_guard<std::mutex> hold(lock_);
  --listeners_;
}

int TEventHub::Listeners() {
  std::lock_guard<std::mutex> hold(lock_);
  return listeners_;
}

void TEventHub::Stop() {
  {
    // Set under the lock, or Next could miss the wake-up between its check and its sleep.
    std::lock_guard<std::mutex> hold(lock_);
    stopped_ = true;
  }
  published_.notify_all();
}

}  // namespace kovrad
