/*
 * Turns the raw bytes of a request into a THead and a body, or says why they are refused.
 * ParseHead runs its steps in a fixed order, from lines to request line, headers, Host, framing
 * and Expect; each step relies on what the earlier ones checked, and the first failure ends the
 * parse. The chunk reader keeps its place between calls, so it can be fed as bytes arrive, and one
 * object serves one body. The helpers pass views into the caller's buffer, and what is kept is
 * copied into strings.
 */
#include "http/Parse.h"

#include <algorithm>
#include <vector>

namespace kovrad::http {

namespace {

bool Digit(char c) {
  return c >= '0' && c <= '9';
}

// Minus one marks a byte that is no hex digit, which keeps it apart from the digit 0.
int HexValue(char c) {
  if (Digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The characters of a token (a method, a header's name).
bool TokenChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || Digit(c)) return true;
  for (const char* p = "!#$%&'*+-.^_`|~"; *p; ++p)
    if (c == *p) return true;
  return false;
}

bool Token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!TokenChar(c)) return false;
  return true;
}

// Control bytes (NUL included) would cut or split a value in whatever reads it later.
bool CleanValue(std::string_view s) {
  for (char c : s) {
    // Where char is signed, a byte such as 0xC3 would be negative and fail the test below 0x20; as
    // unsigned it passes, like all bytes from 0x80 up.
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// One pass only, so %2541 becomes %41 and not A. After a failure `out` holds just the part decoded
// so far.
bool Decode(std::string_view s, bool plusIsSpace, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // The second digit must exist: in "a%4" i is 1 and the size 3, so the escape is cut short.
      if (i + 2 >= s.size()) return false;
      const int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return false;
      const char c = static_cast<char>(hi * 16 + lo);
      // An escaped NUL would end the text early for code that reads it as a C string.
      if (c == '\0') return false;
      out += c;
      i += 2;
    } else {
      out += plusIsSpace && s[i] == '+' ? ' ' : s[i];
    }
  }
  return true;
}

bool Refuse(TRefusal& refusal, int status, std::string message) {
  refusal.status = status;
  refusal.message = std::move(message);
  return false;
}

bool Invalid(TRefusal& refusal, const std::string& why) {
  return Refuse(refusal, 400, "the request is not valid HTTP: " + why);
}

// Uses the largest unit that divides evenly, so nothing is rounded: 1048576 gives 1 MiB, 65536
// gives 64 KiB and 1536 gives 1536 bytes.
std::string SizeText(size_t bytes) {
  constexpr size_t kMiB = 1024 * 1024;
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + " bytes";
}

bool ParseTarget(std::string_view target, TRequest& r, TRefusal& refusal) {
  // A full URL or a lone * does not begin with a slash and is refused here.
  if (target.empty() || target.front() != '/') return Invalid(refusal, "the target is not a path");
  // This looks at the bytes as sent, so a space or a non-ASCII character can come only as a
  // percent escape.
  for (char c : target) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f) return Invalid(refusal, "the target has a byte URLs do not");
  }
  r.target = std::string(target);
  // The split comes before decoding, which keeps an escaped %3F inside the path. A plus stays a
  // plus in the path and means a space only in the query.
  const size_t question = target.find('?');
  if (!Decode(target.substr(0, question), false, r.path))
    return Invalid(refusal, "a bad percent escape in the path");
  if (question == std::string_view::npos) return true;
  std::string_view query = target.substr(question + 1);
  // Pairs are cut at the raw & and the first raw =, then decoded: a=1%262&b&c=x=y gives a as
  // "1&2", b as empty and c as "x=y". Repeated names are all kept, in order.
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    std::string name, value;
    if (!Decode(pair.substr(0, eq), true, name) ||
        (eq != std::string_view::npos && !Decode(pair.substr(eq + 1), true, value)))
      return Invalid(refusal, "a bad percent escape in the query");
    r.query.emplace_back(std::move(name), std::move(value));
  }
  return true;
}

