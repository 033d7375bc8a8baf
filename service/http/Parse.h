// Reading a request off the wire strictly: one reading of every header, so that no proxy in
// front of kovrad can see another request in the same bytes than kovrad does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/Message.h"

namespace kovrad::http {

// A request the server answers itself, before any handler: the status and what was wrong.
struct TRefusal {
  int status = 400;
  std::string message;
};

struct THead {
  TRequest request;  // all but the body and the peer
  bool http10 = false;
  bool keepAlive = true;  // after this request's answer
  bool chunked = false;
  uint64_t contentLength = 0;
  bool expectContinue = false;
};

// The request line and headers, without the empty line that ends them. False with the
// refusal for anything this server does not take.
bool ParseHead(std::string_view head, size_t maxBody, THead& out, TRefusal& refusal);

// host[:port] exactly: a name, an IPv4 address or a bracketed IPv6 address, and a port of 1 to
// 5 digits up to 65535. Nothing else ("127.0.0.1:80@evil.com", "[::1]evil.com").
bool ValidHostHeader(std::string_view value);

// A chunked body, read as its bytes arrive.
class TChunkedReader {
 public:
  enum class TStep { More, Done, Bad, TooBig };

  // Takes what it can of `in` (it removes what it took) into `body`, which never grows
  // beyond `limit`.
  TStep Feed(std::string& in, std::string& body, size_t limit, size_t maxTrailer);

 private:
  enum class TState { Size, Data, DataEnd, Trailer };
  TState state_ = TState::Size;
  uint64_t left_ = 0;
  size_t trailerBytes_ = 0;
};

}  // namespace kovrad::http
