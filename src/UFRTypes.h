// The host interface: the nine exports and the records the host reads.
#pragma once

#include <cstdint>

#include "platform/callconv.h"

namespace kovra {

// Options record: the 64-bit option flags.
constexpr uint32_t kOptionFlagsLow = 0x122820FF;
constexpr uint32_t kOptionFlagsHigh = 0;
constexpr char kDriverName[] = "KOVRA-T5";
constexpr char kDriverVersion[] = "1.01";

// Status record offsets.
constexpr int kStatusShiftState = 12;
constexpr int kStatusSerialNumber = 13;
constexpr int kStatusSerialMax = 35;
constexpr int kStatusDrawerCash = 67;
constexpr uint32_t kStatusWantDrawerCash = 0x8000;

// Last-error record offsets.
constexpr int kLastErrorCode = 4;
constexpr int kLastErrorText = 8;

}  // namespace kovra

extern "C" {
KOVRA_EXPORT int32_t KOVRA_STDCALL UFRMaxProtocolSupported();
KOVRA_EXPORT int32_t KOVRA_STDCALL UFRInit(int32_t number, const char* parameters,
                                           void* dialogCallback, int32_t unused);
KOVRA_EXPORT void KOVRA_STDCALL UFRDone(int32_t number);
KOVRA_EXPORT int32_t KOVRA_STDCALL UFRGetOptions(int32_t number, void* options, uint8_t* driverName,
                                                 int32_t driverNameMax, uint8_t* version,
                                                 int32_t versionMax, uint8_t* portName,
                                                 int32_t portNameMax);
KOVRA_EXPORT int32_t KOVRA_STDCALL UFRGetStatus(int32_t number, void* status, uint32_t flags);
KOVRA_EXPORT int32_t KOVRA_STDCALL UFRUnfiscalPrint(int32_t number, const char* text,
                                                    int32_t unused);
KOVRA_EXPORT int32_t KOVRA_STDCALL UFRFiscalDocument(int32_t number, const char* text,
                                                     int32_t unused, int32_t* result);
KOVRA_EXPORT int32_t KOVRA_STDCALL UFRCustomerDisplay(int32_t number, const char* text,
                                                      int32_t unused);
KOVRA_EXPORT void KOVRA_STDCALL UFRGetLastLogicError(int32_t number, void* record);
}
