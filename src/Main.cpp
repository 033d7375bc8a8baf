// The exports and the registry of device instances by number. Every export is a boundary:
// nothing thrown inside gets out to the host.
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>

#include "UFRTypes.h"
#include "device/TDevice.h"
#include "text/ShortString.h"

namespace kovra {

namespace {

struct TDeviceNode {
  TDevice* device;
  TDeviceNode* next;
};

TDeviceNode* DeviceList = nullptr;
// A host may drive different device numbers from different threads (one thread per number):
// the list itself is shared, so finding, adding and removing take turns.
std::mutex DeviceListLock;

// A failure that escaped an operation: keep it as the last error, like any other.
int32_t Escaped(TDevice* device, const char* what) {
  if (device) {
    try {
      return device->Fail(Res::kBadDocument, what);
    } catch (...) {
      device->LastErrorCode = Res::kBadDocument;
    }
  }
  return Res::kBadDocument;
}

template <typename F>
int32_t Guarded(TDevice* device, F&& operation) {
  try {
    return operation();
  } catch (const std::exception& e) {
    return Escaped(device, e.what());
  } catch (...) {
    return Escaped(device, "Unexpected failure");
  }
}

}  // namespace

TDevice* FindDevice(int32_t number) {
  const std::lock_guard<std::mutex> hold(DeviceListLock);
  for (TDeviceNode* n = DeviceList; n; n = n->next) {
    if (n->device->Number == number) return n->device;
  }
  return nullptr;
}

void RegisterDevice(TDevice* device) {
  const std::lock_guard<std::mutex> hold(DeviceListLock);
  DeviceList = new TDeviceNode{device, DeviceList};
}

void UnregisterDevice(TDevice* device) {
  const std::lock_guard<std::mutex> hold(DeviceListLock);
  for (TDeviceNode** link = &DeviceList; *link; link = &(*link)->next) {
    if ((*link)->device == device) {
      TDeviceNode* gone = *link;
      *link = gone->next;
      delete gone;
      return;
    }
  }
}

void ClearLastError(TDevice* device) {
  device->ClearLastError();
}

}  // namespace kovra

using namespace kovra;

// The definitions below must match the header's declarations; a mismatch does not compile.
static_assert(std::is_same_v<TDialogCallback, KOVRAT5_DIALOG>,
              "the driver calls the dialog function the header declares");

extern "C" {

int32_t KOVRA_STDCALL UFRMaxProtocolSupported() {
  return 1;
}

int32_t KOVRA_STDCALL UFRInit(int32_t number, const char* parameters, KOVRAT5_DIALOG dialogCallback,
                              int32_t /*unused*/) {
  TDevice* device = nullptr;
  try {
    if (TDevice* old = FindDevice(number)) {
      UnregisterDevice(old);
      delete old;
    }
    device = new TDevice(number);
    RegisterDevice(device);
  } catch (...) {
    // Out of memory before the instance was registered: nothing to hold the error.
    delete device;
    return Res::kBadParameters;
  }
  return Guarded(device, [&] { return device->Init(parameters, dialogCallback); });
}

void KOVRA_STDCALL UFRDone(int32_t number) {
  if (TDevice* device = FindDevice(number)) {
    UnregisterDevice(device);
    try {
      delete device;
    } catch (...) {
    }
  }
}

int32_t KOVRA_STDCALL UFRGetOptions(int32_t number, void* options, uint8_t* driverName,
                                    int32_t driverNameMax, uint8_t* version, int32_t versionMax,
                                    uint8_t* portName, int32_t portNameMax) {
  TDevice* device = FindDevice(number);
  if (!device) return Res::kNoDevice;
  ClearLastError(device);
  return Guarded(device, [&] {
    return device->GetOptions(options, driverName, driverNameMax, version, versionMax, portName,
                              portNameMax);
  });
}

int32_t KOVRA_STDCALL UFRGetStatus(int32_t number, void* status, uint32_t flags) {
  TDevice* device = FindDevice(number);
  if (!device) return Res::kNoDevice;
  ClearLastError(device);
  return Guarded(device, [&] { return device->GetStatus(status, flags); });
}

int32_t KOVRA_STDCALL UFRUnfiscalPrint(int32_t number, const char* text, int32_t unused) {
  TDevice* device = FindDevice(number);
  if (!device) return Res::kNoDevice;
  ClearLastError(device);
  return Guarded(device, [&] { return device->UnfiscalPrint(text, unused); });
}

int32_t KOVRA_STDCALL UFRFiscalDocument(int32_t number, const char* text, int32_t unused,
                                        int32_t* result) {
  TDevice* device = FindDevice(number);
  if (!device) return Res::kNoDevice;
  ClearLastError(device);
  return Guarded(device, [&] { return device->PrintFiscalDocument(text, unused, result); });
}

int32_t KOVRA_STDCALL UFRCustomerDisplay(int32_t number, const char* text, int32_t unused) {
  TDevice* device = FindDevice(number);
  if (!device) return Res::kNoDevice;
  ClearLastError(device);
  return Guarded(device, [&] { return device->CustomerDisplay(text, unused); });
}

void KOVRA_STDCALL UFRGetLastLogicError(int32_t number, void* record) {
  if (!record) return;
  auto* bytes = static_cast<uint8_t*>(record);
  if (TDevice* device = FindDevice(number)) {
    device->CopyLastError(record);
    return;
  }
  const int32_t code = -1;
  std::memcpy(bytes + kLastErrorCode, &code, 4);
  ShortString("Device Number not found: " + std::to_string(number)).WriteTo(bytes + kLastErrorText);
}

}  // extern "C"
