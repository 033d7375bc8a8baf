#include "device/Environment.h"

namespace kovra {

namespace {
TDeviceEnvironment SystemEnvironment() {
  TDeviceEnvironment env;
  env.openPort = &OpenSystemSerialPort;
  env.clock = &SystemClock();
  return env;
}
}  // namespace

TDeviceEnvironment& DeviceEnvironment() {
  static TDeviceEnvironment env = SystemEnvironment();
  return env;
}

void ResetDeviceEnvironment() {
  DeviceEnvironment() = SystemEnvironment();
}

}  // namespace kovra
