// The library as a host loads it: instances, parameters, ports and logs.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "support/E2EHarness.h"

namespace kovra::e2e {
namespace {

// The first UFRInit must write a complete log header, and Done must close the log with its own
// line. The log is read from disk both times, so the test sees what the driver has really written.
TEST(Foundation, InitOnAPtyLogsTheBannerAndFindsThePrinter) {
  TVPrinter printer;
  TDriverCopy driver;
  EXPECT_EQ(driver.MaxProtocolSupported(), 1);
  ASSERT_EQ(driver.Init(1, TDriverCopy::Params(printer.Device()).c_str(), nullptr, 0), 0);
  const std::string log = driver.Log(1);
  EXPECT_EQ(log.substr(0, 3), "\xEF\xBB\xBF");
  // LogLevel 2 is the default of TDriverCopy::Params, so changing that default breaks this list.
  const std::vector<std::string> banner{"========================================", "KOVRA-T5 1.01",
                                        "Number = 1", "LogLevel = 2", "Port = " + printer.Device()};
  for (const std::string& line : banner) {
    // The CRLF on both sides makes each entry match a whole line. Each search starts at the top,
    // so presence is checked but not order.
    EXPECT_NE(log.find("\r\n" + line + "\r\n"), std::string::npos) << line;
  }
  EXPECT_NE(log.find(" FP found.\r\n"), std::string::npos);
  EXPECT_NE(log.find(" FR Date: "), std::string::npos);
  EXPECT_EQ(driver.LastError(1).code, 0);
  driver.Done(1);
  const std::string after = driver.Log(1);
  // "Stop" and CRLF make six bytes, so nothing may follow them in the file.
  EXPECT_EQ(after.substr(after.size() - 6), "Stop\r\n");
}

TEST(Foundation, ParameterAndPortFailures) {
  TDriverCopy driver;
  // LogLevel is given but Port is not, so Init fails with 302 before there is any port to open.
  // The same code and its text must then be readable through LastError.
  EXPECT_EQ(driver.Init(1, "<P><Parameter Name=\"LogLevel\" IntegerValue=\"1\"/></P>", nullptr, 0),
            302);
  EXPECT_EQ(driver.LastError(1).code, 302);
  EXPECT_EQ(driver.LastError(1).messageUtf8, "Parameter not found: \"Port\"");

  // The driver's folder is freshly made, so this path cannot exist.
  const std::string missing = driver.Dir() + "/no-such-port";
  EXPECT_EQ(driver.Init(2, TDriverCopy::Params(missing).c_str(), nullptr, 0), 1);
  EXPECT_EQ(driver.LastError(2).messageUtf8, "Can not open \"" + missing + "\"");
  EXPECT_NE(driver.Log(2).find(" Can not open \"" + missing + "\"\r\n"), std::string::npos);

  // The instance stays registered until UFRDone, then the number is unknown again.
  driver.Done(2);
  EXPECT_EQ(driver.LastError(2).code, -1);
  // Done on a number already removed must be harmless.
  driver.Done(2);
}

TEST(Foundation, UnknownNumbersGiveFiveAndTheMinusOneRecord) {
  TDriverCopy driver;
  uint8_t status[80];
  // The fill pattern exposes any write: calls that fail with 5 must leave the caller's buffers
  // untouched.
  std::memset(status, 0xAB, sizeof status);
  EXPECT_EQ(driver.GetStatus(7, status, 0), 5);
  EXPECT_EQ(driver.FiscalDocument(7, "<FiscalDocument/>", 0, nullptr), 5);
  EXPECT_EQ(driver.UnfiscalPrint(7, "<Unfiscal/>", 0), 5);
  EXPECT_EQ(driver.CustomerDisplay(7, "<Unfiscal/>", 0), 5);
  EXPECT_EQ(driver.GetOptions(7, status, status, 10, status, 10, status, 10), 5);
  for (uint8_t b : status) ASSERT_EQ(b, 0xAB);
  uint8_t record[264];
  std::memset(record, 0xCC, sizeof record);
  driver.GetLastLogicError(7, record);
  // Bytes 4 to 7 hold the code, here -1 as four FF bytes. Byte 8 is the text length and the text
  // starts at byte 9 with no terminator. For number 7 the length is 26, so the text fills bytes 9
  // to 34 and byte 35 keeps its CC.
  EXPECT_EQ(std::memcmp(record + 4, "\xFF\xFF\xFF\xFF", 4), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 9), record[8]),
            "Device Number not found: 7");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(record[i], 0xCC);
  EXPECT_EQ(record[9 + record[8]], 0xCC);  // nothing after the text
  EXPECT_EQ(driver.LastError(-12).messageUtf8, "Device Number not found: -12");
  // Calls on an unknown number must not create a log for it.
  EXPECT_FALSE(std::filesystem::exists(driver.LogPath(7)));
}

