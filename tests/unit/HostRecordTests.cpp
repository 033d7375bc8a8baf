// The records the host reads: options, status and last error, byte by byte, with every byte
// the driver must not write left as the host left it.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "DocumentTestSupport.h"
#include "UFRTypes.h"

namespace kovra::test {
namespace {

class HostRecordTest : public DocumentTest {
 protected:
  // An instance through UFRInit on a printer with this serial number; the start-up's frames
  // are cleared.
  TDevice& Start(const std::string& serial = "KV00000000000000042") {
    AnswerStartup(serial);
    const int32_t n = ++number_;
    EXPECT_EQ(InitDevice(n,
                         "<P><Parameter Name=\"Port\" StringValue=\"/dev/ttyS9\"/>"
                         "<Parameter Name=\"LogLevel\" IntegerValue=\"2\"/></P>"),
              0);
    port->written.clear();
    return Device(n);
  }
  static std::string ErrorUtf8(const TDevice& d) {
    return Cp1251ToUtf8(d.LastError().Text().View());
  }
};

constexpr uint8_t kUntouched = 0xCC;

template <size_t N>
std::array<uint8_t, N> Filled() {
  std::array<uint8_t, N> a;
  a.fill(kUntouched);
  return a;
}

// The bytes of `record` outside [from, from + count) of every written field still hold the fill.
template <size_t N>
void ExpectOnlyWritten(const std::array<uint8_t, N>& record,
                       std::initializer_list<std::pair<size_t, size_t>> fields) {
  for (size_t i = 0; i < N; ++i) {
    bool written = false;
    for (const auto& [from, count] : fields) written = written || (i >= from && i < from + count);
    if (!written) {
      EXPECT_EQ(record[i], kUntouched) << "byte " << i;
    }
  }
}

TEST_F(HostRecordTest, OptionsAndTheThreeStringsCutToTheLowByteOfTheirMaxima) {
  struct Case {
    int32_t nameMax, versionMax, portMax;
    const char* name;
    const char* version;
    const char* port;
  } cases[] = {
      {255, 255, 255, "KOVRA-T5", "1.01", "/dev/ttyS9"},
      {8, 3, 4, "KOVRA-T5", "1.0", "/dev"},
      {0, 256, 257, "", "", "/"},
      {-1, 0x104, 0x10A, "KOVRA-T5", "1.01", "/dev/ttyS9"},
  };
  for (const Case& c : cases) {
    TDevice& d = Start();
    auto options = Filled<16>();
    auto name = Filled<260>(), version = Filled<260>(), portName = Filled<260>();
    EXPECT_EQ(d.GetOptions(options.data(), name.data(), c.nameMax, version.data(), c.versionMax,
                           portName.data(), c.portMax),
              0);
    EXPECT_EQ(Hex(options.data(), 8), "FF 20 28 12 00 00 00 00");
    ExpectOnlyWritten(options, {{0, 8}});
    for (const auto& [buffer, text] :
         {std::pair{&name, c.name}, {&version, c.version}, {&portName, c.port}}) {
      const size_t n = std::strlen(text);
      EXPECT_EQ((*buffer)[0], n) << text;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer->data() + 1), n), text);
      ExpectOnlyWritten(*buffer, {{0, n + 1}});
    }
    EXPECT_TRUE(port->written.empty()) << "the printer is not asked";
    EXPECT_TRUE(Logged("@GetOptions()"));
  }
}

TEST_F(HostRecordTest, OptionsToleratesMissingBuffers) {
  EXPECT_EQ(Start().GetOptions(nullptr, nullptr, 255, nullptr, 255, nullptr, 255), 0);
}

TEST_F(HostRecordTest, StatusWritesSerialAndShiftStateAndOnRequestTheDrawerCash) {
  struct Case {
    const char* name;
    uint32_t flags;
    uint8_t state;
    uint8_t status;
    uint8_t shift;
  } cases[] = {
      {"no shift", 0, 0x10, 0x00, 0},         {"no shift, expired bit", 0, 0x10, 0x20, 0},
      {"open shift", 0, 0x30, 0x00, 1},       {"expired shift", 0, 0x30, 0x20, 2},
      {"drawer cash", 0x8000, 0x30, 0x00, 1}, {"all other flags", 0xFFFF7FFF, 0x30, 0x00, 1},
  };
  for (const Case& c : cases) {
    TDevice& d = Start();
    Answer({StatusReply(c.state, 0x4000, c.status), Reply(33, 0x30, {0x39, 0x30, 0, 0, 0})});
    auto record = Filled<96>();
    EXPECT_EQ(d.GetStatus(record.data(), c.flags), 0) << c.name;
    EXPECT_EQ(record[12], c.shift) << c.name;
    EXPECT_EQ(record[13], 19);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record[14]), 19), d.SerialNumber());
    const bool cash = c.flags & 0x8000;
    const std::vector<std::string> sent =
        cash ? std::vector<std::string>{"00", "21"} : std::vector<std::string>{"00"};
    EXPECT_EQ(Sent(), sent);
    if (cash) {
      EXPECT_EQ(Hex(&record[67], 8), "39 30 00 00 00 00 00 00");
      ExpectOnlyWritten(record, {{12, 1}, {13, 20}, {67, 8}});
    } else {
      ExpectOnlyWritten(record, {{12, 1}, {13, 20}});
    }
    char line[64];
    std::snprintf(line, sizeof line, "@GetStatus( var Status,%08X )", c.flags);
    EXPECT_TRUE(Logged(line)) << line;
  }
}

