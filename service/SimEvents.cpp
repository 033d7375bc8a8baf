#include "SimEvents.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace kovrad {

namespace {
constexpr size_t kKept = 2000;
}

TSimEvents::~TSimEvents() {
  Stop();
}

void TSimEvents::Start(const std::string& eventsPath) {
  path_ = eventsPath;
  thread_ = std::thread([this] { Follow(); });
}

void TSimEvents::Stop() {
  stop_ = true;
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TSimEvents::Follow() {
  std::FILE* f = std::fopen(path_.c_str(), "rb");
  if (f) std::fseek(f, 0, SEEK_END);
  std::string partial;
  char buf[4096];
  while (!stop_) {
    if (!f) {
      f = std::fopen(path_.c_str(), "rb");
    }
    size_t n = 0;
    if (f) {
      std::clearerr(f);
      n = std::fread(buf, 1, sizeof buf, f);
    }
    if (n == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    partial.append(buf, n);
    size_t nl;
    while ((nl = partial.find('\n')) != std::string::npos) {
      Add(partial.substr(0, nl));
      partial.erase(0, nl + 1);
    }
  }
  if (f) std::fclose(f);
}

void TSimEvents::Add(const std::string& line) {
  using nlohmann::json;
  TSimEvent e;
  const auto errors = json::error_handler_t::replace;
  if (line.rfind("tape ", 0) == 0) {
    e.type = "tape";
    e.data = json{{"text", line.substr(5)}}.dump(-1, ' ', false, errors);
  } else if (line.rfind("display ", 0) == 0 && line.size() >= 9) {
    e.type = "display";
    const int which = line[8] == '1' ? 1 : 0;
    const std::string text = line.size() > 10 ? line.substr(10) : "";
    std::lock_guard<std::mutex> hold(lock_);
    display_[which] = text;
    e.data = json{{"line", which}, {"text", text}}.dump(-1, ' ', false, errors);
  } else if (line == "drawer") {
    e.type = "drawer";
    e.data = "{}";
  } else {
    return;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    e.id = ++lastId_;
    kept_.push_back(std::move(e));
    if (kept_.size() > kKept) kept_.pop_front();
  }
  changed_.notify_all();
}

bool TSimEvents::Next(uint64_t afterId, std::vector<TSimEvent>& out,
                      std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait_for(hold, wait, [&] { return stop_ || lastId_ > afterId; });
  for (const TSimEvent& e : kept_)
    if (e.id > afterId) out.push_back(e);
  return !stop_;
}

uint64_t TSimEvents::LastId() {
  std::lock_guard<std::mutex> hold(lock_);
  return lastId_;
}

std::array<std::string, 2> TSimEvents::Display() {
  std::lock_guard<std::mutex> hold(lock_);
  return display_;
}

}  // namespace kovrad
