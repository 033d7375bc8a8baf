/*
 * Wires in the system's port and clock; libraryPath stays empty.
 */
#include "device/Environment.h"

namespace kovra {

TDeviceEnvironment SystemEnvironment() {
  TDeviceEnvironment env;
  env.openPort = &OpenSystemSerialPort;
  env.clock = &SystemClock();
  return env;
}

}  // namespace kovra
