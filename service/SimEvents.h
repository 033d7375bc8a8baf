// The live view of a virtual printer: its event log followed as it grows, kept as a short
// numbered history that Server-Sent Events streams read from.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kovrad {

struct TSimEvent {
  uint64_t id = 0;
  std::string type;  // tape, display, drawer
  std::string data;  // JSON
};

class TSimEvents {
 public:
  ~TSimEvents();
  // Follows the file from its present end on.
  void Start(const std::string& eventsPath);
  void Stop();

  // The events after `afterId` (all kept ones for 0), waiting up to `wait` for one to come.
  // False when the feed has stopped.
  bool Next(uint64_t afterId, std::vector<TSimEvent>& out, std::chrono::milliseconds wait);
  uint64_t LastId();
  std::array<std::string, 2> Display();

 private:
  void Follow();
  // Until the watched folder changes or Stop; a short sleep where nothing can be watched.
  void WaitForChange(int watch);
  void Add(const std::string& line);

  std::string path_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<TSimEvent> kept_;
  uint64_t lastId_ = 0;
  std::array<std::string, 2> display_;
  std::atomic<bool> stop_{false};
  int wake_ = -1;  // wakes the follower for Stop
};

}  // namespace kovrad
