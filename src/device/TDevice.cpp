// Construction, the parameters, the port and the end of an instance; the exports' document
// operations handed to the documents with this instance's session.
#include "device/TDevice.h"

#include "documents/Documents.h"
#include "platform/module.h"
#include "xml/SimpleXml.h"

namespace kovra {

namespace {

constexpr int32_t kDefaultLogLevel = 2;

// An empty library path in the environment means the path LibraryPath() reports; a path given
// there wins.
std::string LogPath(const TDeviceEnvironment& env, int32_t number) {
  return LogPathFor(env.libraryPath.empty() ? LibraryPath() : env.libraryPath, number);
}

// Fills only the clock and port opener the caller left unset. It has to run before the log and the
// link are built, since both are given the dereferenced clock.
TDeviceEnvironment Completed(TDeviceEnvironment env) {
  if (!env.clock) env.clock = &SystemClock();
  if (!env.openPort) env.openPort = &OpenSystemSerialPort;
  return env;
}

TMsgList LoadMessages() {
  TMsgList messages;
  messages.LoadFromText(MessageResource());
  messages.Prepare();
  return messages;
}

// A missing parameter gives def here, and the same def is handed to AttrInt as the fallback for
// its IntegerValue.
int32_t IntParameter(const TXmlNode& root, const char* name, int32_t def) {
  const TXmlNode p = root.FindParameter("Name", name);
  return p ? p.AttrInt("IntegerValue", def) : def;
}

}  // namespace

// Members are built in the order the class declares them, and later ones use earlier ones: the log
// takes the completed environment_, the link takes the log, and the session takes the link, log
// and messages. Moving a declaration in the header could hand out a member that isn't built yet.
TDevice::TDevice(int32_t number, const TDeviceEnvironment& environment)
    : number_(number),
      environment_(Completed(environment)),
      messages_(LoadMessages()),
      log_(*environment_.clock, LogPath(environment_, number)),
      link_(*environment_.clock, log_),
      session_(link_, log_, messages_) {}

void TDevice::ReadParameters(const char* parameters, TDialogCallback callback) {
  dialogCallback_ = callback;
  TXmlDocument doc;
  doc.Load(parameters);
  const TXmlNode root = doc.NeedRoot();
  parameters_.logLevel = IntParameter(root, "LogLevel", kDefaultLogLevel);
  // Set before the banner, so that the lines below are already logged under the host's level.
  log_.SetLevel(parameters_.logLevel);
  log_.LogLine(1, "");
  log_.LogLine(1, "========================================");
  log_.LogStamped(1, "Start");
  log_.LogLine(1, "KOVRA-T5 1.01");
  log_.LogLine(1, "Number = " + std::to_string(number_));
  log_.LogLine(1, "LogLevel = " + std::to_string(parameters_.logLevel));
  const TXmlNode port = root.FindParameter("Name", "Port");
  // Port is the one parameter that must be there. The throw comes after the banner, with the level
  // and callback already stored.
  if (!port) throw TXmlError("Parameter not found: \"Port\"");
  parameters_.portName = port.AttrText("StringValue", "Undefined");
  log_.LogLine(1, "Port = " + parameters_.portName);
  parameters_.passwords.report = IntParameter(root, "PswReport", 0);
  parameters_.passwords.cashier0 = IntParameter(root, "PswCashier0", 0);
  session_.SetPasswords(parameters_.passwords);
}

// Startup runs only on an open port and has no result of its own, so an open port gives kOk here
// once start-up has finished.
TResult TDevice::Start() {
  const TResult opened = OpenPort();
  if (opened == Res::kOk) Startup();
  return opened;
}

TResult TDevice::OpenPort() {
  if (!link_.Open(parameters_.portName, environment_.openPort)) {
    return Fail(Res::kPortNotOpened, "Can not open \"" + parameters_.portName + "\"");
  }
  return Res::kOk;
}

void TDevice::Stop() {
  log_.LogLine(1, "");
  log_.LogStamped(1, "Stop");
  link_.Detach();
  log_.FlushLog();
}

TResult TDevice::FiscalDocument(const char* text, int32_t* result) {
  // The printing functions share names with these members in two cases below; there the kovra::
  // prefix is needed, because the plain name would find the member and hide the free function.
  return PrintFiscalDocument(session_, text, result);
}

TResult TDevice::UnfiscalPrint(const char* text) {
  return kovra::UnfiscalPrint(session_, text);
}

TResult TDevice::CustomerDisplay(const char* text) {
  return kovra::CustomerDisplay(session_, text);
}

}  // namespace kovra
