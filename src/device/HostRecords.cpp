// The records the host reads: options, status and the last error. They live in the host's
// memory, unaligned; only the bytes named here are written, little-endian.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "UFRTypes.h"
#include "device/TDevice.h"
#include "link/Protocol.h"

namespace kovra {

namespace {

template <class T>
void PutLittleEndian(void* record, size_t offset, T value) {
  uint8_t bytes[sizeof(T)];
  auto v = static_cast<uint64_t>(value);
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
  std::memcpy(static_cast<uint8_t*>(record) + offset, bytes, sizeof(T));
}

// A length byte and at most `max` bytes of the text; nothing after them.
void PutShortString(uint8_t* dest, std::string_view text, uint8_t max) {
  if (dest != nullptr) ShortString(text).WriteTo(dest, max);
}

// Only the low 8 bits of a host's maximum count.
uint8_t LowByte(int32_t max) {
  return static_cast<uint8_t>(static_cast<uint32_t>(max));
}

// 0: no shift open, 1: open, 2: open longer than allowed.
uint8_t ShiftState(const TReply& reply) {
  return !reply.ShiftOpen() ? 0 : reply.ShiftExpired() ? 2 : 1;
}

}  // namespace

TResult TDevice::GetOptions(void* options, uint8_t* driverName, int32_t driverNameMax,
                            uint8_t* version, int32_t versionMax, uint8_t* portName,
                            int32_t portNameMax) {
  log_.LogLine(1, "");
  log_.LogStamped(1, "GetOptions()");
  PutShortString(driverName, kDriverName, LowByte(driverNameMax));
  PutShortString(version, kDriverVersion, LowByte(versionMax));
  PutShortString(portName, parameters_.portName, LowByte(portNameMax));
  if (options != nullptr) {
    PutLittleEndian(options, 0, kOptionFlagsLow);
    PutLittleEndian(options, 4, kOptionFlagsHigh);
  }
  return Res::kOk;
}

TResult TDevice::GetStatus(void* status, uint32_t flags) {
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(flags));
  log_.LogLine(1, "");
  log_.LogStamped(1, std::string("GetStatus( var Status,") + hex + " )");

  auto* record = static_cast<uint8_t*>(status);
  if (record != nullptr)
    PutShortString(record + kStatusSerialNumber, serialNumber_, kStatusSerialMax);

  TResult result = session_.Execute(session_.BeginCommand(Cmd::kStatus));
  if (result != Res::kOk) return result;
  if (record != nullptr) record[kStatusShiftState] = ShiftState(session_.Reply());

  if ((flags & kStatusWantDrawerCash) == 0) return result;
  result = session_.Execute(session_.BeginCommand(Cmd::kDrawerCash));
  if (result == Res::kOk && record != nullptr) {
    PutLittleEndian(record, kStatusDrawerCash, session_.Reply().ReplyInt40(0));
  }
  return result;
}

void TDevice::CopyLastError(void* record) const {
  if (record == nullptr) return;
  PutLittleEndian(record, kLastErrorCode, LastError().Code());
  LastError().Text().WriteTo(static_cast<uint8_t*>(record) + kLastErrorText);
}

}  // namespace kovra
