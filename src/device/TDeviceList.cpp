/*
 * Looks up, adds and ends device instances, with one mutex guarding the vector that owns them.
 * Take moves an instance out under the lock, so Stop and the destructor run after the lock is
 * released.
 */
#include "device/TDeviceList.h"

#include <algorithm>

namespace kovra {

TDeviceList::TDeviceList() : environment_(SystemEnvironment()) {}

TDevice* TDeviceList::Find(int32_t number) const {
  const std::lock_guard<std::mutex> hold(lock_);
  for (const auto& device : devices_) {
    if (device->Number() == number) return device.get();
  }
  return nullptr;
}

std::unique_ptr<TDevice> TDeviceList::Take(int32_t number) {
  const std::lock_guard<std::mutex> hold(lock_);
  auto it = std::find_if(devices_.begin(), devices_.end(),
                         [&](const auto& device) { return device->Number() == number; });
  if (it == devices_.end()) return nullptr;
  std::unique_ptr<TDevice> device = std::move(*it);
  devices_.erase(it);
  return device;
}

TDevice& TDeviceList::Replace(int32_t number) {
  // Remove comes before the lock below because Take locks the same mutex, which is not recursive.
  Remove(number);
  auto device = std::make_unique<TDevice>(number, environment_);
  // Refers to the instance itself, not to its pointer, so it stays valid when the pointer moves
  // into the vector and when the vector grows.
  TDevice& added = *device;
  const std::lock_guard<std::mutex> hold(lock_);
  devices_.push_back(std::move(device));
  return added;
}

void TDeviceList::Remove(int32_t number) {
  if (std::unique_ptr<TDevice> gone = Take(number)) gone->Stop();
}

TDeviceList& DeviceList() {
  // Never destroyed: instances a host did not end stay as they are while the process exits.
  static TDeviceList* list = new TDeviceList;
  return *list;
}

}  // namespace kovra
