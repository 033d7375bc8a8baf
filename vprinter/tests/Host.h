// A minimal host for the printer's tests: builds commands with the driver's encodings, sends
// them, and takes the answer apart.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "vprinter/core/Framing.h"
#include "vprinter/core/TVirtualPrinter.h"

namespace vp::test {

inline void Put16(TBytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put24(TBytes& b, uint32_t v) {
  Put16(b, v);
  b.push_back(static_cast<uint8_t>(v >> 16));
}
inline void Put32(TBytes& b, uint32_t v) {
  Put16(b, v);
  Put16(b, v >> 16);
}
inline void PutText(TBytes& b, const std::string& printerText) {
  b.push_back(static_cast<uint8_t>(printerText.size()));
  b.insert(b.end(), printerText.begin(), printerText.end());
}
inline uint32_t SignMagnitude(int32_t v) {
  return v >= 0 ? static_cast<uint32_t>(v) : (static_cast<uint32_t>(-v) | 0x80000000u);
}

inline TBytes ItemParams(uint32_t quantity, int32_t price, uint8_t taxIndex,
                         const std::string& name, int32_t code) {
  TBytes p;
  Put24(p, quantity);
  p.push_back(3);
  Put32(p, static_cast<uint32_t>(price));
  p.push_back(static_cast<uint8_t>(0x80 + taxIndex));
  PutText(p, name);
  Put32(p, static_cast<uint32_t>(code));
  Put16(p, 0);
  return p;
}
inline TBytes DiscountParams(uint8_t scope, int32_t value, const std::string& name = "") {
  TBytes p{scope};
  Put32(p, SignMagnitude(value));
  PutText(p, name);
  return p;
}
inline TBytes PaymentParams(uint8_t type, uint32_t amount) {
  TBytes p{type};
  Put32(p, amount);
  return p;
}
inline TBytes Psw(uint16_t password) {
  TBytes p;
  Put16(p, password);
  return p;
}
inline TBytes Amount(uint32_t amount) {
  TBytes p;
  Put32(p, amount);
  return p;
}

// What one frame brought back.
struct TAnswer {
  TBytes raw;
  std::optional<TReply> reply;  // the reply packet, when one came with a good checksum
  bool Ack() const { return !raw.empty() && raw[0] == ctl::ACK; }
};

inline TAnswer Decode(const TBytes& raw) {
  TAnswer a;
  a.raw = raw;
  const auto frames = DecodeFrames(raw);
  if (!frames.empty()) a.reply = ParseReply(frames.front());
  return a;
}

class THost {
 public:
  explicit THost(TVirtualPrinter& printer) : printer_(printer) {}

  // Sends the exact bytes and collects everything the printer answers.
  TAnswer SendRaw(const TBytes& wire) {
    printer_.Write(wire);
    return Decode(printer_.TakeOutput());
  }
  TBytes Build(uint8_t code, const TBytes& params = {}) {
    letter_ = letter_ >= 'Z' || letter_ < 'A' ? 'A' : static_cast<uint8_t>(letter_ + 1);
    return Frame(MakeBody(letter_, code, params));
  }
  TAnswer Send(uint8_t code, const TBytes& params = {}) { return SendRaw(Build(code, params)); }
  // Sends and expects a reply; a failed expectation leaves an empty reply.
  TReply Cmd(uint8_t code, const TBytes& params = {}) {
    TAnswer a = Send(code, params);
    EXPECT_TRUE(a.Ack()) << "answer " << Hex(a.raw);
    EXPECT_TRUE(a.reply.has_value()) << "answer " << Hex(a.raw);
    return a.reply.value_or(TReply{});
  }
  // Expects the command carried out: no status bit, no error.
  TReply Ok(uint8_t code, const TBytes& params = {}) {
    TReply r = Cmd(code, params);
    EXPECT_EQ(r.status, 0) << "command " << int(code);
    EXPECT_EQ(r.error, 0) << "command " << int(code);
    return r;
  }

 private:
  TVirtualPrinter& printer_;
  uint8_t letter_ = 0;
};

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace vp::test
