/*
 * Builds HTTP/1.1 answers and writes them to a socket. WriteAnswer picks the framing, has Head
 * make the status line and headers, then sends the body in one piece or lets the handler's stream
 * push it through a TSocketSink. Both ways go through WriteAll, which sends and waits until a
 * deadline, while WriteNow never waits. A false result from WriteAnswer means the connection must
 * not be used for another answer.
 */
#include "http/Answer.h"

#include <algorithm>
#include <vector>

namespace kovrad::http {

namespace {

const char* Reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 417: return "Expectation Failed";
    case 422: return "Unprocessable Entity";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
  }
}

// Passes a handler's stream to the socket, as chunks or raw bytes. A failure is final, since part
// of a chunk may already be out and anything written after it would be misread. `stopping` is held
// by reference and must outlive the sink.
class TSocketSink final : public TSink {
 public:
  TSocketSink(TSocket socket, bool chunked, std::chrono::milliseconds writeTime,
              const std::function<bool()>& stopping)
      : socket_(socket), chunked_(chunked), writeTime_(writeTime), stopping_(stopping) {}

  bool Write(std::string_view bytes) override {
    if (failed_) return false;
    // A chunk of size zero marks the end of a chunked body, so an empty write must send nothing.
    if (bytes.empty()) return true;
    // The deadline is set anew for each write, so a long stream is limited per write and not as a
    // whole.
    const auto deadline = TClock::now() + writeTime_;
    if (chunked_) {
      std::string chunk;
      // The size in hex, lowest digit first and each put in front: 300 gives "c", "2c", then
      // "12c".
      for (size_t n = bytes.size(); n; n >>= 4)
        chunk.insert(chunk.begin(), "0123456789abcdef"[n & 15]);
      chunk += "\r\n";
      chunk.append(bytes);
      chunk += "\r\n";
      failed_ = !WriteAll(socket_, chunk, deadline);
    } else {
      failed_ = !WriteAll(socket_, bytes, deadline);
    }
    return !failed_;
  }

  // WriteAnswer's loop looks only at Failed(), so a stream with nothing to write learns of a stop
  // or a departed peer by asking here.
  bool Writable() const override { return !failed_ && !stopping_() && !PeerGone(socket_); }

  bool Failed() const { return failed_; }

 private:
  TSocket socket_;
  bool chunked_;
  std::chrono::milliseconds writeTime_;
  const std::function<bool()>& stopping_;
  bool failed_ = false;
};

}  // namespace

// Answers after which a connection is not kept: the client was refused, and what it sent
// after may not be what it meant.
bool ClosingStatus(int status) {
  return status == 400 || status == 401 || status == 403 || status == 408 || status == 413 ||
         status == 431;
}

std::string JsonError(const std::string& what) {
  std::string out = "{\"error\": \"";
  for (char c : what) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // Control characters may not stand raw in a JSON string. The cast matters where char is
      // signed: bytes of 0x80 and up would be negative and turn into spaces, breaking UTF-8 text.
      out += ' ';
    } else {
      out += c;
    }
  }
  return out + "\"}";
}

std::string Head(int status, const THeaders& headers, const std::string& contentType,
                 const std::string& framing, bool close, bool http10) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
  for (const auto& [name, value] : headers.items) {
    // The server frames the answer itself.
    if (SameName(name, "Content-Length") || SameName(name, "Transfer-Encoding") ||
        SameName(name, "Connection"))
      continue;
    // A line break from whatever a handler copied into a value would start a header of its own.
    if (name.find_first_of("\r\n:") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos)
      continue;
    out += name + ": " + value + "\r\n";
  }
  if (!contentType.empty()) out += "Content-Type: " + contentType + "\r\n";
  out += framing;
  // HTTP/1.1 keeps a connection open unless told otherwise, so only an HTTP/1.0 client needs to be
  // told it stays. Close wins over both.
  if (close)
    out += "Connection: close\r\n";
  else if (http10)
    out += "Connection: keep-alive\r\n";
  return out + "\r\n";
}

int MsUntil(TClock::time_point t, TClock::time_point now) {
  if (t <= now) return 0;
  // The extra millisecond keeps a wait of under 1 ms from becoming 0, which would make the caller
  // spin. The cap of a day, 86400000, fits an int.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count() + 1;
  return static_cast<int>(std::min<long long>(ms, 24LL * 3600 * 1000));
}

// Writes all of it, waiting while the socket is full, until the deadline.
bool WriteAll(TSocket s, std::string_view data, TClock::time_point deadline) {
  while (!data.empty()) {
    size_t sent = 0;
    const TIo io = Send(s, data.data(), data.size(), sent);
    if (io == TIo::Done) {
      // A send may take only part of the data; the rest goes round again.
      data.remove_prefix(sent);
      continue;
    }
    if (io != TIo::WouldBlock) return false;
    const auto now = TClock::now();
    // Checked only when the socket is full, so data that keeps flowing is not cut off at the
    // deadline.
    if (now >= deadline) return false;
    std::vector<TPollItem> item{{s, false, false}};
    if (!Poll(item, MsUntil(deadline, now))) return false;
  }
  return true;
}

// What is written without waiting: for the server's own short answers from the poll thread.
void WriteNow(TSocket s, const std::string& data) {
  // Stops at the first send that is not Done and drops the rest without a report, because waiting
  // here would hold up the poll thread.
  size_t at = 0, sent = 0;
  while (at < data.size() && Send(s, data.data() + at, data.size() - at, sent) == TIo::Done)
    at += sent;
}

bool WriteAnswer(TSocket socket, bool http10, const TRequest& request, const TResponse& response,
                 bool close, std::chrono::milliseconds writeTime,
                 const std::function<bool()>& stopping) {
  const auto deadline = TClock::now() + writeTime;
  // These answers carry no body by the rules of HTTP; bytes sent anyway would be taken for the
  // start of the next answer.
  const bool noBody = request.method == "HEAD" || response.status == 204 ||
                      response.status == 304 || response.status < 200;
  if (response.stream && !noBody) {
    // HTTP/1.0 has no chunks: the stream ends with the connection.
    const bool chunked = !http10;
    if (!WriteAll(socket,
                  Head(response.status, response.headers, response.contentType,
                       chunked ? "Transfer-Encoding: chunked\r\n" : "", close || !chunked, http10),
                  deadline))
      return false;
    TSocketSink sink(socket, chunked, writeTime, stopping);
    // The handler is called again for as long as it returns true; returning false is the normal
    // end of the stream.
    while (response.stream(sink) && !sink.Failed()) {
    }
    if (sink.Failed()) return false;
    // The empty chunk ends the body and gets its own deadline, as the first may have passed long
    // ago during the stream. Without chunks the result is false even on success: only closing the
    // connection tells the client that the body is complete.
    return !chunked ? false : WriteAll(socket, "0\r\n\r\n", TClock::now() + writeTime);
  }
  const std::string framing =
      response.status == 204 || response.status == 304 || response.status < 200
          ? ""
          : "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  // Head and body go out as one buffer under a single deadline. For HEAD the Content-Length stays
  // and only the body is left off.
  std::string out =
      Head(response.status, response.headers, response.contentType, framing, close, http10);
  if (!noBody) out += response.body;
  return WriteAll(socket, out, deadline);
}

}  // namespace kovrad::http
