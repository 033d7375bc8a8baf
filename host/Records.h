// The records the driver fills, read through the public header's layout (the header itself
// stays out of this one, so that code built with the driver's own declarations can use it).
#pragma once

#include <cstdint>
#include <string>

namespace host {

// What UFRGetLastLogicError reports for a device number.
struct TDriverError {
  int32_t code = 0;
  std::string messageUtf8;
};

// A last-error record (KOVRAT5_LAST_ERROR_SIZE bytes).
TDriverError ReadLastError(const void* record);
// The message of the record the driver hands to the dialog callback, in UTF-8.
std::string DialogMessage(const void* record);

}  // namespace host
