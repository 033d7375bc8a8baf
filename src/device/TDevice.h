// One printer as the host addresses it by a device number: its parameters, port, last error,
// logs, message table and the buffers of the command being sent and the last reply.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/Environment.h"
#include "device/TMsgList.h"
#include "platform/callconv.h"
#include "platform/files.h"
#include "text/ShortString.h"

namespace kovra {

class TXmlNode;

// The host's dialog function: module handle, device number, 1, 1, the dialog record.
using TDialogCallback = int32_t(KOVRA_STDCALL*)(uintptr_t module, int32_t number, int32_t a,
                                                int32_t b, void* record);

// Command codes the driver sends.
namespace Cmd {
constexpr uint8_t kStatus = 0;
constexpr uint8_t kReadDate = 1;
constexpr uint8_t kReadTime = 3;
constexpr uint8_t kOperator = 6;
constexpr uint8_t kReturnItem = 7;
constexpr uint8_t kXReport = 9;
constexpr uint8_t kReportByArticles = 10;
constexpr uint8_t kAnnulReceipt = 11;
constexpr uint8_t kSaleItem = 13;
constexpr uint8_t kPayment = 15;
constexpr uint8_t kCashIn = 16;
constexpr uint8_t kDetailByDates = 17;
constexpr uint8_t kDiscount = 18;
constexpr uint8_t kCashOut = 24;
constexpr uint8_t kBriefByDates = 26;
constexpr uint8_t kDisplayLine = 27;
constexpr uint8_t kOpenDrawer = 29;
constexpr uint8_t kBriefByNumbers = 31;
constexpr uint8_t kDrawerCash = 33;
constexpr uint8_t kZReport = 35;
constexpr uint8_t kOnlineMode = 36;
constexpr uint8_t kTextLine = 39;  // also closes the non-fiscal document with the byte FF
}  // namespace Cmd

// Link control bytes.
namespace Ctl {
constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;
constexpr uint8_t ACK = 0x06;
constexpr uint8_t DLE = 0x10;
constexpr uint8_t NAK = 0x15;
constexpr uint8_t SYN = 0x16;
}  // namespace Ctl

// Result codes.
namespace Res {
constexpr int32_t kOk = 0;
constexpr int32_t kPortNotOpened = 1;
constexpr int32_t kNoDevice = 5;
constexpr int32_t kNoReply = 103;
constexpr int32_t kPrinterReports = 200;
constexpr int32_t kBadParameters = 302;
constexpr int32_t kBadDocument = 303;
}  // namespace Res

// Results of Transmit.
namespace Link {
constexpr int32_t kReplied = 0;
constexpr int32_t kNotTaken = 1;
constexpr int32_t kNoGoodReply = 2;
// Cycles after bad replies stop here, so that a noisy line cannot hold the host forever.
constexpr int kMaxBadReplyCycles = 10;
}  // namespace Link

// Non-fiscal documents and the display never collect more lines than this.
constexpr size_t kMaxTextLines = 10000;

class TDevice {
 public:
  enum class PortState { NotTried, Open, Invalid };

  explicit TDevice(int32_t number);
  ~TDevice();
  TDevice(const TDevice&) = delete;
  TDevice& operator=(const TDevice&) = delete;

  // ---- instance (construction, Init) ----
  int32_t Init(const char* parameters, TDialogCallback callback);

  // ---- diagnostic log ----
  void AppendBytes(const void* data, int32_t count);
  void AppendText(std::string_view text);
  void LogLine(int level, std::string_view text);
  void LogStamped(int level, std::string_view text);
  void LogHex(int direction, const uint8_t* data, int32_t count);
  // The same, with each byte whose flag in `masked` (null: none) is set written as "**".
  void LogHexMasked(int direction, const uint8_t* data, int32_t count, const bool* masked);
  // Appends the text so far to the log file, opening it the first time in an operation; the
  // link calls it once per exchange, so that a host killed mid-receipt leaves its trace.
  void WriteLogSoFar();
  // The operation's end (and a level-0 line): the rest of the text, one sync to disk, close,
  // rotation.
  void FlushLog();
  void LogXml(const char* text);
  std::string Timestamp();

  // ---- message table ----
  std::string PrinterErrorText(uint8_t code) const;

  // ---- start-up ----
  void Startup();
  void ShowDialog();
  int32_t ClosePendingDocuments();

  // ---- link ----
  static uint8_t Checksum(const uint8_t* data, int32_t count);
  void BeginCommand(uint8_t code);
  void PutByte(uint8_t value);
  void EndCommand();
  void SimpleCommand(uint8_t code);
  int32_t Transmit();
  bool ReadByte(uint8_t& place);
  bool ReceiveReply(uint8_t startByte);

  // ---- command parameters ----
  void PutBcd(uint8_t value);
  void PutInt16(uint16_t value);
  void PutInt24(int32_t value);
  void PutInt32(int32_t value);
  void PutText(const ShortString& text, uint8_t maxLength);
  // Marks the bytes from here on as a secret: hex dumps of sent frames mask them.
  void BeginSecret();
  void EndSecret();

