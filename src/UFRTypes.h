// The host interface: the nine exports and the records the host reads. The public header
// declares the exports and lays the records out; the driver takes its constants from there.
#pragma once

#include <cstdint>

#include "kovrat5.h"

namespace kovra {

// Options record: the 64-bit option flags.
constexpr uint32_t kOptionFlagsLow = KOVRAT5_OPTION_FLAGS_LOW_VALUE;
constexpr uint32_t kOptionFlagsHigh = KOVRAT5_OPTION_FLAGS_HIGH_VALUE;
constexpr char kDriverName[] = KOVRAT5_DRIVER_NAME;
constexpr char kDriverVersion[] = KOVRAT5_VERSION;

// Status record offsets.
constexpr int kStatusShiftState = KOVRAT5_STATUS_SHIFT;
constexpr int kStatusSerialNumber = KOVRAT5_STATUS_SERIAL;
constexpr int kStatusSerialMax = KOVRAT5_STATUS_SERIAL_MAX;
constexpr int kStatusDrawerCash = KOVRAT5_STATUS_DRAWER_CASH;
constexpr uint32_t kStatusWantDrawerCash = KOVRAT5_STATUS_FLAG_DRAWER_CASH;

// Last-error record offsets.
constexpr int kLastErrorCode = KOVRAT5_LAST_ERROR_CODE;
constexpr int kLastErrorText = KOVRAT5_LAST_ERROR_TEXT;

}  // namespace kovra