TEST_F(HostRecordTest, StatusDrawerCashIsThe40BitAmountAsA64BitInteger) {
  TDevice& d = Start();
  Answer({StatusReply(), Reply(33, 0x30, {0x01, 0x02, 0x03, 0x04, 0xFF, 0xEE})});
  auto record = Filled<96>();
  EXPECT_EQ(d.GetStatus(record.data(), 0x8000), 0);
  EXPECT_EQ(Hex(&record[67], 8), "01 02 03 04 FF 00 00 00");
}

TEST_F(HostRecordTest, StatusSerialIsEmptyBeforeStartUp) {
  // The port did not open: no start-up, no serial number, and a silent printer.
  nextPort.reset();
  ASSERT_EQ(InitDevice(1, "<P><Parameter Name=\"Port\" StringValue=\"x\"/></P>"), 1);
  auto record = Filled<96>();
  EXPECT_EQ(Device(1).GetStatus(record.data(), 0), 103);
  EXPECT_EQ(record[13], 0);
  ExpectOnlyWritten(record, {{13, 1}});
}

TEST_F(HostRecordTest, FailedRequestsLeaveTheirFieldsUnwritten) {
  // Status request unanswered: the serial is written, the shift and the cash are not.
  TDevice& d = Start("SN");
  auto record = Filled<96>();
  EXPECT_EQ(d.GetStatus(record.data(), 0x8000), 103);
  EXPECT_EQ(Sent(), std::vector<std::string>{"00"});
  EXPECT_EQ(d.LastError().Code(), 103);
  ExpectOnlyWritten(record, {{13, 20}});

  // Cash request refused: the shift is written, the cash is not.
  TDevice& e = Start();
  Answer({StatusReply(0x30), Refusal(33)});
  record = Filled<96>();
  EXPECT_EQ(e.GetStatus(record.data(), 0x8000), 200);
  EXPECT_EQ(record[12], 1);
  ExpectOnlyWritten(record, {{12, 1}, {13, 20}});
  EXPECT_EQ(ErrorUtf8(e), "Помилка 21. Невiрний пароль");

  // The status request's own conditions are not judged: the record is filled.
  TDevice& f = Start();
  Answer({StatusReply(0x30, 0x4000, 0x02)});
  record = Filled<96>();
  EXPECT_EQ(f.GetStatus(record.data(), 0), 0);
  EXPECT_EQ(record[12], 1);
}

TEST_F(HostRecordTest, LastErrorCopiesCodeAndWholeText) {
  TDevice& d = Start();
  // A document refused with a message longer than the record holds.
  Answer({StatusReply()});
  const std::string receipt = "<FiscalDocument DocType=\"Receipt\"><Receipt><Items><Item Code=\"" +
                              std::string(300, 'e') + "\"/></Items></Receipt></FiscalDocument>";
  int32_t ignored = 0;
  EXPECT_EQ(UFRFiscalDocument(d.Number(), receipt.c_str(), 0, &ignored), 303);
  auto record = Filled<300>();
  d.CopyLastError(record.data());
  EXPECT_EQ(Hex(&record[4], 4), "2F 01 00 00");
  EXPECT_EQ(record[8], 255);
  EXPECT_EQ(record[8 + 255], 'e');
  ExpectOnlyWritten(record, {{4, 4}, {8, 256}});

  // After a good call: 0 and an empty text; the record reads the same every time.
  Answer({StatusReply()});
  EXPECT_EQ(UFRGetStatus(d.Number(), Filled<96>().data(), 0), 0);
  for (int i = 0; i < 2; ++i) {
    record = Filled<300>();
    d.CopyLastError(record.data());
    EXPECT_EQ(Hex(&record[4], 5), "00 00 00 00 00");
    ExpectOnlyWritten(record, {{4, 5}});
  }
  d.CopyLastError(nullptr);
}

}  // namespace
}  // namespace kovra::test
