// Where a device instance gets its port, its clock and its own path from. The driver uses
// the operating system's; tests, benchmarks and fuzzers put in-memory ones in their place.
// Not part of the host interface.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/port.h"

namespace kovra {

struct TDeviceEnvironment {
  // Null when the port cannot be opened.
  std::function<std::unique_ptr<TSerialPort>(const std::string& name)> openPort;
  TClock* clock = nullptr;
  // Empty: the library's own path as the operating system reports it.
  std::string libraryPath;
};

// The system's port, clock and path.
TDeviceEnvironment SystemEnvironment();

}  // namespace kovra
