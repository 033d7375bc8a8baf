// The protocol as this printer speaks it: its command codes, the error numbers it gives, and
// the bits of the status, state and mode fields of its replies. These are vprinter's own
// names, kept apart from the driver's on purpose: the tests check the driver against them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vp {

// Command codes, the second byte of a frame's body.
namespace cmd {
constexpr uint8_t kStatus = 0;
constexpr uint8_t kDate = 1;
constexpr uint8_t kTime = 3;
constexpr uint8_t kOperator = 6;
constexpr uint8_t kReturnItem = 7;
constexpr uint8_t kXReport = 9;
constexpr uint8_t kArticlesReport = 10;
constexpr uint8_t kAnnul = 11;
constexpr uint8_t kSaleItem = 13;
constexpr uint8_t kPayment = 15;
constexpr uint8_t kCashIn = 16;
constexpr uint8_t kDetailByDates = 17;
constexpr uint8_t kDiscount = 18;
constexpr uint8_t kCashOut = 24;
constexpr uint8_t kBriefByDates = 26;
constexpr uint8_t kDisplay = 27;
constexpr uint8_t kDrawer = 29;
constexpr uint8_t kBriefByNumbers = 31;
constexpr uint8_t kDrawerCash = 33;
constexpr uint8_t kZReport = 35;
constexpr uint8_t kOnline = 36;
constexpr uint8_t kText = 39;
// The parameter of kText that closes the non-fiscal document.
constexpr uint8_t kTextClose = 0xFF;
}  // namespace cmd

// Printer error numbers this printer gives (the numbers of the driver's message table).
namespace perr {
constexpr uint8_t kPaperOut = 2;
constexpr uint8_t kNotInThisMode = 16;  // with StatusByte bit 7
constexpr uint8_t kBadLength = 20;
constexpr uint8_t kBadPassword = 21;
constexpr uint8_t kNoSuchNumber = 22;
constexpr uint8_t kNoSuchTax = 23;
constexpr uint8_t kNoSuchPayment = 24;
constexpr uint8_t kNegativeSale = 27;
constexpr uint8_t kBadArticle = 28;
constexpr uint8_t kBadDate = 30;
constexpr uint8_t kTooManyLines = 31;
constexpr uint8_t kValueTooBig = 32;
constexpr uint8_t kTurnoverOverflow = 33;
constexpr uint8_t kPaymentOverflow = 34;
constexpr uint8_t kNotEnoughCash = 35;
constexpr uint8_t kReturnOpen = 37;
constexpr uint8_t kSaleOpen = 38;
constexpr uint8_t kNoReceipt = 39;
constexpr uint8_t kNeedZReport = 41;
constexpr uint8_t kNoChangeFromThis = 43;
constexpr uint8_t kReceiptOpen = 44;
constexpr uint8_t kNothingToDiscount = 45;
constexpr uint8_t kAfterPayments = 46;
constexpr uint8_t kArticlesFull = 47;
}  // namespace perr

namespace status {
constexpr uint8_t kNotReady = 0x01;
constexpr uint8_t kNoPaper = 0x02;
constexpr uint8_t kFiscalMemoryFault = 0x04;
constexpr uint8_t kClockFault = 0x08;
constexpr uint8_t kNoDisplay = 0x10;
constexpr uint8_t kShiftExpired = 0x20;
constexpr uint8_t kPowerFault = 0x40;
constexpr uint8_t kCommandRejected = 0x80;
}  // namespace status

namespace state {
constexpr uint8_t kFiscalised = 0x10;
constexpr uint8_t kShiftOpen = 0x20;
constexpr uint8_t kReceiptOpen = 0x40;
}  // namespace state

namespace mode {
constexpr uint16_t kNonFiscalOpen = 0x0800;
constexpr uint16_t kOnline = 0x4000;
}  // namespace mode

// Payment types: only cash gives change. kPayTheRest as the amount pays what is due.
namespace pay {
constexpr uint8_t kCash = 0;
constexpr size_t kTypes = 4;
constexpr uint32_t kPayTheRest = 0x80000000u;
}  // namespace pay

}  // namespace vp
