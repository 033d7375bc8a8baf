/*
 * Follows a growing text file on a thread of its own and turns its lines into numbered events that
 * readers can wait for. Follow cuts what it reads into lines, and Add stores each known one under
 * lock_ and wakes the readers blocked in Next. Readers pass the last id they have seen, so several
 * can share one history. Stop wakes both sides and joins the thread; stop_ is not reset
 * afterwards.
 */
#include "SimEvents.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#ifdef __linux__
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>
#endif

namespace kovrad {

namespace {
// The oldest event goes once this many are kept: after event 2001, event 1 can no longer be read.
constexpr size_t kKept = 2000;
constexpr auto kPoll = std::chrono::milliseconds(20);

#ifdef __linux__
// Told of every change in the event file's folder, so that an idle printer's follower sleeps
// until its file grows (or appears). -1 when the system has no watch to spare: then it polls.
int WatchFolderOf(const std::string& path) {
  // Non-blocking, because WaitForChange reads until nothing is left and would otherwise hang
  // there, deaf to wake_.
  const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return -1;
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  if (inotify_add_watch(fd, folder.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}
#endif
}  // namespace

TSimEvents::~TSimEvents() {
  Stop();
}

void TSimEvents::Start(const std::string& eventsPath) {
  path_ = eventsPath;
#ifdef __linux__
  // Made before the thread starts, since the follower reads wake_ without a lock.
  wake_ = eventfd(0, EFD_CLOEXEC);
#endif
  thread_ = std::thread([this] { Follow(); });
}

void TSimEvents::Stop() {
  stop_ = true;
  changed_.notify_all();
#ifdef __linux__
  if (wake_ >= 0) {
    const uint64_t one = 1;
    // Nobody reads this count back, so wake_ stays readable and a follower that reaches poll only
    // later still returns at once.
    [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
  }
#endif
  if (thread_.joinable()) thread_.join();
#ifdef __linux__
  if (wake_ >= 0) close(wake_);
  wake_ = -1;
#endif
}

void TSimEvents::WaitForChange(int watch) {
#ifdef __linux__
  if (watch >= 0 && wake_ >= 0) {
    pollfd fds[2] = {{watch, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (poll(fds, 2, -1) > 0 && (fds[0].revents & POLLIN)) {
      alignas(inotify_event) char changes[4096];
      // The queued changes are emptied unread; left there, they would make each later poll return
      // immediately.
      while (read(watch, changes, sizeof changes) > 0) {
      }
    }
    return;
  }
#endif
  (void)watch;
  std::this_thread::sleep_for(kPoll);
}

void TSimEvents::Follow() {
  // Watched before the file is opened, so that no line written in between goes unnoticed.
#ifdef __linux__
  const int watch = WatchFolderOf(path_);
#else
  const int watch = -1;
#endif
  std::FILE* f = std::fopen(path_.c_str(), "rb");
  // Only a file already there is skipped to its end; one that appears later is read from its
  // beginning.
  if (f) std::fseek(f, 0, SEEK_END);
  std::string partial;
  char buf[4096];
  while (!stop_) {
    if (!f) {
      f = std::fopen(path_.c_str(), "rb");
    }
    size_t n = 0;
    if (f) {
      // Clears the end-of-file mark of the last read, which could otherwise hide lines added
      // since.
      std::clearerr(f);
      n = std::fread(buf, 1, sizeof buf, f);
    }
    if (n == 0) {
      WaitForChange(watch);
      continue;
    }
    // A line may come in pieces: "tape ab" and then "c\n" make one event with the text "abc".
    partial.append(buf, n);
    size_t nl;
    while ((nl = partial.find('\n')) != std::string::npos) {
      Add(partial.substr(0, nl));
      partial.erase(0, nl + 1);
    }
  }
  if (f) std::fclose(f);
#ifdef __linux__
  if (watch >= 0) close(watch);
#endif
}

void TSimEvents::Add(const std::string& line) {
  using nlohmann::json;
  TSimEvent e;
  // Bytes that are not UTF-8 are replaced, as dump would otherwise throw and end the follower's
  // thread.
  const auto errors = json::error_handler_t::replace;
  if (line.rfind("tape ", 0) == 0) {
    e.type = "tape";
    e.data = json{{"text", line.substr(5)}}.dump(-1, ' ', false, errors);
  } else if (line.rfind("display ", 0) == 0 && line.size() >= 9) {
    e.type = "display";
    // In "display 1 Hello" the digit is at 8 and the text starts at 10.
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
  // Returns at once when newer events exist; after a timeout nothing is appended to out and the
  // result is still true.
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