TEST(Foundation, TwoNumbersHaveTheirOwnPortsAndLogs) {
  TVPrinter a, b;
  TDriverCopy driver;
  ASSERT_EQ(driver.Init(1, TDriverCopy::Params(a.Device()).c_str(), nullptr, 0), 0);
  ASSERT_EQ(driver.Init(12, TDriverCopy::Params(b.Device()).c_str(), nullptr, 0), 0);
  EXPECT_NE(driver.Log(1).find("Port = " + a.Device()), std::string::npos);
  EXPECT_EQ(driver.Log(1).find("Port = " + b.Device()), std::string::npos);
  EXPECT_NE(driver.Log(12).find("Number = 12"), std::string::npos);
  // A port in use is not shared with a second number.
  EXPECT_EQ(driver.Init(3, TDriverCopy::Params(a.Device()).c_str(), nullptr, 0), 1);
  // A second UFRInit with the same number closes the first instance's port first.
  ASSERT_EQ(driver.Init(1, TDriverCopy::Params(a.Device()).c_str(), nullptr, 0), 0);
  const std::string log = driver.Log(1);
  // The log is appended to across both Inits, so the search for Start begins at the Stop.
  // Otherwise the Start of the first Init would satisfy it.
  const size_t stop = log.find(" Stop\r\n");
  ASSERT_NE(stop, std::string::npos);
  EXPECT_NE(log.find(" Start\r\n", stop), std::string::npos);
}

TEST(Foundation, LogRotatesPastOneMebibyte) {
  TVPrinter printer;
  TDriverCopy driver;
  {
    // 1048570 bytes is six short of one mebibyte, so the file is still under the limit when Init
    // begins and the driver's own lines carry it over. Each temporary stream closes at the end of
    // its statement, so the content is on disk before Init.
    std::ofstream(driver.LogPath(1), std::ios::binary) << std::string(1048570, 'x');
    std::ofstream(driver.XmlLogPath(1), std::ios::binary) << "old xml";
  }
  ASSERT_EQ(driver.Init(1, TDriverCopy::Params(printer.Device(), 3).c_str(), nullptr, 0), 0);
  const std::string oldLog = driver.Dir() + "/libkovrat5(1).OLD.LOG";
  const std::string oldXml = driver.Dir() + "/libkovrat5(1)XML.OLD.LOG";
  EXPECT_TRUE(std::filesystem::exists(oldLog));
  // The size above the limit shows that the lines which crossed it went into the old file.
  EXPECT_GT(std::filesystem::file_size(oldLog), 1048576u);
  // The XML log moves together with the text log, although it holds only seven bytes.
  EXPECT_EQ(ReadFile(oldXml), "old xml");
  // The next flush starts a new log with its byte-order mark.
  uint8_t options[8], name[256], version[256], port[256];
  EXPECT_EQ(driver.GetOptions(1, options, name, 255, version, 255, port, 255), 0);
  EXPECT_EQ(driver.Log(1).substr(0, 3), "\xEF\xBB\xBF");
}

TEST(Foundation, NegativeLogLevelWritesNoFiles) {
  TVPrinter printer;
  TDriverCopy driver;
  ASSERT_EQ(driver.Init(4, TDriverCopy::Params(printer.Device(), -1).c_str(), nullptr, 0), 0);
  // Done comes before the checks so that neither the start nor the stop of the instance may leave
  // a file.
  driver.Done(4);
  EXPECT_FALSE(std::filesystem::exists(driver.LogPath(4)));
  EXPECT_FALSE(std::filesystem::exists(driver.XmlLogPath(4)));
}

}  // namespace
}  // namespace kovra::e2e
