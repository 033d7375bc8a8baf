// The registry of device instances by number, owning them, and the environment that the
// exports build new instances with (the system's, unless a test put its own in place).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "device/Environment.h"
#include "device/TDevice.h"

namespace kovra {

class TDeviceList {
 public:
  TDeviceList();

  TDevice* Find(int32_t number) const;
  // A new instance for the number; the one it had before ends (Stop) and goes.
  TDevice& Replace(int32_t number);
  // The instance of the number ends and goes; nothing happens for an unknown number.
  void Remove(int32_t number);

  TDeviceEnvironment& Environment() { return environment_; }
  void ResetEnvironment() { environment_ = SystemEnvironment(); }

 private:
  std::unique_ptr<TDevice> Take(int32_t number);

  // A host may drive different numbers from different threads (one thread per number): the
  // list is shared, so finding, adding and removing take turns. An instance itself is used
  // and ended only by its own number's thread.
  mutable std::mutex lock_;
  std::vector<std::unique_ptr<TDevice>> devices_;
  TDeviceEnvironment environment_;
};

// The process's registry, the one the exports use.
TDeviceList& DeviceList();

inline TDevice* FindDevice(int32_t number) {
  return DeviceList().Find(number);
}

}  // namespace kovra
