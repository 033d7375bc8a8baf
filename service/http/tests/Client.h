// A raw HTTP client for the server's tests: it sends exactly the bytes a test gives and reads
// answers one by one, so that a test sees what went over the wire.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "http/Socket.h"

namespace kovrad::http::test {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct TAnswer {
  int status = 0;  // 0: no answer
  std::string head;
  std::string body;
  bool Has(const std::string& headerLine) const {
    return head.find("\r\n" + headerLine + "\r\n") != std::string::npos;
  }
};

class TClient {
 public:
  TClient(int port, const std::string& from = "127.0.0.1") {
    std::string error;
    s_ = ConnectTo("127.0.0.1", port, from, error);
  }
  ~TClient() { CloseSocket(s_); }
  TClient(const TClient&) = delete;
  TClient& operator=(const TClient&) = delete;

  bool Connected() const { return s_ != kNoSocket; }

  // All of it, or false once the server has stopped taking it for `patience`.
  bool Send(const std::string& bytes, std::chrono::milliseconds patience = 2000ms) {
    size_t at = 0;
    while (at < bytes.size()) {
      size_t sent = 0;
      const TIo io = kovrad::http::Send(s_, bytes.data() + at, bytes.size() - at, sent);
      if (io == TIo::Done) {
        at += sent;
        continue;
      }
      if (io != TIo::WouldBlock) return false;
      std::vector<TPollItem> item{{s_, false, false}};
      if (!Poll(item, static_cast<int>(patience.count())) || !item[0].ready) return false;
    }
    return true;
  }

  // One answer: its head, and its body by Content-Length, chunks, or up to the end.
  TAnswer Read(std::chrono::milliseconds patience = 3000ms) {
    const auto deadline = TClock::now() + patience;
    TAnswer a;
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!More(deadline)) return a;
    a.head = buffer_.substr(0, end + 2);
    buffer_.erase(0, end + 4);
    a.status = std::atoi(a.head.c_str() + 9);
    const size_t length = a.head.find("Content-Length: ");
    if (a.status < 200 || a.status == 204) return a;
    if (length != std::string::npos) {
      const size_t n = std::strtoul(a.head.c_str() + length + 16, nullptr, 10);
      while (buffer_.size() < n)
        if (!More(deadline)) return a.status = 0, a;
      a.body = buffer_.substr(0, n);
      buffer_.erase(0, n);
    } else if (a.Has("Transfer-Encoding: chunked")) {
      for (;;) {
        size_t line;
        while ((line = buffer_.find("\r\n")) == std::string::npos)
          if (!More(deadline)) return a.status = 0, a;
        const size_t n = std::strtoul(buffer_.c_str(), nullptr, 16);
        while (buffer_.size() < line + 2 + n + 2)
          if (!More(deadline)) return a.status = 0, a;
        a.body += buffer_.substr(line + 2, n);
        buffer_.erase(0, line + 2 + n + 2);
        if (n == 0) break;
      }
    } else {
      while (More(deadline)) {
      }
      a.body.swap(buffer_);
    }
    return a;
  }

  // The server has closed the connection (within `patience`), all its bytes read.
  bool Closed(std::chrono::milliseconds patience = 3000ms) {
    const auto deadline = TClock::now() + patience;
    while (More(deadline)) {
    }
    return ended_;
  }

  TSocket Socket() const { return s_; }

 private:
  bool More(TClock::time_point deadline) {
    if (ended_) return false;
    for (;;) {
      char bytes[65536];
      size_t got = 0;
      const TIo io = Receive(s_, bytes, sizeof bytes, got);
      if (io == TIo::Done) {
        buffer_.append(bytes, got);
        return true;
      }
      if (io != TIo::WouldBlock) {
        ended_ = true;
        return false;
      }
      const auto now = TClock::now();
      if (now >= deadline) return false;
      std::vector<TPollItem> item{{s_, true, false}};
      Poll(item,
           static_cast<int>(
               std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1));
    }
  }

  TSocket s_ = kNoSocket;
  std::string buffer_;
  bool ended_ = false;
};

// "GET path" with a Host and whatever else is given.
inline std::string Get(const std::string& path, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

}  // namespace kovrad::http::test
