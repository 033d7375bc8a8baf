// Construction, destruction and the parameter half of Init.
#include <exception>

#include "device/TDevice.h"
#include "platform/module.h"
#include "text/Common.h"
#include "xml/SimpleXml.h"

namespace kovra {

namespace {
// The path without the extension of its file name.
std::string BasePath(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  // A dot counts only after the last slash: "C:\POS.1\KOVRAT5" comes back whole, while
  // "C:\POS.1\KOVRAT5.DLL" loses ".DLL".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    return path.substr(0, dot);
  }
  return path;
}
}  // namespace

TDevice::TDevice(int32_t number) : Number(number) {
  const TDeviceEnvironment& env = DeviceEnvironment();
  // The clock is borrowed, not owned: env.clock has to outlive the device, since even the
  // destructor stamps a log line with it.
  clock_ = env.clock ? env.clock : &SystemClock();
  openPort_ = env.openPort ? env.openPort : &OpenSystemSerialPort;
  const std::string base = BasePath(env.libraryPath.empty() ? LibraryPath() : env.libraryPath);
  // With base "C:\POS\KOVRAT5" and Number 1 the two logs are "C:\POS\KOVRAT5(1).LOG" and
  // "C:\POS\KOVRAT5(1)XML.LOG".
  LogFileName = base + "(" + std::to_string(Number) + ")" + ".LOG";
  XmlLogFileName = BasePath(LogFileName) + "XML.LOG";
  LogPrefix = std::string_view("\xEF\xBB\xBF", 3);
  Messages.LoadFromText(MessageResource());
  Messages.Prepare();
}

TDevice::~TDevice() {
  LogLine(1, "");
  LogStamped(1, "Stop");
  Port.reset();
  FlushLog();
}

// Hands the code back so that callers can return it directly. The line goes out at level 0, which
// makes LogLine flush and close the log at once.
int32_t TDevice::Fail(int32_t code, std::string_view message) {
  LastErrorCode = code;
  LastErrorText = message;
  LogStamped(0, CodePageToUtf8(LastErrorText.View(), 0));
  return code;
}

int32_t TDevice::Init(const char* parameters, TDialogCallback callback) {
  DialogCallback = callback;
  try {
    TXmlDocument doc;
    doc.Load(parameters);
    const TXmlNode root = doc.NeedRoot();
    const TXmlNode logLevel = root.FindParameter("Name", "LogLevel");
    // Set before the first LogLine, whose filter reads it. If Load or NeedRoot throws, the earlier
    // level stays in force for the line Fail writes.
    LogLevel = logLevel ? logLevel.AttrInt("IntegerValue", 2) : 2;
    LogLine(1, "");
    LogLine(1, "========================================");
    LogStamped(1, "Start");
    LogLine(1, "KOVRA-T5 1.01");
    LogLine(1, "Number = " + std::to_string(Number));
    LogLine(1, "LogLevel = " + std::to_string(LogLevel));
    const TXmlNode port = root.FindParameter("Name", "Port");
    // The only mandatory parameter: the handler below turns this into kBadParameters before any
    // port is opened. An absent password just leaves its field as it was.
    if (!port) throw TXmlError("Parameter not found: \"Port\"");
    PortName = port.AttrText("StringValue", "Undefined");
    LogLine(1, "Port = " + PortName);
    if (const TXmlNode p = root.FindParameter("Name", "PswReport")) {
      PswReport = p.AttrInt("IntegerValue", 0);
    }
    if (const TXmlNode p = root.FindParameter("Name", "PswCashier0")) {
      PswCashier0 = p.AttrInt("IntegerValue", 0);
    }
  } catch (const std::exception& e) {
    return Fail(Res::kBadParameters, e.what());
  } catch (...) {
    return Fail(Res::kBadParameters, "Unreadable parameters");
  }

  Port = openPort_(PortName);
  if (!Port) {
    PortHandle = PortState::Invalid;
    return Fail(Res::kPortNotOpened, "Can not open \"" + PortName + "\"");
  }
  PortHandle = PortState::Open;
  Port->ApplyLineSettings();
  Timeouts = TTimeouts{50, 10, 900, 10, 500};
  Port->ApplyTimeouts(Timeouts);

  Startup();
  // Reached whenever the port opened; what Startup meets does not change the result, short of an
  // exception.
  return Res::kOk;
}

}  // namespace kovra
