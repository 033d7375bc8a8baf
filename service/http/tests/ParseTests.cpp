// The reading of a request's head and of chunks, apart from sockets.
#include <gtest/gtest.h>

#include "http/Parse.h"

namespace kovrad::http {
namespace {

TEST(ParseTest, HostIsHostAndPortExactly) {
  for (const char* good : {"localhost", "127.0.0.1", "127.0.0.1:8631", "[::1]", "[::1]:80",
                           "pos.shop-1.local", "LOCALHOST:65535"})
    EXPECT_TRUE(ValidHostHeader(good)) << good;
  // The port cases sit around the upper bound: 65535 passes above, 65536 is one too many. Others
  // put text after the closing bracket or user information before an @, where a lax reader could
  // take the wrong part for the host.
  for (const char* bad :
       {"", "127.0.0.1:80@evil.com", "[::1]evil.com", "evil.com@127.0.0.1",
        "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:123456", "127.0.0.1:8o", "[::1", "[]",
        "[::1]:", "a b", "127.0.0.1/x", "[::g]", "user:pass@127.0.0.1", ":80"})
    EXPECT_FALSE(ValidHostHeader(bad)) << bad;
}

TEST(ParseTest, ConnectionOptionsAndVersionsDecideWhetherTheConnectionIsKept) {
  // The version gives the default, kept for 1.1 and closed for 1.0, and a Connection option
  // overrides it in any letter case. When both options appear, close wins, whether in a second
  // header line or in the same list.
  const struct {
    const char* head;
    bool keep;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: a", true},
      {"GET / HTTP/1.1\r\nHost: a\r\nConnection: Close", false},
      {"GET / HTTP/1.1\r\nHost: a\r\nConnection: keep-alive\r\nConnection: close", false},
      {"GET / HTTP/1.0\r\nHost: a", false},
      {"GET / HTTP/1.0\r\nHost: a\r\nConnection: Keep-Alive", true},
      {"GET / HTTP/1.0\r\nHost: a\r\nConnection: keep-alive, close", false},
  };
  for (const auto& c : cases) {
    THead head;
    TRefusal refusal;
    ASSERT_TRUE(ParseHead(c.head, 1024, head, refusal)) << c.head << refusal.message;
    EXPECT_EQ(head.keepAlive, c.keep) << c.head;
  }
}

TEST(ParseTest, ChunksArrivingByteByByteGiveTheWholeBody) {
  // Sizes are hexadecimal: E announces 14 bytes, line breaks inside the data included. The chunk
  // extension and the trailer field must not reach the body.
  const std::string wire =
      "4;name=value\r\nWiki\r\n5\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\n"
      "Expires: never\r\n\r\nGET /next";
  TChunkedReader reader;
  std::string in, body;
  TChunkedReader::TStep step = TChunkedReader::TStep::More;
  size_t i = 0;
  // The loop still increments i after the byte that completes the body, so i counts the bytes fed
  // and the rest of wire starts at the next request.
  for (; i < wire.size() && step == TChunkedReader::TStep::More; ++i) {
    in += wire[i];
    step = reader.Feed(in, body, 1024, 1024);
  }
  EXPECT_EQ(step, TChunkedReader::TStep::Done);
  EXPECT_EQ(body, "Wikipedia in\r\n\r\nchunks.");
  EXPECT_EQ(wire.substr(i), "GET /next");  // the next request is left alone
}

TEST(ParseTest, ChunksOverTheLimitOrMalformedStopTheBody) {
  using namespace std::literals;
  // With a limit of 8, one chunk of 9 is too big, and so are 4 and 5 together. A sign or a 0x
  // prefix, which strtoul would accept, is malformed, as is a size with more hex digits than 64
  // bits hold. The views keep the zero byte in the last case, where a plain C string would end.
  const struct {
    std::string_view wire;
    TChunkedReader::TStep step;
  } cases[] = {
      {"9\r\n123456789\r\n"sv, TChunkedReader::TStep::TooBig},
      {"4\r\n1234\r\n5\r\n"sv, TChunkedReader::TStep::TooBig},
      {"4\r\n12345\r\n"sv, TChunkedReader::TStep::Bad},
      {"-1\r\n"sv, TChunkedReader::TStep::Bad},
      {"\r\n"sv, TChunkedReader::TStep::Bad},
      {"0x4\r\n"sv, TChunkedReader::TStep::Bad},
      {"1000000000000000000\r\n"sv, TChunkedReader::TStep::Bad},
      {"0\r\nX: a\0b\r\n\r\n"sv, TChunkedReader::TStep::Bad},
  };
  for (const auto& c : cases) {
    TChunkedReader reader;
    std::string in(c.wire), body;
    EXPECT_EQ(reader.Feed(in, body, 8, 1024), c.step) << c.wire;
    EXPECT_LE(body.size(), 8u);
  }
}

}  // namespace
}  // namespace kovrad::http