// The head's lines, each ended by CR LF.
bool SplitLines(std::string_view head, std::vector<std::string_view>& lines, TRefusal& refusal) {
  // The test is <= so that even an empty head gives one line, which ParseHead needs for
  // lines.front(). After the last line `at` is past the size and the loop ends.
  for (size_t at = 0; at <= head.size();) {
    size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(at, end - at);
    // A lone CR or LF ends a line for some readers and not for others.
    if (line.find_first_of("\r\n") != std::string_view::npos)
      return Invalid(refusal, "a line not ended by CR LF");
    lines.push_back(line);
    at = end + 2;
  }
  return true;
}

// METHOD SP target SP HTTP/1.x, single spaces.
bool ParseRequestLine(std::string_view first, THead& out, TRefusal& refusal) {
  // Exactly two spaces are allowed, so a doubled space or a raw one inside the target is refused.
  const size_t sp1 = first.find(' ');
  const size_t sp2 = sp1 == std::string_view::npos ? sp1 : first.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || first.find(' ', sp2 + 1) != std::string_view::npos)
    return Invalid(refusal, "a bad request line");
  TRequest& r = out.request;
  const std::string_view method = first.substr(0, sp1);
  const std::string_view version = first.substr(sp2 + 1);
  if (!Token(method)) return Invalid(refusal, "a bad method");
  r.method = std::string(method);
  if (version == "HTTP/1.0") {
    out.http10 = true;
  } else if (version != "HTTP/1.1") {
    // A well-formed version with another number, such as HTTP/2.0, gets 505; a malformed one,
    // http/1.1 in small letters included, gets 400.
    if (version.size() == 8 && version.substr(0, 5) == "HTTP/" && Digit(version[5]) &&
        version[6] == '.' && Digit(version[7]))
      return Refuse(refusal, 505, "only HTTP/1.1 and HTTP/1.0 are served");
    return Invalid(refusal, "a bad request line");
  }
  return ParseTarget(first.substr(sp1 + 1, sp2 - sp1 - 1), r, refusal);
}

bool ParseHeaderLines(const std::vector<std::string_view>& lines, TRequest& r, TRefusal& refusal) {
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.empty() || line.front() == ' ' || line.front() == '\t')
      return Invalid(refusal, "a header folded over lines");
    // The name must reach right up to the colon: "Host : a" fails because a space is no token
    // character. Later colons belong to the value, as in "Host: a:80".
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !Token(line.substr(0, colon)))
      return Invalid(refusal, "a bad header line");
    const std::string_view value = Trim(line.substr(colon + 1));
    if (!CleanValue(value))
      return Invalid(refusal, "a control byte in the header " + std::string(line.substr(0, colon)));
    r.headers.Add(std::string(line.substr(0, colon)), std::string(value));
  }
  return true;
}

