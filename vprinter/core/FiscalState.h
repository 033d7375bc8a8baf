// What the printer remembers: its fiscal memory and the document in progress, as plain values.
// The fiscal machine works on it; the state file writes it and reads it back, so that a
// printer started again is the same printer.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Protocol.h"

namespace vp {

enum class TReceiptKind { None, Sale, Return };

constexpr size_t kTaxGroups = 32;  // tax bytes 80..9F hex

struct TItem {
  std::string name;  // printer code page
  int32_t code = 0;
  uint32_t quantity = 0;
  int decimals = 3;
  int32_t price = 0;
  uint8_t tax = 0x80;
  int64_t amount = 0;  // after its own discounts
};

struct TReceipt {
  TReceiptKind kind = TReceiptKind::None;
  uint32_t number = 0;
  std::vector<TItem> items;
  int64_t total = 0;
  int64_t receiptDiscounts = 0;
  int64_t paid = 0;
  std::array<int64_t, pay::kTypes> paidByType{};
  bool paying = false;
  int64_t itemDiscounts = 0;
  bool holding = false;           // buffered mode: lines wait in held until the close
  std::vector<std::string> held;  // UTF-8 tape lines
};

struct TArticle {
  std::string name;      // printer code page
  int64_t quantity = 0;  // thousandths
  int64_t amount = 0;
};

struct TTotals {
  uint32_t sales = 0, returns = 0, annulled = 0;
  int64_t salesSum = 0, returnsSum = 0, discounts = 0;
  std::array<int64_t, kTaxGroups> salesByTax{}, returnsByTax{};
  std::array<int64_t, pay::kTypes> salesByPayment{}, returnsByPayment{};
  int64_t cashIn = 0, cashOut = 0;
};

struct TZRecord {
  uint32_t number = 0;
  int64_t atMs = 0;  // printer time
  TTotals totals;
};

struct TFiscalState {
  std::string serial;  // printer code page, 19 bytes
  bool fiscalised = true;
  bool online = true;
  bool shiftOpen = false;
  int64_t shiftStartMs = 0;  // printer time
  TReceipt receipt;
  bool nonFiscalOpen = false;
  std::string operatorName;  // printer code page
  uint64_t drawerCash = 0;
  uint32_t drawerOpenings = 0;
  std::array<std::string, 2> display;  // printer code page
  uint32_t receiptCounter = 0;
  uint32_t zCounter = 0;
  TTotals shift;
  std::map<int32_t, TArticle> articles;
  std::vector<TZRecord> zReports;
};

}  // namespace vp
