#include "api/Events.h"

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "api/Answers.h"

namespace kovrad {

namespace {

using nlohmann::json;

constexpr auto kWait = std::chrono::milliseconds(500);
constexpr int kQuietWaits = 30;  // a comment after 15 s without events keeps proxies open

std::string Frame(const std::string& name, const std::string& data, uint64_t id = 0) {
  return (id ? "id: " + std::to_string(id) + "\n" : std::string()) + "event: " + name +
         "\ndata: " + data + "\n\n";
}

// Each printer as it stands, so that a new view starts complete. No id: a reconnect resumes
// after the last numbered event.
std::string Greeting(TService& s) {
  std::string out;
  for (auto& p : s.printers)
    out += Frame("printer",
                 PrinterJson(p->View()).dump(-1, ' ', false, json::error_handler_t::replace));
  return out;
}

struct TFollow {
  uint64_t position = 0;
  bool greet = true;
  int quiet = 0;
};

}  // namespace

void PublishServiceEvents(TService& s) {
  for (auto& p : s.printers)
    p->OnChange([&s](const TPrinterView& v) { s.events.Publish("printer", PrinterJson(v)); });
  s.core.OnOutcome([&s](const TJournalEntry& e) { s.events.Publish("document", EntryJson(e)); });
}

void ServeServiceEvents(const http::TRequest& req, http::TResponse& res, TService& s) {
  if (!s.events.Listen()) return Error(res, 503, "too many event streams open");
  auto follow = std::make_shared<TFollow>();
  follow->position = s.events.LastId();
  std::string first;
  if (req.headers.Has("Last-Event-ID")) {
    const uint64_t after = std::strtoull(req.headers.Get("Last-Event-ID").c_str(), nullptr, 10);
    // Events that have dropped out of the history are gone: the client is told, and starts
    // again from the printers as they stand.
    if (const uint64_t lost = s.events.LostAfter(after); lost || after > follow->position) {
      first = Frame("lost", json{{"after", after}}.dump());
    } else {
      follow->position = after;
      follow->greet = false;
    }
  }
  res.headers.Set("Cache-Control", "no-store");
  res.contentType = "text/event-stream";
  res.stream = [&s, follow, first](http::TSink& sink) mutable {
    std::string out = std::move(first);
    first.clear();
    if (follow->greet) out += Greeting(s);
    follow->greet = false;
    std::vector<TServiceEvent> events;
    const bool live =
        s.events.Next(follow->position, events, out.empty() ? kWait : std::chrono::milliseconds(0));
    for (const TServiceEvent& e : events) {
      out += Frame(e.name, e.data, e.id);
      follow->position = e.id;
    }
    if (out.empty() && ++follow->quiet >= kQuietWaits) out = ": still here\n\n";
    if (!out.empty()) follow->quiet = 0;
    return live && !s.stopping && sink.Writable() && (out.empty() || sink.Write(out));
  };
  res.done = [&s] { s.events.Unlisten(); };
}

}  // namespace kovrad