// Where the body ends: chunks, a length, or no body.
bool ParseFraming(const THeaders& h, size_t maxBody, THead& out, TRefusal& refusal) {
  // Both headers are counted before either is read, since Find gives the first value only and
  // would hide a second one.
  const size_t encodings = h.Count("Transfer-Encoding");
  const size_t lengths = h.Count("Content-Length");
  if (encodings > 0) {
    if (encodings > 1 || Lower(*h.Find("Transfer-Encoding")) != "chunked" || out.http10)
      return Invalid(refusal, "Transfer-Encoding other than a lone chunked");
    // Two framings could put the end of the body in different places, and the bytes between would
    // be taken for another request.
    if (lengths > 0) return Invalid(refusal, "Content-Length together with Transfer-Encoding");
    out.chunked = true;
  } else if (lengths > 0) {
    const std::string& text = *h.Find("Content-Length");
    if (lengths > 1 || text.empty())
      return Invalid(refusal, "Content-Length must be one number of digits only");
    uint64_t n = 0;
    for (char c : text) {
      if (!Digit(c)) return Invalid(refusal, "Content-Length must be one number of digits only");
      if (n > maxBody) break;  // no overflow however many digits
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    // With a limit of 1000, the length 12345 stops being read at 1234 and is refused, while 1000
    // itself passes.
    if (n > maxBody) return Refuse(refusal, 413, "the body is over " + SizeText(maxBody));
    out.contentLength = n;
  }
  return true;
}

// close wins wherever it stands; HTTP/1.0 keeps the connection only when asked to.
bool KeepAlive(const THeaders& h, bool http10) {
  bool close = false, keepAlive = false;
  for (const auto& [name, value] : h.items) {
    if (!SameName(name, "Connection")) continue;
    std::string_view list = value;
    while (!list.empty()) {
      const size_t comma = list.find(',');
      const std::string option = Lower(Trim(list.substr(0, comma)));
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      close = close || option == "close";
      keepAlive = keepAlive || option == "keep-alive";
    }
  }
  // With no Connection header, HTTP/1.1 stays open and HTTP/1.0 closes; "keep-alive, close" closes
  // both.
  return !close && (!http10 || keepAlive);
}

// A chunk's size line, its extensions dropped: More with the size in `n`, or why not.
TChunkedReader::TStep SizeLine(std::string_view line, size_t room, uint64_t& n) {
  using TStep = TChunkedReader::TStep;
  // The whole line is checked, extensions included, although they are dropped next.
  if (!CleanValue(line)) return TStep::Bad;
  const std::string_view size = Trim(line.substr(0, line.find(';')));
  // Fifteen hex digits fill at most 60 bits, so n cannot overflow below.
  if (size.empty() || size.size() > 15) return TStep::Bad;
  n = 0;
  bool hex = true;
  for (char c : size) {
    const int v = HexValue(c);
    hex = hex && v >= 0;
    n = n * 16 + static_cast<uint64_t>(v < 0 ? 0 : v);
  }
  if (!hex) return TStep::Bad;
  // The size is refused before any of the chunk is copied: with a limit of 10 and 6 bytes held,
  // room is 4 and a chunk of 5 is too big.
  if (n > room) return TStep::TooBig;
  return TStep::More;
}

// Trailer fields are read past and dropped: the head said all there is to say.
TChunkedReader::TStep TrailerLine(std::string_view line, size_t& trailerBytes, size_t maxTrailer) {
  using TStep = TChunkedReader::TStep;
  if (!CleanValue(line)) return TStep::Bad;
  // The 2 is for the CR LF, which is not part of the line.
  trailerBytes += line.size() + 2;
  // The empty line ends the body, and it is tested before the limit so that its own two bytes
  // cannot fail a trailer that fitted.
  if (line.empty()) return TStep::Done;
  return trailerBytes > maxTrailer ? TStep::Bad : TStep::More;
}

}  // namespace

bool ValidHostHeader(std::string_view value) {
  std::string_view port;
  if (!value.empty() && value.front() == '[') {
    const size_t close = value.find(']');
    // At least two characters must stand between the brackets: in [::], the shortest form, the
    // closing one is at 3.
    if (close == std::string_view::npos || close < 3) return false;
    for (char c : value.substr(1, close - 1))
      if (HexValue(c) < 0 && c != ':' && c != '.') return false;
    const std::string_view rest = value.substr(close + 1);
    if (rest.empty()) return true;
    if (rest.front() != ':') return false;
    port = rest.substr(1);
  } else {
    // An IPv6 address without brackets fails: ::1 has an empty name before its first colon, and
    // 1::2 leaves ":2" as the port.
    const size_t colon = value.find(':');
    const std::string_view name = value.substr(0, colon);
    if (name.empty()) return false;
    for (char c : name)
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || Digit(c) || c == '-' || c == '.' ||
            c == '_'))
        return false;
    if (colon == std::string_view::npos) return true;
    port = value.substr(colon + 1);
  }
  // A colon with nothing after it is refused. Five digits give at most 99999, which fits a long of
  // 32 bits.
  if (port.empty() || port.size() > 5) return false;
  long number = 0;
  for (char c : port) {
    if (!Digit(c)) return false;
    number = number * 10 + (c - '0');
  }
  return number <= 65535;
}

