#include "support/DeviceHarness.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace kovra::test {

TTempDir::TTempDir() {
  // Test programs run in parallel: every process must pick names of its own.
  static std::mt19937_64 rng{
      std::random_device{}() ^
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (;;) {
    std::filesystem::path p = base / ("kovra-test-" + std::to_string(rng()));
    std::error_code ec;
    if (std::filesystem::create_directory(p, ec) && !ec) {
      path_ = p.string();
      break;
    }
  }
}

TTempDir::~TTempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  return std::filesystem::exists(path);
}

std::string Hex(const uint8_t* bytes, size_t count) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
    out += buf;
  }
  return out;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  return Hex(bytes.data(), bytes.size());
}

std::vector<uint8_t> StatusReplyBody(uint8_t status, uint8_t state, uint16_t mode,
                                     const std::string& serial) {
  std::vector<uint8_t> body{
      0x41, 0x00, status, 0x00, state, static_cast<uint8_t>(mode), static_cast<uint8_t>(mode >> 8)};
  for (size_t i = 0; i < 19; ++i) body.push_back(i < serial.size() ? serial[i] : ' ');
  return body;
}

void DeviceTest::SetUp() {
  TDeviceEnvironment& env = DeviceEnvironment();
  env.clock = &clock;
  env.libraryPath = dir.Path() + "/KOVRAT5.so";
  nextPort = std::make_unique<TScriptedPort>(clock);
  env.openPort = [this](const std::string&) -> std::unique_ptr<TSerialPort> {
    port = nextPort.get();
    return std::move(nextPort);
  };
}

void DeviceTest::TearDown() {
  device.reset();
  ResetDeviceEnvironment();
}

TDevice& DeviceTest::OpenDevice(int32_t number, int32_t logLevel) {
  device = std::make_unique<TDevice>(number);
  device->LogLevel = logLevel;
  port = nextPort.get();
  device->Port = std::move(nextPort);
  device->PortHandle = TDevice::PortState::Open;
  return *device;
}

std::string DeviceTest::Log() {
  device->FlushLog();
  return ReadFile(device->LogFileName);
}

std::vector<std::string> DeviceTest::Frames() const {
  std::vector<std::string> out;
  if (port)
    for (const auto& f : port->written) out.push_back(Hex(f));
  return out;
}

}  // namespace kovra::test
