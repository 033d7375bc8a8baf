// Writing onto a connection's socket: the server's own short answers from the poll thread, and
// a handler's answer, whole or streamed, from a worker.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "http/Message.h"
#include "http/Socket.h"

namespace kovrad::http {

using TClock = std::chrono::steady_clock;

// Answers after which a connection is not kept.
bool ClosingStatus(int status);

// {"error": "..."}, the text made safe to stand in the string.
std::string JsonError(const std::string& what);

// The status line and headers, framed by the server: `framing` is the line that says where the
// body ends, if any.
std::string Head(int status, const THeaders& headers, const std::string& contentType,
                 const std::string& framing, bool close, bool http10);

// Milliseconds from `now` to `t` for poll, rounded up, none when past.
int MsUntil(TClock::time_point t, TClock::time_point now);

// Writes all of it, waiting while the socket is full, until the deadline.
bool WriteAll(TSocket s, std::string_view data, TClock::time_point deadline);

// What is written without waiting: for the server's own short answers from the poll thread.
void WriteNow(TSocket s, const std::string& data);

// A handler's answer to `request`, each write given `writeTime`; a stream stops once
// `stopping` says so or the peer is gone. False when the connection cannot carry another.
bool WriteAnswer(TSocket socket, bool http10, const TRequest& request, const TResponse& response,
                 bool close, std::chrono::milliseconds writeTime,
                 const std::function<bool()>& stopping);

}  // namespace kovrad::http
