/*
 * Tests how host::TDriver turns raw driver records into C++ values, with no library loaded. Fake
 * functions are put into its function pointers and write bytes at the public header's offsets; the
 * tests then compare the decoded fields, including code page 1251 text turned into UTF-8.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "host/Driver.h"

namespace {

// A driver whose exports fill the records as the header lays them out.
int32_t KOVRAT5_CALL FakeStatus(int32_t, void* record, uint32_t flags) {
  auto* bytes = static_cast<uint8_t*>(record);
  bytes[KOVRAT5_STATUS_SHIFT] = KOVRAT5_SHIFT_OPEN;
  const char serial[] = "KV5T \xB2\xE3";  // "KV5T Іг" in code page 1251
  // The record's strings carry a length byte and no terminator, so the array's closing NUL is left
  // out: 7 here.
  bytes[KOVRAT5_STATUS_SERIAL] = sizeof serial - 1;
  std::memcpy(bytes + KOVRAT5_STATUS_SERIAL + 1, serial, sizeof serial - 1);
  // Cash is written only on request, so a known cash sum in the test also shows that Status passed
  // the flag.
  if (flags & KOVRAT5_STATUS_FLAG_DRAWER_CASH) {
    const int64_t cash = 123456;
    // Copied bytewise because offset 67 is not aligned for a 64-bit integer.
    std::memcpy(bytes + KOVRAT5_STATUS_DRAWER_CASH, &cash, 8);
  }
  return 0;
}

// A failed status request that writes nothing.
int32_t KOVRAT5_CALL SilentStatus(int32_t, void*, uint32_t) {
  return 1;
}

// Device 1 has no error and other numbers have code 1. For device 1 the text bytes are still
// copied behind a length of 0, so a reader must go by the length.
void KOVRAT5_CALL FakeLastError(int32_t number, void* record) {
  auto* bytes = static_cast<uint8_t*>(record);
  const int32_t code = number == 1 ? 0 : 1;
  std::memcpy(bytes + KOVRAT5_LAST_ERROR_CODE, &code, 4);
  const char text[] = "\xCD\xE5\xEC\xE0\xBA";  // "Немає"
  bytes[KOVRAT5_LAST_ERROR_TEXT] = number == 1 ? 0 : sizeof text - 1;
  std::memcpy(bytes + KOVRAT5_LAST_ERROR_TEXT + 1, text, sizeof text - 1);
}

TEST(HostDriver, ReadsTheStatusRecordThroughTheHeader) {
  host::TDriver driver;
  driver.GetStatus = FakeStatus;
  driver.GetLastLogicError = FakeLastError;
  const host::TPrinterStatus s = driver.Status(1);
  EXPECT_EQ(s.result, 0);
  EXPECT_TRUE(s.shiftKnown);
  EXPECT_EQ(s.shift, KOVRAT5_SHIFT_OPEN);
  EXPECT_TRUE(s.serialKnown);
  EXPECT_EQ(s.serialUtf8, "KV5T Іг");
  EXPECT_TRUE(s.cashKnown);
  EXPECT_EQ(s.cashInDrawer, 123456);
}

// Device 2 makes the fake last error supply a message. The failed result and that message must
// come through, while each field of the untouched record is reported as unknown.
TEST(HostDriver, LeavesWhatTheDriverDidNotWriteUnknown) {
  host::TDriver driver;
  driver.GetStatus = SilentStatus;
  driver.GetLastLogicError = FakeLastError;
  const host::TPrinterStatus s = driver.Status(2);
  EXPECT_EQ(s.result, 1);
  EXPECT_EQ(s.messageUtf8, "Немає");
  EXPECT_FALSE(s.shiftKnown);
  EXPECT_FALSE(s.serialKnown);
  EXPECT_FALSE(s.cashKnown);
}

TEST(HostDriver, ReadsTheLastErrorAndTheDialogMessage) {
  host::TDriver driver;
  driver.GetLastLogicError = FakeLastError;
  const host::TDriverError e = driver.LastError(2);
  EXPECT_EQ(e.code, 1);
  EXPECT_EQ(e.messageUtf8, "Немає");

  // The message's length byte sits at offset 4 and its two characters at 5 and 6; the zeros after
  // them must not reach the result.
  uint8_t dialog[KOVRAT5_DIALOG_SIZE] = {};
  dialog[KOVRAT5_DIALOG_MESSAGE] = 2;
  dialog[KOVRAT5_DIALOG_MESSAGE + 1] = '\xCF';  // П
  dialog[KOVRAT5_DIALOG_MESSAGE + 2] = '!';
  EXPECT_EQ(host::DialogMessage(dialog), "П!");
}

}  // namespace
