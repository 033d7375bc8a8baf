/*
 * Drives the driver's exports for device 1 and hands back what a test needs to compare. The
 * constructor redirects the shared device environment to this object's clock, folder and port
 * factory, so the host must exist before Init. Each successful open makes a port onto the same
 * printer and notes it in `port`, from which the frame queries read. Dialogs return through a
 * file-level pointer, and the destructor undoes all of this, so hosts must live one after another,
 * not side by side.
 */
#include "support/MemoryHost.h"

#include <gtest/gtest.h>

#include <cstring>

#include "UFRTypes.h"
#include "device/TDeviceList.h"
#include "text/Common.h"

namespace kovra::reliability {

namespace {

// Set by the constructor, because the dialog callback is a static function and captures no object.
// A second live host would take over the first one's dialogs.
TMemoryHost* gHost = nullptr;

int32_t KOVRA_STDCALL Dialog(uintptr_t, int32_t, int32_t, int32_t, void* record) {
  if (!gHost) return 0;
  ++gHost->dialogs;
  gHost->dialogTexts.push_back(host::DialogMessage(record));
  // Runs after the count and the text are stored, so the hook can decide by them which dialog this
  // is.
  if (gHost->onDialog) gHost->onDialog();
  return 0;
}

}  // namespace

TMemoryHost::TMemoryHost(vp::TPrinterConfig config) : printer(std::move(config)) {
  TDeviceEnvironment& env = DeviceList().Environment();
  env.clock = &clock;
  env.libraryPath = dir.Path() + "/KOVRAT5.so";
  env.openPort = [this](const std::string&) -> std::unique_ptr<TSerialPort> {
    if (failOpen) return nullptr;
    auto p = std::make_unique<vp::TMemoryPort>(printer, clock);
    // A plain pointer is kept because ownership goes to the driver with the return. A later open
    // replaces it, so the frame queries see the newest port.
    port = p.get();
    return p;
  };
  gHost = this;
}

TMemoryHost::~TMemoryHost() {
  // Comes first, while the printer and clock that the port was built on still exist. The
  // environment is reset next, since its openPort captures `this` and its clock points into this
  // object.
  UFRDone(1);
  DeviceList().ResetEnvironment();
  gHost = nullptr;
}

std::string TMemoryHost::Params(int logLevel, const std::string& port) {
  return "<Parameters><Parameter Name=\"LogLevel\" IntegerValue=\"" + std::to_string(logLevel) +
         "\"/><Parameter Name=\"Port\" StringValue=\"" + port + "\"/></Parameters>";
}

int32_t TMemoryHost::Init(int logLevel) {
  return InitWith(Params(logLevel));
}

int32_t TMemoryHost::InitWith(const std::string& parameters) {
  return UFRInit(1, parameters.c_str(), &Dialog, 0);
}

int32_t TMemoryHost::Fiscal(const std::string& xml) {
  // Any start value but 0 would do: reading 0 afterwards proves that the export wrote it.
  int32_t hostResult = 77;
  const int32_t r = UFRFiscalDocument(1, xml.c_str(), 0, &hostResult);
  EXPECT_EQ(hostResult, 0) << "the host's result integer";
  return r;
}

int32_t TMemoryHost::Unfiscal(const std::string& xml) {
  return UFRUnfiscalPrint(1, xml.c_str(), 0);
}

int32_t TMemoryHost::Display(const std::string& xml) {
  return UFRCustomerDisplay(1, xml.c_str(), 0);
}

int32_t TMemoryHost::Status(uint32_t flags) {
  uint8_t record[96] = {};
  return UFRGetStatus(1, record, flags);
}

host::TDriverError TMemoryHost::LastError() const {
  uint8_t record[264] = {};
  UFRGetLastLogicError(1, record);
  return host::ReadLastError(record);
}

std::vector<std::string> TMemoryHost::Log() const {
  return LogLines(test::ReadFile(LogPath()));
}

std::vector<uint8_t> TMemoryHost::Commands() const {
  return port ? port->SentCommands() : std::vector<uint8_t>{};
}

std::vector<vp::TBytes> TMemoryHost::Frames() const {
  return port ? port->SentBodies() : std::vector<vp::TBytes>{};
}

void TMemoryHost::ClearWire() {
  if (port) port->ClearRecords();
}

bool TMemoryHost::Fault(const std::string& text) {
  std::string error;
  const bool ok = printer.AddFault(text, &error);
  EXPECT_TRUE(ok) << error;
  return ok;
}

std::string ReceiptXml(const std::vector<std::string>& items, int64_t pay, const std::string& type,
                       const std::string& cashier) {
  std::string xml = "<FiscalDocument DocType=\"" + type + "\">";
  if (!cashier.empty()) xml += "<Header><Operator Name=\"" + cashier + "\"/></Header>";
  xml += "<Receipt><Items>";
  int code = 1;
  for (const std::string& item : items) {
    // Splits at the first two colons: "Tea:1250:1000" gives a = 3 and b = 8, so name "Tea", price
    // 1250, quantity 1000. A name must hold no colon, and nothing is escaped for XML.
    const size_t a = item.find(':');
    const size_t b = item.find(':', a + 1);
    xml += "<Item Name=\"" + item.substr(0, a) + "\" PricePerOne=\"" +
           item.substr(a + 1, b - a - 1) + "\" Quantity=\"" + item.substr(b + 1) + "\" Code=\"" +
           std::to_string(code++) + "\"><Taxes><Tax TaxRateIndex=\"0\"/></Taxes></Item>";
  }
  xml += "</Items>";
  // A negative sum leaves out the Payments element, while 0 still writes a payment of 0.
  if (pay >= 0) {
    xml += "<Payments><Payment TypeIndex=\"0\" Value=\"" + std::to_string(pay) + "\"/></Payments>";
  }
  return xml + "</Receipt></FiscalDocument>";
}

std::string UnfiscalXml(const std::vector<std::string>& lines, bool cutAfter) {
  std::string xml = std::string("<Unfiscal CutAfter=\"") + (cutAfter ? "1" : "0") + "\">";
  for (const std::string& line : lines) xml += "<TextLine Text=\"" + line + "\"/>";
  return xml + "</Unfiscal>";
}

}  // namespace kovra::reliability
