// The serial port on Windows: a COM device opened with CreateFileA, set up with a DCB and
// COMMTIMEOUTS, read one byte at a time.
#include <windows.h>

#include <cctype>
#include <vector>

#include "platform/port.h"
#include "platform/win32/SerialSettings.h"

namespace kovra {

std::string SerialDevicePath(const std::string& name) {
  bool bare = name.size() >= 4;
  for (size_t i = 0; bare && i < 3; ++i) {
    bare = std::toupper(static_cast<unsigned char>(name[i])) == "COM"[i];
  }
  for (size_t i = 3; bare && i < name.size(); ++i) {
    bare = std::isdigit(static_cast<unsigned char>(name[i])) != 0;
  }
  return bare ? "\\\\.\\" + name : name;
}

void SetPrinterLineSettings(DCB& dcb) {
  dcb.BaudRate = CBR_19200;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = 1;
  dcb.fParity = 0;
  dcb.fOutxCtsFlow = 0;
  dcb.fOutxDsrFlow = 0;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = 0;
  dcb.fTXContinueOnXoff = 0;
  dcb.fOutX = 0;
  dcb.fInX = 0;
  dcb.fErrorChar = 0;
  dcb.fNull = 0;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  dcb.fAbortOnError = 0;
  dcb.fDummy2 = 0;
}

bool ErrorMeansPortGone(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:  // what most USB serial drivers give after a removal
    case ERROR_BAD_COMMAND:    // the device no longer knows the request
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_GEN_FAILURE:        // the device does not function
    case ERROR_NOT_READY:          // no device behind the port (Wine: its pty has closed)
    case ERROR_OPERATION_ABORTED:  // requests cut off with the device: fAbortOnError is off
    case ERROR_INVALID_HANDLE: return true;
    default: return false;
  }
}

namespace {

class TWin32SerialPort final : public TSerialPort {
 public:
  static constexpr size_t kMaxWaiting = 65536;

  explicit TWin32SerialPort(HANDLE handle) : handle_(handle) {}
  ~TWin32SerialPort() override { CloseHandle(handle_); }
  TWin32SerialPort(const TWin32SerialPort&) = delete;
  TWin32SerialPort& operator=(const TWin32SerialPort&) = delete;

  void ApplyLineSettings() override {
    static_assert(sizeof(DCB) == 28, "the DCB the printer settings are written for");
    DCB dcb;
    ZeroMemory(&dcb, sizeof(dcb));
    dcb.DCBlength = sizeof(dcb);
    GetCommState(handle_, &dcb);
    SetPrinterLineSettings(dcb);
    SetCommState(handle_, &dcb);
  }

  void ApplyTimeouts(const TTimeouts& t) override {
    COMMTIMEOUTS ct;
    ct.ReadIntervalTimeout = t.readInterval;
    ct.ReadTotalTimeoutMultiplier = t.readTotalPerByte;
    ct.ReadTotalTimeoutConstant = t.readTotalConstant;
    ct.WriteTotalTimeoutMultiplier = t.writeTotalPerByte;
    ct.WriteTotalTimeoutConstant = t.writeTotalConstant;
    SetCommTimeouts(handle_, &ct);
    // What a one-byte read may take before it gives up.
    readTimeoutMs_ = t.readTotalConstant + t.readTotalPerByte;
  }

  bool ReadByte(uint8_t& byte) override {
    DWORD start = GetTickCount();
    uint8_t b = 0;
    DWORD got = 0;
    if (ReadFile(handle_, &b, 1, &got, nullptr)) {
      if (got > 0) {
        byte = b;
        return true;
      }
    } else {
      NoteFailure();
    }
    // A vanished device fails at once; wait out the rest of the time-out so that the link's
    // retries keep their pace instead of spinning.
    DWORD elapsed = GetTickCount() - start;
    if (elapsed < readTimeoutMs_) ::Sleep(readTimeoutMs_ - elapsed);
    return false;
  }

  void TakeWaiting(std::vector<uint8_t>& out) override {
    // Only what the driver already holds: a read of no more than that returns at once.
    while (out.size() < kMaxWaiting) {
      DWORD errors = 0;
      COMSTAT stat;
      ZeroMemory(&stat, sizeof stat);
      if (!ClearCommError(handle_, &errors, &stat)) return NoteFailure();
      if (stat.cbInQue == 0) return;
      uint8_t buffer[256];
      const DWORD want = stat.cbInQue < sizeof buffer ? stat.cbInQue : sizeof buffer;
      DWORD got = 0;
      if (!ReadFile(handle_, buffer, want, &got, nullptr)) return NoteFailure();
      if (got == 0) return;
      out.insert(out.end(), buffer, buffer + got);
    }
  }

  void Write(const uint8_t* data, size_t count) override {
    DWORD written = 0;
    if (!WriteFile(handle_, data, static_cast<DWORD>(count), &written, nullptr)) NoteFailure();
  }

  bool Gone() const override { return gone_; }

 private:
  void NoteFailure() {
    if (ErrorMeansPortGone(GetLastError())) gone_ = true;
  }

  HANDLE handle_;
  bool gone_ = false;
  DWORD readTimeoutMs_ = 0;
};

}  // namespace

std::unique_ptr<TSerialPort> OpenSystemSerialPort(const std::string& name) {
  HANDLE h = CreateFileA(SerialDevicePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  // Only a character device is a serial port: frames written into a file named by mistake
  // would overwrite it, and its reads would never answer.
  if (GetFileType(h) != FILE_TYPE_CHAR) {
    CloseHandle(h);
    return nullptr;
  }
  return std::make_unique<TWin32SerialPort>(h);
}

}  // namespace kovra
