// The printer protocol's numbers: the command codes the driver sends and the link's control
// bytes.
#pragma once

#include <cstdint>

namespace kovra {

namespace Cmd {
constexpr uint8_t kStatus = 0;
constexpr uint8_t kReadDate = 1;
constexpr uint8_t kSetDate = 2;
constexpr uint8_t kReadTime = 3;
constexpr uint8_t kOperator = 6;
constexpr uint8_t kReturnItem = 7;
constexpr uint8_t kXReport = 9;
constexpr uint8_t kReportByArticles = 10;
constexpr uint8_t kAnnulReceipt = 11;
constexpr uint8_t kSaleItem = 13;
constexpr uint8_t kPayment = 15;
constexpr uint8_t kCashIn = 16;
constexpr uint8_t kDetailByDates = 17;
constexpr uint8_t kDiscount = 18;
constexpr uint8_t kCashOut = 24;
constexpr uint8_t kBriefByDates = 26;
constexpr uint8_t kDisplayLine = 27;
constexpr uint8_t kOpenDrawer = 29;
constexpr uint8_t kBriefByNumbers = 31;
constexpr uint8_t kDrawerCash = 33;
constexpr uint8_t kZReport = 35;
constexpr uint8_t kOnlineMode = 36;
constexpr uint8_t kTextLine = 39;  // also closes the non-fiscal document with the byte FF
}  // namespace Cmd

namespace Ctl {
constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;
constexpr uint8_t ACK = 0x06;
constexpr uint8_t DLE = 0x10;
constexpr uint8_t NAK = 0x15;
constexpr uint8_t SYN = 0x16;
}  // namespace Ctl

// The sum check of a packet body: the bytes and the check add up to 0 modulo 256.
inline uint8_t Checksum(const uint8_t* data, int32_t count) {
  uint8_t sum = 0;
  for (int32_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + data[i]);
  return static_cast<uint8_t>(-sum);
}

}  // namespace kovra
