#include "api/Streams.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "api/Answers.h"

namespace kovrad {

namespace {

using nlohmann::json;

// The display as it stands, so that a new view starts complete.
std::string DisplayEvents(TSimEvents& events) {
  std::string out;
  const auto display = events.Display();
  for (int i = 0; i < 2; ++i)
    out += "event: display\ndata: " +
           json{{"line", i}, {"text", display[static_cast<size_t>(i)]}}.dump(
               -1, ' ', false, json::error_handler_t::replace) +
           "\n\n";
  return out;
}

// A tape being sent: its file and the chunk last read from it.
constexpr size_t kTapeChunk = 64 * 1024;

struct TTapeRead {
  std::ifstream in;
  std::string chunk;

  // The next chunk from `position`, short of `end`. False when nothing could be read (the
  // file was cut short under us).
  bool ReadUpTo(uint64_t position, uint64_t end) {
    chunk.resize(static_cast<size_t>(std::min<uint64_t>(kTapeChunk, end - position)));
    in.clear();
    in.seekg(static_cast<std::streamoff>(position));
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    chunk.resize(static_cast<size_t>(in.gcount()));
    return !chunk.empty();
  }
};

struct TStreamState {
  uint64_t position = 0;
  bool greet = true;
  int quiet = 0;
};

}  // namespace

bool TEventStreams::Open(const std::string& printer) {
  std::lock_guard<std::mutex> lock(mutex_);
  int& open = open_[printer];
  if (open >= kPerPrinter) return false;
  ++open;
  return true;
}

void TEventStreams::Close(const std::string& printer) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (--open_[printer] <= 0) open_.erase(printer);
}

void ServeEvents(const http::TRequest& req, http::TResponse& res, TPrinter& p,
                 TEventStreams& streams, const std::atomic<bool>& stopping) {
  const std::string id = p.Settings().id;
  if (!streams.Open(id)) return Error(res, 503, "too many event streams open");
  auto state = std::make_shared<TStreamState>();
  state->position = p.Events()->LastId();
  if (req.headers.Has("Last-Event-ID")) {
    state->position = std::strtoull(req.headers.Get("Last-Event-ID").c_str(), nullptr, 10);
    state->greet = false;
  }
  res.headers.Set("Cache-Control", "no-store");
  res.contentType = "text/event-stream";
  res.stream = [&p, &stopping, state](http::TSink& sink) {
    std::string out;
    if (state->greet) out = DisplayEvents(*p.Events());
    state->greet = false;
    std::vector<TSimEvent> events;
    const bool live = p.Events()->Next(state->position, events, std::chrono::milliseconds(500));
    for (const TSimEvent& e : events) {
      out += "id: " + std::to_string(e.id) + "\nevent: " + e.type + "\ndata: " + e.data + "\n\n";
      state->position = e.id;
    }
    if (out.empty() && ++state->quiet >= 30) out = ": still here\n\n";
    if (!out.empty()) state->quiet = 0;
    return live && !stopping && sink.Writable() && (out.empty() || sink.Write(out));
  };
  res.done = [&streams, id] { streams.Close(id); };
}

namespace {

// A query's byte count: absent leaves `value` as it is; false when it is not an integer from 0.
bool ByteCount(const http::TRequest& req, const char* name, uint64_t& value) {
  const std::string* text = req.Param(name);
  if (!text) return true;
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(text->c_str(), &end, 10);
  return !text->empty() && !*end && (*text)[0] != '-' && errno != ERANGE;
}

// Where the range [from, from + limit) ends: after its last whole line, unless no line ends in
// its last chunk (one line alone longer than that): then at the range's end, so that a reader
// always gets on.
uint64_t RangeEnd(TTapeRead& tape, uint64_t from, uint64_t size, uint64_t limit) {
  if (limit >= size - from) return size;
  const uint64_t end = from + limit;
  const uint64_t back = std::min<uint64_t>(limit, kTapeChunk);
  if (!tape.ReadUpTo(end - back, end)) return end;
  const size_t lastLine = tape.chunk.rfind('\n');
  return lastLine == std::string::npos ? end : end - back + lastLine + 1;
}

}  // namespace

void ServeTape(const http::TRequest& req, http::TResponse& res, TPrinter& p) {
  uint64_t from = 0;
  if (!ByteCount(req, "from", from))
    return Error(res, 400, "from: a byte offset, an integer from 0");
  // A bounded range, so that a client shows a long tape's tail without reading it all.
  uint64_t limit = UINT64_MAX;
  if (!ByteCount(req, "limit", limit))
    return Error(res, 400, "limit: a number of bytes, an integer from 0");
  // The size is fixed now and goes out first in X-Tape-Size; the body is exactly the bytes up
  // to it (or to the range's end), however the tape grows meanwhile. A long answer goes out a
  // chunk at a time.
  auto tape = std::make_shared<TTapeRead>();
  tape->in.open(p.Sim()->TapePath(), std::ios::binary);
  uint64_t size = 0;
  if (tape->in) {
    tape->in.seekg(0, std::ios::end);
    size = static_cast<uint64_t>(tape->in.tellg());
  }
  const uint64_t end = from < size ? RangeEnd(*tape, from, size, limit) : from;
  if (from >= end || end - from <= kTapeChunk) {
    tape->chunk.clear();
    if (from < end) {
      tape->ReadUpTo(from, end);
      if (limit == UINT64_MAX) size = from + tape->chunk.size();
    }
    res.headers.Set("X-Tape-Size", std::to_string(size));
    return res.SetContent(std::move(tape->chunk), "text/plain; charset=utf-8");
  }
  res.headers.Set("X-Tape-Size", std::to_string(size));
  res.contentType = "text/plain; charset=utf-8";
  res.stream = [tape, position = from, end](http::TSink& sink) mutable {
    if (position >= end || !tape->ReadUpTo(position, end)) return false;
    position += tape->chunk.size();
    return sink.Write(tape->chunk);
  };
}

}  // namespace kovrad
