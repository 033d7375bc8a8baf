// The records the host reads: options, status and last error, byte by byte, with every byte
// the driver must not write left as the host left it.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "DocumentTestSupport.h"

namespace kovra::test {
namespace {

using HostRecordTest = DocumentTest;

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
    TDevice& d = Open();
    d.PortName = "/dev/ttyS9";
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
  Open();
  EXPECT_EQ(device->GetOptions(nullptr, nullptr, 255, nullptr, 255, nullptr, 255), 0);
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
    TDevice& d = Open();
    d.SerialNumber = "KV00000000000000042";
    Answer({StatusReply(c.state, 0x4000, c.status), Reply(33, 0x30, {0x39, 0x30, 0, 0, 0})});
    auto record = Filled<96>();
    EXPECT_EQ(d.GetStatus(record.data(), c.flags), 0) << c.name;
    EXPECT_EQ(record[12], c.shift) << c.name;
    EXPECT_EQ(record[13], 19);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record[14]), 19), d.SerialNumber);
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
  TDevice& d = Open();
  Answer({StatusReply(), Reply(33, 0x30, {0x01, 0x02, 0x03, 0x04, 0xFF, 0xEE})});
  auto record = Filled<96>();
  EXPECT_EQ(d.GetStatus(record.data(), 0x8000), 0);
  EXPECT_EQ(Hex(&record[67], 8), "01 02 03 04 FF 00 00 00");
}

TEST_F(HostRecordTest, StatusSerialIsCutTo35AndEmptyBeforeStartUp) {
  TDevice& d = Open();
  Answer({StatusReply(), StatusReply()});
  auto record = Filled<96>();
  EXPECT_EQ(d.GetStatus(record.data(), 0), 0);
  EXPECT_EQ(record[13], 0);
  ExpectOnlyWritten(record, {{12, 1}, {13, 1}});

  d.SerialNumber = std::string(40, 'S');
  EXPECT_EQ(d.GetStatus(record.data(), 0), 0);
  EXPECT_EQ(record[13], 35);
  EXPECT_EQ(record[48], 'S');
  EXPECT_EQ(record[49], kUntouched);
}

TEST_F(HostRecordTest, FailedRequestsLeaveTheirFieldsUnwritten) {
  // Status request unanswered: the serial is written, the shift and the cash are not.
  TDevice& d = Open();
  d.SerialNumber = "SN";
  auto record = Filled<96>();
  EXPECT_EQ(d.GetStatus(record.data(), 0x8000), 103);
  EXPECT_EQ(Sent(), std::vector<std::string>{"00"});
  EXPECT_EQ(d.LastErrorCode, 103);
  ExpectOnlyWritten(record, {{13, 3}});

  // Cash request refused: the shift is written, the cash is not.
  TDevice& e = Open();
  Answer({StatusReply(0x30), Refusal(33)});
  record = Filled<96>();
  EXPECT_EQ(e.GetStatus(record.data(), 0x8000), 200);
  EXPECT_EQ(record[12], 1);
  ExpectOnlyWritten(record, {{12, 1}, {13, 1}});
  EXPECT_EQ(LastErrorUtf8(), "Помилка 21. Невiрний пароль");

  // The status request's own conditions are not judged: the record is filled.
  TDevice& f = Open();
  Answer({StatusReply(0x30, 0x4000, 0x02)});
  record = Filled<96>();
  EXPECT_EQ(f.GetStatus(record.data(), 0), 0);
  EXPECT_EQ(record[12], 1);
}

TEST_F(HostRecordTest, LastErrorCopiesCodeAndWholeText) {
  TDevice& d = Open();
  auto record = Filled<300>();
  d.LastErrorCode = 200;
  d.LastErrorText = std::string(255, 'e');
  d.CopyLastError(record.data());
  EXPECT_EQ(Hex(&record[4], 4), "C8 00 00 00");
  EXPECT_EQ(record[8], 255);
  EXPECT_EQ(record[8 + 255], 'e');
  ExpectOnlyWritten(record, {{4, 4}, {8, 256}});

  // After a good call: 0 and an empty text; the record reads the same every time.
  Answer({StatusReply()});
  d.ClearLastError();
  EXPECT_EQ(d.GetStatus(Filled<96>().data(), 0), 0);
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
