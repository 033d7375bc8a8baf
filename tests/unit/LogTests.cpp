// The diagnostic log: levels, stamps, dumps, the buffer, flushing and rotation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/DeviceHarness.h"

namespace kovra::test {
namespace {

using LogTest = DeviceTest;

TEST_F(LogTest, FileNamesFollowTheLibraryPathAndNumber) {
  for (int32_t n : {1, 12, -3}) {
    TDevice d(n);
    EXPECT_EQ(d.LogFileName, dir.Path() + "/KOVRAT5(" + std::to_string(n) + ").LOG");
    EXPECT_EQ(d.XmlLogFileName, dir.Path() + "/KOVRAT5(" + std::to_string(n) + ")XML.LOG");
  }
}

TEST_F(LogTest, StampedLinesAndByteOrderMark) {
  TDevice& d = OpenDevice(1, 1);
  d.LogStamped(1, "Start");
  d.LogLine(2, "hidden");
  EXPECT_EQ(Log(),
            "\xEF\xBB\xBF"
            "19.12.26 04:05:06.789 Start\r\n");
  d.LogLine(1, "more");
  EXPECT_EQ(Log(),
            "\xEF\xBB\xBF"
            "19.12.26 04:05:06.789 Start\r\nmore\r\n");  // one mark only
}

TEST_F(LogTest, LevelZeroReachesTheFileAtOnce) {
  TDevice& d = OpenDevice(1, 1);
  d.LogLine(1, "first");
  d.LogLine(0, "failure");
  EXPECT_EQ(ReadFile(d.LogFileName),
            "\xEF\xBB\xBF"
            "first\r\nfailure\r\n");
  EXPECT_EQ(d.LogLength, 0);
}

TEST_F(LogTest, NegativeLevelCreatesNoFiles) {
  TDevice& d = OpenDevice(1, -1);
  d.LogLine(0, "x");
  d.LogXml("<a/>");
  d.FlushLog();
  EXPECT_FALSE(Exists(d.LogFileName));
  EXPECT_FALSE(Exists(d.XmlLogFileName));
}

TEST_F(LogTest, HexDumpLines) {
  TDevice& d = OpenDevice();
  std::vector<uint8_t> bytes(26);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  d.LogHex(0, bytes.data(), 25);
  d.LogHex(1, bytes.data(), 26);
  d.LogHex(0, bytes.data(), 0);
  const std::string log = Log().substr(3);
  const size_t first = log.find("\r\n");
  EXPECT_EQ(first, 76u);
  EXPECT_EQ(log.substr(0, 6), "< 00 0");
  EXPECT_EQ(log.substr(78 + 78, 6), "  19\r\n");  // the 26th byte: two blanks and the byte
  EXPECT_EQ(log.size(), 78u + 78u + 6u);
  d.LogLevel = 1;
  d.LogHex(0, bytes.data(), 3);
  EXPECT_EQ(d.LogLength, 0);
}

TEST_F(LogTest, BufferGrowsByDoublingAndIsKept) {
  TDevice& d = OpenDevice();
  d.LogLine(2, "y");
  EXPECT_EQ(d.LogCapacity, 4096);
  d.LogLine(2, std::string(5000, 'x'));
  EXPECT_EQ(d.LogCapacity, 8192);
  d.LogLine(2, std::string(20000, 'x'));
  EXPECT_EQ(d.LogCapacity, 32768);
  d.FlushLog();
  EXPECT_EQ(d.LogLength, 0);
  EXPECT_EQ(d.LogCapacity, 32768);
  d.LogLine(2, "y");
  EXPECT_EQ(d.LogCapacity, 32768);
}

// A host killed in the middle of a receipt leaves every exchange so far in the file, and a
// technician sees the command a busy printer is working on.
TEST_F(LogTest, TextReachesTheFileBeforeEachFrameGoesOutOncePerExchange) {
  TDevice& d = OpenDevice();
  std::vector<std::string> atWrite;  // the file as it was when each frame was written
  port->onWrite = [&](const std::vector<uint8_t>&) { atWrite.push_back(ReadFile(d.LogFileName)); };
  port->answers.push_back(Bytes({0x06}) + Bytes(ReplyFrame({0x41, 0x00, 0x00, 0x00, 0x30})));
  port->answers.push_back(Bytes({0x15}));  // the second frame goes out twice
  port->answers.push_back(Bytes({0x06}) + Bytes(ReplyFrame({0x41, 0x21, 0x00, 0x00, 0x30})));
  d.LogStamped(1, "UFRGetStatus()");
  d.SimpleCommand(0);
  ASSERT_EQ(d.Transmit(), 0);
  d.SimpleCommand(33);
  ASSERT_EQ(d.Transmit(), 0);
  ASSERT_EQ(atWrite.size(), 3u);
  EXPECT_EQ(atWrite[0],
            "\xEF\xBB\xBF"
            "19.12.26 04:05:06.789 UFRGetStatus()\r\n\r\nCmd 0...\r\n< 10 02 41 00 BF 10 03\r\n");
  EXPECT_NE(atWrite[1].find("...Finish, 0 ms\r\n\r\n\r\nCmd 33...\r\n< 10 02 42 21 9D 10 03\r\n"),
            std::string::npos)
      << atWrite[1];
  EXPECT_EQ(atWrite[2], atWrite[1]);  // no append for the retransmission
  d.LogStamped(1, "Result");
  d.FlushLog();
  const std::string all = ReadFile(d.LogFileName);
  EXPECT_EQ(all.rfind(atWrite[1], 0), 0u);
  EXPECT_NE(all.find("Cmd 33...\r\n< 10 02 42 21 9D 10 03\r\n> 15\r\n"), std::string::npos);
  EXPECT_EQ(all.substr(all.size() - 8), "Result\r\n");
}

TEST_F(LogTest, LinesWaitInMemoryWhileTheFileCannotBeOpened) {
  TDevice& d = OpenDevice(1, 1);
  std::filesystem::create_directory(d.LogFileName);  // a folder in the way
  d.LogLine(1, "one");
  d.FlushLog();
  d.LogLine(1, "two");
  d.FlushLog();
  std::filesystem::remove(d.LogFileName);
  d.LogLine(1, "three");
  d.FlushLog();
  EXPECT_EQ(ReadFile(d.LogFileName),
            "\xEF\xBB\xBF"
            "one\r\ntwo\r\nthree\r\n");
}

TEST_F(LogTest, RotatesPastOneMebibyteWithOneOldGeneration) {
  TDevice& d = OpenDevice(1, 3);
  const std::string old = dir.Path() + "/KOVRAT5(1).OLD.LOG";
  const std::string oldXml = dir.Path() + "/KOVRAT5(1)XML.OLD.LOG";
  { std::ofstream(old) << "stale"; }
  d.LogXml("<doc/>");
  // Exactly 1048576 bytes: no rotation.
  d.LogLine(1, std::string(1048576 - 3 - 2, 'a'));
  d.FlushLog();
  EXPECT_TRUE(Exists(d.LogFileName));
  EXPECT_EQ(ReadFile(old), "stale");
  // One byte more: both logs move to their old names, the stale one replaced.
  d.AppendText("b");
  d.FlushLog();
  EXPECT_FALSE(Exists(d.LogFileName));
  EXPECT_FALSE(Exists(d.XmlLogFileName));
  EXPECT_EQ(std::filesystem::file_size(old), 1048577u);
  EXPECT_TRUE(Exists(oldXml));
  d.LogLine(1, "next");
  EXPECT_EQ(Log(),
            "\xEF\xBB\xBF"
            "next\r\n");
}

TEST_F(LogTest, XmlLogEntriesFromLevelThree) {
  TDevice& d = OpenDevice(1, 2);
  d.LogXml("<a/>");
  EXPECT_FALSE(Exists(d.XmlLogFileName));
  d.LogLevel = 3;
  d.LogXml("<a/>");
  d.LogXml("<b/>");
  EXPECT_EQ(ReadFile(d.XmlLogFileName),
            "\xEF\xBB\xBF\r\n19.12.26 04:05:06.789\r\n<a/>\r\n19.12.26 04:05:06.789\r\n<b/>");
}

}  // namespace
}  // namespace kovra::test
