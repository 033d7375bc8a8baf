#include "api/Streams.h"

#include <algorithm>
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

void ServeEvents(const http::TRequest& req, http::TResponse& res, TPrinter& p,
                 TEventStreams& streams, int printers, const std::atomic<bool>& stopping) {
  if (streams.open >= TEventStreams::kPerPrinter * printers)
    return Error(res, 503, "too many event streams open");
  auto state = std::make_shared<TStreamState>();
  state->position = p.Events()->LastId();
  if (req.headers.Has("Last-Event-ID")) {
    state->position = std::strtoull(req.headers.Get("Last-Event-ID").c_str(), nullptr, 10);
    state->greet = false;
  }
  ++streams.open;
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
  res.done = [&streams] { --streams.open; };
}

void ServeTape(const http::TRequest& req, http::TResponse& res, TPrinter& p) {
  uint64_t from = 0;
  if (const std::string* text = req.Param("from")) {
    char* end = nullptr;
    from = std::strtoull(text->c_str(), &end, 10);
    if (text->empty() || *end || (*text)[0] == '-')
      return Error(res, 400, "from: a byte offset, an integer from 0");
  }
  // The size is fixed now and goes out first in X-Tape-Size; the body is exactly the bytes up
  // to it, however the tape grows meanwhile. A long rest goes out a chunk at a time.
  auto tape = std::make_shared<TTapeRead>();
  tape->in.open(p.Sim()->TapePath(), std::ios::binary);
  uint64_t size = 0;
  if (tape->in) {
    tape->in.seekg(0, std::ios::end);
    size = static_cast<uint64_t>(tape->in.tellg());
  }
  if (from >= size || size - from <= kTapeChunk) {
    if (from < size) {
      tape->ReadUpTo(from, size);
      size = from + tape->chunk.size();
    }
    res.headers.Set("X-Tape-Size", std::to_string(size));
    return res.SetContent(std::move(tape->chunk), "text/plain; charset=utf-8");
  }
  res.headers.Set("X-Tape-Size", std::to_string(size));
  res.contentType = "text/plain; charset=utf-8";
  res.stream = [tape, position = from, size](http::TSink& sink) mutable {
    if (position >= size || !tape->ReadUpTo(position, size)) return false;
    position += tape->chunk.size();
    return sink.Write(tape->chunk);
  };
}

}  // namespace kovrad
