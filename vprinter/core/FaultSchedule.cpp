/*
 * Keeps pending faults in the order they were added and hands them out as frames and answers go
 * by. Link faults leave through Take, one use at a time; state faults leave through
 * TakeStateChanges, except power-off-after, which CountAnswer counts down.
 */
#include "FaultSchedule.h"

#include <algorithm>
#include <cstddef>

namespace vp {

void TFaultSchedule::Add(const TFault& fault, uint64_t frames) {
  TPending p;
  p.fault = fault;
  p.addedAtFrame = frames;
  // A state fault happens once, whatever its count; a count of 0 is raised to 1.
  p.remaining = IsStateFault(fault.kind) ? 1 : std::max<uint32_t>(fault.count, 1);
  faults_.push_back(p);
}

std::vector<TFault> TFaultSchedule::List() const {
  std::vector<TFault> list;
  for (const TPending& p : faults_) {
    TFault copy = p.fault;
    if (!IsStateFault(copy.kind)) copy.count = p.remaining;
    // Shows the answers still to go, not the number first given.
    if (copy.kind == TFaultKind::PowerOffAfter) copy.value = p.fault.value - p.answered;
    list.push_back(copy);
  }
  return list;
}

bool TFaultSchedule::Due(const TPending& p, int code, uint64_t frames) {
  switch (p.fault.trigger) {
    case TFaultTrigger::Now: return true;
    case TFaultTrigger::Command:
      // A frame with code -1 matches no command.
      return code >= 0 && static_cast<uint32_t>(code) == p.fault.triggerValue;
    // Added at frame 10 with value 3, it is due from frame 13 on.
    case TFaultTrigger::Frame: return frames - p.addedAtFrame >= p.fault.triggerValue;
  }
  return false;
}

bool TFaultSchedule::Take(TFaultKind kind, int code, uint64_t frames, TFault& taken) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->fault.kind != kind || !Due(*it, code, frames)) continue;
    taken = it->fault;
    // The erase invalidates the iterator, so the loop must end here.
    if (it->remaining != TFault::kForever && --it->remaining == 0) faults_.erase(it);
    return true;
  }
  return false;
}

std::vector<TFaultKind> TFaultSchedule::TakeStateChanges(int code, uint64_t frames) {
  std::vector<TFaultKind> due;
  std::erase_if(faults_, [&](const TPending& p) {
    const TFaultKind kind = p.fault.kind;
    if (!IsStateFault(kind) || kind == TFaultKind::PowerOffAfter || !Due(p, code, frames))
      return false;
    due.push_back(kind);
    return true;
  });
  return due;
}

bool TFaultSchedule::CountAnswer() {
  bool off = false;
  for (size_t i = 0; i < faults_.size();) {
    TPending& p = faults_[i];
    // With value 2 the first answer leaves it pending and the second removes it.
    if (p.fault.kind == TFaultKind::PowerOffAfter && ++p.answered >= p.fault.value) {
      faults_.erase(faults_.begin() + static_cast<std::ptrdiff_t>(i));
      off = true;
      // The next fault has moved into this place, so i stays.
      continue;
    }
    ++i;
  }
  return off;
}

}  // namespace vp
