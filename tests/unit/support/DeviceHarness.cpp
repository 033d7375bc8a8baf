/*
 * Builds the surroundings a device test runs in: a private folder, a scripted port and the logs to
 * inspect. SetUp points the device list's environment at the test clock, the folder and nextPort,
 * so an instance made by UFRInit opens the scripted port, while OpenSession bypasses the list and
 * wires a rig by hand. Either way nextPort is moved away and port keeps a raw pointer for reading
 * what was written. currentLog is a raw pointer too, and TearDown clears it before the logs'
 * owners go.
 */
#include "support/DeviceHarness.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "UFRTypes.h"
#include "platform/module.h"

namespace kovra::test {

TTempDir::TTempDir() {
  // Test programs run in parallel: every process must pick names of its own.
  static std::mt19937_64 rng{
      std::random_device{}() ^
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  // An existing name makes create_directory return false without an error, so a collision just
  // draws another number.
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
  // The error_code overload reports a failed removal instead of throwing, which a destructor must
  // not do.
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
  // Room for the widest piece: a space, two digits and the terminator.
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
  // The mode goes low byte first, so 0x4000 becomes 00 40. The serial is cut or padded with blanks
  // to exactly 19 bytes.
  std::vector<uint8_t> body{
      0x41, 0x00, status, 0x00, state, static_cast<uint8_t>(mode), static_cast<uint8_t>(mode >> 8)};
  for (size_t i = 0; i < 19; ++i) body.push_back(i < serial.size() ? serial[i] : ' ');
  return body;
}

namespace {
std::unique_ptr<TSerialPort> Owned(std::unique_ptr<TScriptedPort> port) {
  return port;
}
}  // namespace

TSessionRig::TSessionRig(TClock& clock, const std::string& logPath, int32_t logLevel,
                         std::unique_ptr<TSerialPort> port)
    : log(clock, logPath), link(clock, log), session(link, log, messages) {
  messages.LoadFromText(MessageResource());
  messages.Prepare();
  log.SetLevel(logLevel);
  link.Attach(std::move(port));
}

void DeviceTest::SetUp() {
  opens = 0;
  TDeviceEnvironment& env = DeviceList().Environment();
  env.clock = &clock;
  env.libraryPath = dir.Path() + "/KOVRAT5.so";
  nextPort = std::make_unique<TScriptedPort>(clock);
  // Hands the port over once: the move leaves nextPort null, so a second open gets null unless the
  // test supplies another port, yet opens still counts it.
  env.openPort = [this](const std::string&) -> std::unique_ptr<TSerialPort> {
    ++opens;
    port = nextPort.get();
    return Owned(std::move(nextPort));
  };
}

void DeviceTest::TearDown() {
  // The instances must end while the environment they were opened with is still in place, because
  // its openPort refers to this fixture.
  currentLog = nullptr;
  rig.reset();
  for (int32_t n : devices_) UFRDone(n);
  devices_.clear();
  DeviceList().ResetEnvironment();
}

TSession& DeviceTest::OpenSession(int32_t number, int32_t logLevel) {
  rig.reset();
  if (!nextPort) nextPort = std::make_unique<TScriptedPort>(clock);
  port = nextPort.get();
  rig = std::make_unique<TSessionRig>(clock,
                                      dir.Path() + "/KOVRAT5(" + std::to_string(number) + ").LOG",
                                      logLevel, Owned(std::move(nextPort)));
  currentLog = &rig->log;
  return rig->session;
}

std::string DeviceTest::Log() {
  currentLog->FlushLog();
  return ReadFile(currentLog->TextPath());
}

std::vector<std::string> DeviceTest::Frames() const {
  std::vector<std::string> out;
  if (port)
    for (const auto& f : port->written) out.push_back(Hex(f));
  return out;
}

int32_t DeviceTest::InitDevice(int32_t number, const std::string& parameters,
                               TDialogCallback callback) {
  // Noted before the call, so TearDown finishes the number even when UFRInit fails.
  devices_.push_back(number);
  const int32_t result = UFRInit(number, parameters.c_str(), callback, 0);
  if (TDevice* device = FindDevice(number)) currentLog = &device->Log();
  return result;
}

TDevice& DeviceTest::Device(int32_t number) {
  TDevice* device = FindDevice(number);
  EXPECT_NE(device, nullptr) << "no instance " << number;
  return *device;
}

// Must run before InitDevice, since answers are used up in order, one per frame written.
void DeviceTest::AnswerStartup(const std::string& serial) {
  if (!nextPort) nextPort = std::make_unique<TScriptedPort>(clock);
  auto reply = [](std::vector<uint8_t> body) { return Bytes({0x06}) + Bytes(ReplyFrame(body)); };
  for (int i = 0; i < 2; ++i)
    nextPort->answers.push_back(reply(StatusReplyBody(0, 0x30, 0x4000, serial)));
  nextPort->answers.push_back(reply({0x41, 1, 0, 0, 0x30, 0x19, 0x12, 0x26}));
  nextPort->answers.push_back(reply({0x41, 3, 0, 0, 0x30, 0x10, 0x20, 0x30}));
}

}  // namespace kovra::test
