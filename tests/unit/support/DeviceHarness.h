// A device instance wired to a scripted port and a test clock, its logs in a private folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/TDevice.h"
#include "support/ScriptedPort.h"

namespace kovra::test {

// A fresh folder under the system's temporary folder, removed with its files at the end.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
std::string Hex(const std::vector<uint8_t>& bytes);
std::string Hex(const uint8_t* bytes, size_t count);

// The reply body of a status request: echo 0, status, error, state, ModeWord, 19-byte serial.
std::vector<uint8_t> StatusReplyBody(uint8_t status = 0, uint8_t state = 0x30,
                                     uint16_t mode = 0x4000,
                                     const std::string& serial = "KV00000000000000042");

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A device with the scripted port already open (Init skipped).
  TDevice& OpenDevice(int32_t number = 1, int32_t logLevel = 2);
  // The text log as it is on disk after a flush.
  std::string Log();
  // The frames the device wrote, as hex.
  std::vector<std::string> Frames() const;

  TTempDir dir;
  TTestClock clock;
  TScriptedPort* port = nullptr;  // owned by the device
  std::unique_ptr<TDevice> device;
  // What Init's port opener hands out; null makes the open fail.
  std::unique_ptr<TScriptedPort> nextPort;
};

}  // namespace kovra::test
