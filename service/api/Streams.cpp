#include "api/Streams.h"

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

void ServeTape(const http::TRequest& req, http::TResponse& res, TPrinter& p) {
  uint64_t from = 0;
  if (const std::string* text = req.Param("from")) {
    char* end = nullptr;
    from = std::strtoull(text->c_str(), &end, 10);
    if (text->empty() || *end || (*text)[0] == '-')
      return Error(res, 400, "from: a byte offset, an integer from 0");
  }
  std::ifstream in(p.Sim()->TapePath(), std::ios::binary);
  std::string text;
  uint64_t size = 0;
  if (in) {
    in.seekg(0, std::ios::end);
    size = static_cast<uint64_t>(in.tellg());
    if (from < size) {
      in.seekg(static_cast<std::streamoff>(from));
      text.resize(static_cast<size_t>(size - from));
      in.read(text.data(), static_cast<std::streamsize>(text.size()));
      text.resize(static_cast<size_t>(in.gcount()));
    }
  }
  res.headers.Set("X-Tape-Size",
                  std::to_string(from + text.size() > size ? size : from + text.size()));
  res.SetContent(text, "text/plain; charset=utf-8");
}

}  // namespace kovrad
