// The link, the session or a whole device instance wired to a scripted port and a test
// clock, their logs in a private folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Boundary.h"
#include "device/TDevice.h"
#include "device/TDeviceList.h"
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

// The parts of a device instance the link and the documents need, built directly: a log of
// its own, the link on the scripted port and the session with the real message table.
class TSessionRig {
 public:
  TSessionRig(TClock& clock, const std::string& logPath, int32_t logLevel,
              std::unique_ptr<TSerialPort> port);
  TMsgList messages;
  TLog log;
  TLink link;
  TSession session;
};

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A session on the scripted port, logging to "KOVRAT5(number).LOG" (Init skipped); the
  // previous one goes.
  TSession& OpenSession(int32_t number = 1, int32_t logLevel = 2);
  TSession& session() { return rig->session; }
  TLog& log() { return rig->log; }
  TLink& link() { return rig->link; }
  // Runs a document operation as the exports do, inside the boundary.
  template <class Operation>
  int32_t Guard(Operation&& operation) {
    TSession* s = &rig->session;
    return Guarded(s, kOperationFailure, operation);
  }
  // The text log as it is on disk after a flush.
  std::string Log();
  // The frames written to the port, as hex.
  std::vector<std::string> Frames() const;

  // An instance through UFRInit, its port the scripted one; the instances made this way end
  // with the test.
  int32_t InitDevice(int32_t number, const std::string& parameters,
                     TDialogCallback callback = nullptr);
  TDevice& Device(int32_t number);
  // The answers of a printer's start-up with nothing left open: two status replies, date and
  // time.
  void AnswerStartup(const std::string& serial = "KV00000000000000042");

  TTempDir dir;
  TTestClock clock;
  TScriptedPort* port = nullptr;  // owned by the link
  std::unique_ptr<TSessionRig> rig;
  TLog* currentLog = nullptr;  // what Log() reads: the last session's or instance's
  // What the next opening of a port hands out; null makes the open fail.
  std::unique_ptr<TScriptedPort> nextPort;
  int opens = 0;  // ports the instances asked for

 private:
  std::vector<int32_t> devices_;
};

}  // namespace kovra::test
