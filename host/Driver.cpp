/*
 * Calls the driver's exports and turns the byte records they fill into plain structs. Load must
 * succeed first, because the queries call through function pointers that are null until then. Each
 * query prepares its buffers with a known fill, so that fields the driver left alone can be
 * recognised or read as empty. A failed status also fetches the last error for the same device
 * number.
 */
#include "host/Driver.h"

#include <cstring>

#include "common/Cp1251.h"

namespace host {

namespace {

// A length byte, then at most `max` bytes of code page 1251.
std::string ShortStringAt(const uint8_t* at, size_t max) {
  // A length above max is cut to max, so an unwritten FF length byte cannot carry the read past
  // the field.
  const size_t n = at[0] < max ? at[0] : max;
  return common::Cp1251ToUtf8(std::string_view(reinterpret_cast<const char*>(at + 1), n));
}

}  // namespace

std::string DialogMessage(const void* record) {
  return ShortStringAt(static_cast<const uint8_t*>(record) + KOVRAT5_DIALOG_MESSAGE, 255);
}

TDriverError ReadLastError(const void* record) {
  const auto* bytes = static_cast<const uint8_t*>(record);
  TDriverError e;
  // Copied rather than read through an int32_t pointer, as the offset in a byte record need not be
  // aligned.
  std::memcpy(&e.code, bytes + KOVRAT5_LAST_ERROR_CODE, 4);
  e.messageUtf8 = ShortStringAt(bytes + KOVRAT5_LAST_ERROR_TEXT, 255);
  return e;
}

bool TDriver::Load(const std::string& pathUtf8, std::string& error) {
  // Exports are looked up only once the library is open, and error comes from the step that
  // failed. The pointers stay valid while library_ lives, so they must not outlast this object.
  return library_.Open(pathUtf8, error) && Take(library_, error);
}

TDriverError TDriver::LastError(int32_t number) const {
  uint8_t record[KOVRAT5_LAST_ERROR_SIZE] = {};
  GetLastLogicError(number, record);
  return ReadLastError(record);
}

TPrinterStatus TDriver::Status(int32_t number, uint32_t flags) const {
  // Filled with FF first: a shift byte above 2, a serial longer than its field or a negative
  // cash amount means "not written".
  uint8_t record[128];
  std::memset(record, 0xFF, sizeof record);
  TPrinterStatus s;
  s.result = GetStatus(number, record, flags);
  if (s.result != KOVRAT5_OK) s.messageUtf8 = LastError(number).messageUtf8;
  // The fields are tested one by one whatever the result, so a failed call can still yield those
  // the driver did write.
  if (record[KOVRAT5_STATUS_SERIAL] <= KOVRAT5_STATUS_SERIAL_MAX) {
    s.serialKnown = true;
    s.serialUtf8 = ShortStringAt(record + KOVRAT5_STATUS_SERIAL, KOVRAT5_STATUS_SERIAL_MAX);
  }
  if (record[KOVRAT5_STATUS_SHIFT] <= KOVRAT5_SHIFT_TOO_LONG) {
    s.shiftKnown = true;
    s.shift = record[KOVRAT5_STATUS_SHIFT];
  }
  // Eight FF bytes read as -1 and leave the cash unknown, while 0 is a known, empty drawer.
  int64_t cash = 0;
  std::memcpy(&cash, record + KOVRAT5_STATUS_DRAWER_CASH, 8);
  if (cash >= 0) {
    s.cashKnown = true;
    s.cashInDrawer = cash;
  }
  return s;
}

TDriverOptions TDriver::Options(int32_t number) const {
  uint8_t options[KOVRAT5_OPTIONS_SIZE] = {};
  // One length byte and at most 255 characters fill 256 bytes, so even the largest length stays
  // inside the array.
  uint8_t name[256] = {}, version[256] = {}, port[256] = {};
  TDriverOptions o;
  o.result = GetOptions(number, options, name, 255, version, 255, port, 255);
  std::memcpy(&o.flagsLow, options + KOVRAT5_OPTIONS_FLAGS_LOW, 4);
  std::memcpy(&o.flagsHigh, options + KOVRAT5_OPTIONS_FLAGS_HIGH, 4);
  // The three texts are length-prefixed, as the driver writes them (ASCII).
  const auto text = [](const uint8_t* s) {
    return std::string(reinterpret_cast<const char*>(s + 1), s[0]);
  };
  o.name = text(name);
  o.version = text(version);
  o.port = text(port);
  return o;
}

}  // namespace host
