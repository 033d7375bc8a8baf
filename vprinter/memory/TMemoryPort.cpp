/*
 * Carries bytes between a driver and a virtual printer by draining the printer's output into a
 * queue where each byte holds the virtual millisecond at which it is ready. Reads take from the
 * front of that queue and move the shared clock instead of waiting. Collect runs before the queue
 * is read or added to, and lastReadyAt_ chains the delays, so a byte's time builds on the one
 * before it.
 */
#include "vprinter/memory/TMemoryPort.h"

#include <algorithm>

namespace vp {

TMemoryPort::TMemoryPort(TVirtualPrinter& printer, TVirtualClock& clock, bool followClock)
    : printer_(printer), clock_(clock), followClock_(followClock) {
  // The source holds a reference to clock, so the clock must outlive the port; the destructor
  // releases it with the same owner pointer given here.
  if (followClock_)
    printer_.Fiscal().Clock().SetSource([&clock] { return clock.ElapsedMs(); }, this);
}

TMemoryPort::~TMemoryPort() {
  if (followClock_) printer_.Fiscal().Clock().Release(this);
}

void TMemoryPort::ApplyTimeouts(const kovra::TTimeouts& timeouts) {
  timeouts_ = timeouts;
  readTimeoutMs_ = timeouts.readTotalConstant + timeouts.readTotalPerByte;
}

void TMemoryPort::Write(const uint8_t* data, size_t count) {
  if (recording_) {
    sent_.insert(sent_.end(), data, data + count);
    writes_.emplace_back(data, data + count);
  }
  // Output still waiting from before keeps its times; the answer to this input is timed
  // from now.
  Collect();
  const uint64_t now = clock_.ElapsedMs();
  printer_.Write(data, count);
  TOutput out;
  bool first = true;
  while (printer_.NextOutput(out)) {
    uint64_t at;
    if (instant_) {
      at = now;
    } else {
      // Written at 1000 with lastReadyAt_ at 400, bytes delayed by 5 and 2 ms are ready at 1005
      // and 1007.
      const uint64_t from = first ? std::max(now, lastReadyAt_) : lastReadyAt_;
      at = from + out.delayMs;
    }
    first = false;
    lastReadyAt_ = at;
    pending_.push_back({out.byte, at});
  }
}

// Output the printer queued on its own (through a test adding bytes between writes) counts
// from the previous byte.
void TMemoryPort::Collect() {
  TOutput out;
  while (printer_.NextOutput(out)) {
    const uint64_t at =
        instant_ ? clock_.ElapsedMs() : std::max(lastReadyAt_, clock_.ElapsedMs()) + out.delayMs;
    lastReadyAt_ = at;
    pending_.push_back({out.byte, at});
  }
}

bool TMemoryPort::ReadByte(uint8_t& byte) {
  Collect();
  const uint64_t now = clock_.ElapsedMs();
  if (!pending_.empty()) {
    const TTimed next = pending_.front();
    // At 1000 with a 910 ms time-out, a byte ready at 1910 is read and the clock moves there; one
    // ready at 1911 gives a silent read.
    if (instant_ || next.readyAt <= now + readTimeoutMs_) {
      if (!instant_ && next.readyAt > now) clock_.Advance(next.readyAt - now);
      pending_.pop_front();
      byte = next.byte;
      if (recording_) received_.push_back(next.byte);
      return true;
    }
  }
  clock_.Advance(readTimeoutMs_);
  ++silentReads_;
  return false;
}

void TMemoryPort::TakeWaiting(std::vector<uint8_t>& out) {
  Collect();
  const uint64_t now = clock_.ElapsedMs();
  // Unlike ReadByte, this leaves the clock where it is.
  while (!pending_.empty() && (instant_ || pending_.front().readyAt <= now)) {
    out.push_back(pending_.front().byte);
    if (recording_) received_.push_back(pending_.front().byte);
    pending_.pop_front();
  }
}

std::vector<uint8_t> TMemoryPort::SentCommands() const {
  std::vector<uint8_t> codes;
  for (const TBytes& body : SentBodies())
    if (body.size() >= 2) codes.push_back(body[1]);
  return codes;
}

void TMemoryPort::ClearRecords() {
  sent_.clear();
  writes_.clear();
  received_.clear();
  silentReads_ = 0;
}

}  // namespace vp
