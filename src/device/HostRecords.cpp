// The records the host reads: options, status and the last error. They live in the host's
// memory, unaligned; only the bytes named here are written, little-endian.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "UFRTypes.h"
#include "device/DocumentSupport.h"
#include "device/TDevice.h"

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

}  // namespace

int32_t TDevice::GetOptions(void* options, uint8_t* driverName, int32_t driverNameMax,
                            uint8_t* version, int32_t versionMax, uint8_t* portName,
                            int32_t portNameMax) {
  return doc::Guarded(*this, [&]() -> int32_t {
    LogLine(1, "");
    LogStamped(1, "GetOptions()");
    PutShortString(driverName, kDriverName, LowByte(driverNameMax));
    PutShortString(version, kDriverVersion, LowByte(versionMax));
    PutShortString(portName, PortName, LowByte(portNameMax));
    if (options != nullptr) {
      PutLittleEndian(options, 0, kOptionFlagsLow);
      PutLittleEndian(options, 4, kOptionFlagsHigh);
    }
    return Res::kOk;
  });
}

int32_t TDevice::GetStatus(void* status, uint32_t flags) {
  return doc::Guarded(*this, [&]() -> int32_t {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(flags));
    LogLine(1, "");
    LogStamped(1, std::string("GetStatus( var Status,") + hex + " )");

    auto* record = static_cast<uint8_t*>(status);
    if (record != nullptr)
      PutShortString(record + kStatusSerialNumber, SerialNumber, kStatusSerialMax);

    SimpleCommand(Cmd::kStatus);
    int32_t result = Execute();
    if (result != Res::kOk) return result;
    const uint8_t shift = !ShiftOpen() ? 0 : ShiftExpired() ? 2 : 1;
    if (record != nullptr) record[kStatusShiftState] = shift;

    if ((flags & kStatusWantDrawerCash) == 0) return result;
    SimpleCommand(Cmd::kDrawerCash);
    result = Execute();
    if (result == Res::kOk && record != nullptr) {
      PutLittleEndian(record, kStatusDrawerCash, ReplyInt40(0));
    }
    return result;
  });
}

void TDevice::CopyLastError(void* record) const {
  if (record == nullptr) return;
  PutLittleEndian(record, kLastErrorCode, LastErrorCode);
  LastErrorText.WriteTo(static_cast<uint8_t*>(record) + kLastErrorText);
}

}  // namespace kovra
