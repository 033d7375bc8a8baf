// kovrad's own events, for every printer: state changes and document outcomes, numbered and
// kept as a short history that the /v1/events streams read from. Publishing never waits for
// a listener: a slow stream only falls behind, and catches up from the history or loses
// what has dropped out of it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kovrad {

struct TServiceEvent {
  uint64_t id = 0;
  std::string name;  // printer, document
  std::string data;  // JSON, one line
};

class TEventHub {
 public:
  static constexpr size_t kKept = 1000;
  static constexpr int kListeners = 32;

  // Numbers the event and wakes every stream; the event's id.
  uint64_t Publish(const std::string& name, const nlohmann::json& data);

  // The kept events after `afterId`, waiting up to `wait` for one to come. False once
  // stopped.
  bool Next(uint64_t afterId, std::vector<TServiceEvent>& out, std::chrono::milliseconds wait);
  uint64_t LastId();
  // The first id a stream resuming after `afterId` has lost (0: nothing lost).
  uint64_t LostAfter(uint64_t afterId);

  // A stream takes a place while it is open; false when all are taken.
  bool Listen();
  void Unlisten();
  int Listeners();

  // Wakes every stream to end.
  void Stop();

 private:
  std::mutex lock_;
  std::condition_variable published_;
  std::deque<TServiceEvent> kept_;
  uint64_t lastId_ = 0;
  int listeners_ = 0;
  bool stopped_ = false;
};

}  // namespace kovrad