bool ParseHead(std::string_view head, size_t maxBody, THead& out, TRefusal& refusal) {
  std::vector<std::string_view> lines;
  // The order of the tests matters: lines.front() may be used only once SplitLines has succeeded.
  if (!SplitLines(head, lines, refusal) || !ParseRequestLine(lines.front(), out, refusal) ||
      !ParseHeaderLines(lines, out.request, refusal))
    return false;

  const THeaders& h = out.request.headers;
  // The count also makes sure that Find below does not return nullptr. HTTP/1.0 requests need a
  // Host too.
  if (h.Count("Host") != 1) return Invalid(refusal, "exactly one Host header is needed");
  if (!ValidHostHeader(*h.Find("Host"))) return Invalid(refusal, "Host is not host[:port]");
  if (!ParseFraming(h, maxBody, out, refusal)) return false;
  out.keepAlive = KeepAlive(h, out.http10);

  if (const std::string* expect = h.Find("Expect")) {
    if (h.Count("Expect") > 1 || Lower(*expect) != "100-continue")
      return Refuse(refusal, 417, "Expect: only 100-continue is taken");
    // From an HTTP/1.0 client the header is accepted but asks for nothing, as that version has no
    // interim answers.
    out.expectContinue = !out.http10;
  }
  return true;
}

// For "5\r\nhello\r\n0\r\n\r\n" the states go Size, Data, DataEnd, Size, Trailer, and the empty
// line gives Done. The input may be cut at any byte: More means that the next call goes on from
// the same state.
TChunkedReader::TStep TChunkedReader::Feed(std::string& in, std::string& body, size_t limit,
                                           size_t maxTrailer) {
  constexpr size_t kMaxSizeLine = 1024;
  size_t at = 0;
  TStep step = TStep::More;
  while (step == TStep::More) {
    if (state_ == TState::Data) {
      // With 100 bytes left in the chunk and 30 at hand, 30 are taken and 70 wait. The minimum is
      // taken in 64 bits, before the cast, so a large left_ is not cut.
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left_, in.size() - at));
      if (n == 0) break;
      body.append(in, at, n);
      at += n;
      left_ -= n;
      if (left_ == 0) state_ = TState::DataEnd;
      continue;
    }
    if (state_ == TState::DataEnd) {
      // The CR may arrive without its LF, so a single byte waits for the next call.
      if (in.size() - at < 2) break;
      if (in.compare(at, 2, "\r\n") != 0) {
        step = TStep::Bad;
        break;
      }
      at += 2;
      state_ = TState::Size;
      continue;
    }
    const size_t end = in.find("\r\n", at);
    if (end == std::string::npos) {
      // An unfinished line stays in `in`, and these bounds keep a peer that never ends it from
      // making the buffer grow without limit.
      const size_t pending = in.size() - at;
      if ((state_ == TState::Size && pending > kMaxSizeLine) ||
          (state_ == TState::Trailer && trailerBytes_ + pending > maxTrailer))
        step = TStep::Bad;
      break;
    }
    // The view points into `in`, which is why the bytes taken are erased only after the loop.
    const std::string_view line(in.data() + at, end - at);
    at = end + 2;
    if (state_ == TState::Trailer) {
      step = TrailerLine(line, trailerBytes_, maxTrailer);
      continue;
    }
    uint64_t n = 0;
    // The subtraction cannot wrap as long as the body starts within the limit, because each
    // accepted chunk fits the room left.
    step = SizeLine(line, limit - body.size(), n);
    if (step != TStep::More) break;
    left_ = n;
    // A chunk of size 0 is the last one and carries no data, so the trailer follows at once.
    state_ = n == 0 ? TState::Trailer : TState::Data;
  }
  // What remains after Done was not part of this body and is left for the caller, such as the
  // start of a next request.
  in.erase(0, at);
  return step;
}

}  // namespace kovrad::http
