/*
 * Calls the driver's functions and reads the byte records they fill into plain values. Texts in a
 * record are a length byte followed by code page 1251 characters, and leave here as UTF-8. Load
 * has to succeed before LastError or Status is called.
 */
#include "Driver.h"

#include <cstring>

#include "ufrctl/Text.h"

namespace kovrad {

namespace {

// A length above max is cut to it: with max 10, a length byte of 200 still reads 10 characters.
std::string ShortStringAt(const uint8_t* at, size_t max) {
  const size_t n = at[0] < max ? at[0] : max;
  return Cp1251ToUtf8(std::string(reinterpret_cast<const char*>(at + 1), n));
}

}  // namespace

std::string Cp1251ToUtf8(const std::string& text) {
  return ufrctl::Cp1251ToUtf8(text);
}

std::string DialogMessage(const void* record) {
  return ShortStringAt(static_cast<const uint8_t*>(record) + KOVRAT5_DIALOG_MESSAGE, 255);
}

bool TDriver::Load(const std::string& pathUtf8, std::string& error) {
  return library_.Open(pathUtf8, error) && Take(library_, error);
}

TLastError TDriver::LastError(int32_t number) const {
  uint8_t record[KOVRAT5_LAST_ERROR_SIZE] = {};
  GetLastLogicError(number, record);
  TLastError e;
  std::memcpy(&e.code, record + KOVRAT5_LAST_ERROR_CODE, 4);
  e.messageUtf8 = ShortStringAt(record + KOVRAT5_LAST_ERROR_TEXT, 255);
  return e;
}

TPrinterStatus TDriver::Status(int32_t number, uint32_t flags) const {
  // Filled with FF first: a shift byte above 2 or a negative cash amount means "not written".
  uint8_t record[KOVRAT5_STATUS_SIZE + 1];
  std::memset(record, 0xFF, sizeof record);
  TPrinterStatus s;
  s.result = GetStatus(number, record, flags);
  if (s.result != KOVRAT5_OK) s.messageUtf8 = LastError(number).messageUtf8;
  // A length past the maximum counts as no serial at all; ShortStringAt alone would cut it and
  // return filler.
  if (record[KOVRAT5_STATUS_SERIAL] <= KOVRAT5_STATUS_SERIAL_MAX)
    s.serialUtf8 = ShortStringAt(record + KOVRAT5_STATUS_SERIAL, KOVRAT5_STATUS_SERIAL_MAX);
  if (record[KOVRAT5_STATUS_SHIFT] <= KOVRAT5_SHIFT_TOO_LONG) {
    s.shiftKnown = true;
    s.shift = record[KOVRAT5_STATUS_SHIFT];
  }
  int64_t cash = 0;
  // Copied bytewise, since the offset need not be aligned. Eight untouched FF bytes read as -1,
  // which leaves the cash unknown.
  std::memcpy(&cash, record + KOVRAT5_STATUS_DRAWER_CASH, 8);
  if (cash >= 0) {
    s.cashKnown = true;
    s.cashInDrawer = cash;
  }
  return s;
}

}  // namespace kovrad