  // ---- reply fields (a byte beyond the data of the last reply reads as 0) ----
  uint8_t ReplyByte(int p) const;
  void ReplyBytes(uint8_t* dest, int p, int count) const;
  uint16_t ReplyInt16(int p) const;
  int32_t ReplyInt32(int p) const;
  int64_t ReplyInt40(int p) const;
  ShortString ReplyText(int p, int count) const;
  // Body byte i of the last reply; 0 past its fields (the checksum is no field).
  uint8_t BodyByte(int i) const { return i >= 0 && i < ReplyLength - 1 ? Reply[i] : 0; }
  uint8_t CommandEcho() const { return BodyByte(1); }
  uint8_t StatusByte() const { return BodyByte(2); }
  uint8_t PrinterError() const { return BodyByte(3); }
  uint8_t StateByte() const { return BodyByte(4); }
  uint16_t ModeWord() const { return ReplyInt16(0); }
  bool NotReady() const { return StatusByte() & 0x01; }
  bool NoPaper() const { return StatusByte() & 0x02; }
  bool FiscalMemoryFault() const { return StatusByte() & 0x04; }
  bool ClockFault() const { return StatusByte() & 0x08; }
  bool NoDisplay() const { return StatusByte() & 0x10; }
  bool ShiftExpired() const { return StatusByte() & 0x20; }
  bool PowerFault() const { return StatusByte() & 0x40; }
  bool CommandRejected() const { return StatusByte() & 0x80; }
  bool Fiscalised() const { return StateByte() & 0x10; }
  bool ShiftOpen() const { return StateByte() & 0x20; }
  bool ReceiptOpen() const { return StateByte() & 0x40; }
  bool NonFiscalOpen() const { return ModeWord() & 0x800; }
  bool OnlineMode() const { return ModeWord() & 0x4000; }

  // ---- results ----
  int32_t Execute();
  std::string DescribeStatus() const;
  // Sets LastErrorCode/LastErrorText and logs the text at level 0 (system code page).
  int32_t Fail(int32_t code, std::string_view message);

  // ---- fiscal documents ----
  int32_t PrintFiscalDocument(const char* text, int32_t unused, int32_t* result);
  int32_t PrintOperator(const TXmlNode& root);
  int32_t MakeCheck(const TXmlNode& root, bool isReturn);
  int32_t CashInOut(const TXmlNode& root);
  int32_t XReport();
  int32_t ZReport();
  int32_t ReportByArticles();
  int32_t ReportByNumbers(const std::string& parameters);
  int32_t ReportByDates(bool detailed, const std::string& parameters);

  // ---- non-fiscal text, drawer, display ----
  int32_t UnfiscalPrint(const char* text, int32_t unused);
  int32_t CustomerDisplay(const char* text, int32_t unused);
  int32_t PrintTextLines(const TXmlNode& root);
  void CollectTextLines(const TXmlNode& root);

  // ---- host records ----
  int32_t GetOptions(void* options, uint8_t* driverName, int32_t driverNameMax, uint8_t* version,
                     int32_t versionMax, uint8_t* portName, int32_t portNameMax);
  int32_t GetStatus(void* status, uint32_t flags);
  void CopyLastError(void* record) const;
  void ClearLastError() {
    LastErrorCode = 0;
    LastErrorText.Clear();
  }

  // ---- fields ----
  int32_t Number = 0;
  TDialogCallback DialogCallback = nullptr;
  int32_t LastErrorCode = 0;
  ShortString LastErrorText;
  std::string PortName;
  PortState PortHandle = PortState::NotTried;
  std::unique_ptr<TSerialPort> Port;
  TTimeouts Timeouts;
  std::string LogFileName;
  ShortString LogPrefix;
  int32_t LogLevel = 0;
  std::unique_ptr<char[]> LogBuffer;
  int32_t LogCapacity = 0;
  int32_t LogLength = 0;
  std::string XmlLogFileName;
  int32_t PswReport = 0;
  int32_t PswCashier0 = 0;
  TMsgList Messages;
  std::string SerialNumber;
  std::vector<std::string> TextLines;
  uint8_t Command[256] = {};
  int32_t CommandLength = 0;
  uint8_t Sequence = 0;
  uint8_t Reply[256] = {};
  int32_t ReplyLength = 0;

  TClock& Clock() { return *clock_; }

 private:
  TClock* clock_;
  std::function<std::unique_ptr<TSerialPort>(const std::string&)> openPort_;
  // The text log while an operation has it open, and its size so far.
  std::unique_ptr<TAppendFile> logFile_;
  int64_t logFileSize_ = 0;
  bool logOpenFailed_ = false;
  // Takes the bytes waiting on the line before an exchange and logs them.
  void DropStrayBytes();
  // Range of Command bytes [secretBegin_, secretEnd_) that sent-frame dumps mask.
  int32_t secretBegin_ = -1;
  int32_t secretEnd_ = -1;
};

}  // namespace kovra
