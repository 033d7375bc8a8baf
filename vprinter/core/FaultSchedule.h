// The faults waiting for their frames: each with its trigger, the frames it still affects, and
// for power-off-after the answers still to give. The link emulator asks it, frame by frame,
// which fault applies.
#pragma once

#include <cstdint>
#include <vector>

#include "TFault.h"

namespace vp {

class TFaultSchedule {
 public:
  // frames: the frames received so far, from which @frame=N counts.
  void Add(const TFault& fault, uint64_t frames);
  void Clear() { faults_.clear(); }
  bool Empty() const { return faults_.empty(); }
  // The pending ones, counts as they stand.
  std::vector<TFault> List() const;
  // The first fault of this kind due on this frame (code -1 for a frame with a bad checksum),
  // used up by one frame.
  bool Take(TFaultKind kind, int code, uint64_t frames, TFault& taken);
  // The state faults due on this frame, taken off the schedule, in the order they were added.
  std::vector<TFaultKind> TakeStateChanges(int code, uint64_t frames);
  // An answer went out: true when a power-off-after has run out and the power fails now.
  bool CountAnswer();

 private:
  struct TPending {
    TFault fault;
    uint64_t addedAtFrame = 0;
    uint32_t remaining = 1;
    uint32_t answered = 0;  // power-off-after
  };
  static bool Due(const TPending& p, int code, uint64_t frames);
  std::vector<TPending> faults_;
};

}  // namespace vp
