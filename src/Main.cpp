// The exports. Each finds its instance in the registry and runs its operation inside the one
// boundary (Boundary.h), so that nothing thrown inside gets out to the host.
#include <cstring>
#include <string>
#include <type_traits>

#include "Boundary.h"
#include "UFRTypes.h"
#include "device/TDeviceList.h"
#include "text/ShortString.h"

using namespace kovra;

namespace {

// An operation of the instance of the number, its last error cleared first; 5 without one.
template <class Operation>
int32_t WithDevice(int32_t number, Operation&& operation) {
  TDevice* device = FindDevice(number);
  if (!device) return Res::kNoDevice;
  device->ClearLastError();
  TSession* session = &device->Session();
  return Guarded(session, kOperationFailure, [&] { return operation(*device); });
}

TSession* const kNoSession = nullptr;

}  // namespace

// The definitions below must match the header's declarations; a mismatch does not compile.
static_assert(std::is_same_v<TDialogCallback, KOVRAT5_DIALOG>,
              "the driver calls the dialog function the header declares");

extern "C" {

int32_t KOVRA_STDCALL UFRMaxProtocolSupported() {
  return 1;
}

int32_t KOVRA_STDCALL UFRInit(int32_t number, const char* parameters, KOVRAT5_DIALOG dialogCallback,
                              int32_t /*unused*/) {
  TSession* session = nullptr;
  // Unreadable parameters give 302; once they are read, a failure is the operation's.
  TFailure failure = kParameterFailure;
  return Guarded(session, failure, [&] {
    TDevice& device = DeviceList().Replace(number);
    session = &device.Session();
    device.ReadParameters(parameters, dialogCallback);
    failure = kOperationFailure;
    return device.Start();
  });
}

void KOVRA_STDCALL UFRDone(int32_t number) {
  Guarded(kNoSession, kOperationFailure, [&] {
    DeviceList().Remove(number);
    return Res::kOk;
  });
}

int32_t KOVRA_STDCALL UFRGetOptions(int32_t number, void* options, uint8_t* driverName,
                                    int32_t driverNameMax, uint8_t* version, int32_t versionMax,
                                    uint8_t* portName, int32_t portNameMax) {
  return WithDevice(number, [&](TDevice& device) {
    return device.GetOptions(options, driverName, driverNameMax, version, versionMax, portName,
                             portNameMax);
  });
}

int32_t KOVRA_STDCALL UFRGetStatus(int32_t number, void* status, uint32_t flags) {
  return WithDevice(number, [&](TDevice& device) { return device.GetStatus(status, flags); });
}

int32_t KOVRA_STDCALL UFRUnfiscalPrint(int32_t number, const char* text, int32_t /*unused*/) {
  return WithDevice(number, [&](TDevice& device) { return device.UnfiscalPrint(text); });
}

int32_t KOVRA_STDCALL UFRFiscalDocument(int32_t number, const char* text, int32_t /*unused*/,
                                        int32_t* result) {
  return WithDevice(number, [&](TDevice& device) { return device.FiscalDocument(text, result); });
}

int32_t KOVRA_STDCALL UFRCustomerDisplay(int32_t number, const char* text, int32_t /*unused*/) {
  return WithDevice(number, [&](TDevice& device) { return device.CustomerDisplay(text); });
}

void KOVRA_STDCALL UFRGetLastLogicError(int32_t number, void* record) {
  if (!record) return;
  Guarded(kNoSession, kOperationFailure, [&] {
    if (const TDevice* device = FindDevice(number)) {
      device->CopyLastError(record);
      return Res::kOk;
    }
    auto* bytes = static_cast<uint8_t*>(record);
    const int32_t code = -1;
    std::memcpy(bytes + kLastErrorCode, &code, 4);
    ShortString("Device Number not found: " + std::to_string(number))
        .WriteTo(bytes + kLastErrorText);
    return Res::kOk;
  });
}

}  // extern "C"
