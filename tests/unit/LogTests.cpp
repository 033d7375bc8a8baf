// The diagnostic log: levels, stamps, dumps, the buffer, flushing and rotation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/DeviceHarness.h"

namespace kovra::test {
namespace {

using LogTest = DeviceTest;

// The instance number goes into the name as it is, sign included, so instances with different
// numbers write to different files.
TEST_F(LogTest, FileNamesFollowTheLibraryPathAndNumber) {
  for (int32_t n : {1, 12, -3}) {
    TDevice d(n, DeviceList().Environment());
    EXPECT_EQ(d.Log().TextPath(), dir.Path() + "/KOVRAT5(" + std::to_string(n) + ").LOG");
    EXPECT_EQ(d.Log().XmlPath(), dir.Path() + "/KOVRAT5(" + std::to_string(n) + ")XML.LOG");
  }
}

TEST_F(LogTest, StampedLinesAndByteOrderMark) {
  TLog& d = OpenSession(1, 1).Log();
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

// The file is read directly, with no flush by the test. The earlier level-1 line must come out
// too: a level-0 line flushes the whole buffer, which keeps the order.
TEST_F(LogTest, LevelZeroReachesTheFileAtOnce) {
  TLog& d = OpenSession(1, 1).Log();
  d.LogLine(1, "first");
  d.LogLine(0, "failure");
  EXPECT_EQ(ReadFile(d.TextPath()),
            "\xEF\xBB\xBF"
            "first\r\nfailure\r\n");
  EXPECT_EQ(d.Pending(), 0);
}

TEST_F(LogTest, NegativeLevelCreatesNoFiles) {
  TLog& d = OpenSession(1, -1).Log();
  // Level 0 is the most urgent and is written at once elsewhere, yet a negative log level drops
  // even that.
  d.LogLine(0, "x");
  d.LogXml("<a/>");
  d.FlushLog();
  EXPECT_FALSE(Exists(d.TextPath()));
  EXPECT_FALSE(Exists(d.XmlPath()));
}

// A line holds 25 bytes: two characters for the direction, 25 * 3 - 1 = 74 for the bytes, so 76,
// and 78 with CR LF. The 26th byte goes to a continuation line of 6 characters, and a dump of zero
// bytes adds no line.
TEST_F(LogTest, HexDumpLines) {
  TLog& d = OpenSession().Log();
  std::vector<uint8_t> bytes(26);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  d.LogHex(TDirection::Sent, bytes.data(), 25);
  d.LogHex(TDirection::Received, bytes.data(), 26);
  d.LogHex(TDirection::Sent, bytes.data(), 0);
  // Drops the three-byte byte order mark, so the offsets below count from the first dump.
  const std::string log = Log().substr(3);
  const size_t first = log.find("\r\n");
  EXPECT_EQ(first, 76u);
  EXPECT_EQ(log.substr(0, 6), "< 00 0");
  EXPECT_EQ(log.substr(78 + 78, 6), "  19\r\n");  // the 26th byte: two blanks and the byte
  EXPECT_EQ(log.size(), 78u + 78u + 6u);
  d.SetLevel(1);
  d.LogHex(TDirection::Sent, bytes.data(), 3);
  EXPECT_EQ(d.Pending(), 0);
}

// The lines stay in the buffer together: 3 + 5002 bytes need 8192, and another 20002 bring the
// total to 25007, which passes 16384 and takes two doublings to 32768. A flush empties the buffer
// without giving the memory back.
TEST_F(LogTest, BufferGrowsByDoublingAndIsKept) {
  TLog& d = OpenSession().Log();
  d.LogLine(2, "y");
  EXPECT_EQ(d.Capacity(), 4096);
  d.LogLine(2, std::string(5000, 'x'));
  EXPECT_EQ(d.Capacity(), 8192);
  d.LogLine(2, std::string(20000, 'x'));
  EXPECT_EQ(d.Capacity(), 32768);
  d.FlushLog();
  EXPECT_EQ(d.Pending(), 0);
  EXPECT_EQ(d.Capacity(), 32768);
  d.LogLine(2, "y");
  EXPECT_EQ(d.Capacity(), 32768);
}

// A host killed in the middle of a receipt leaves every exchange so far in the file, and a
// technician sees the command a busy printer is working on.
TEST_F(LogTest, TextReachesTheFileBeforeEachFrameGoesOutOncePerExchange) {
  TSession& s = OpenSession();
  TLog& d = s.Log();
  std::vector<std::string> atWrite;  // the file as it was when each frame was written
  // Runs as each frame is written, so a snapshot shows what would be left on disk if the process
  // died at that moment.
  port->onWrite = [&](const std::vector<uint8_t>&) { atWrite.push_back(ReadFile(d.TextPath())); };
  port->answers.push_back(Bytes({0x06}) + Bytes(ReplyFrame({0x41, 0x00, 0x00, 0x00, 0x30})));
  port->answers.push_back(Bytes({0x15}));  // the second frame goes out twice
  port->answers.push_back(Bytes({0x06}) + Bytes(ReplyFrame({0x41, 0x21, 0x00, 0x00, 0x30})));
  d.LogStamped(1, "UFRGetStatus()");
  ASSERT_EQ(s.Transmit(s.BeginCommand(0)), TLinkOutcome::Replied);
  ASSERT_EQ(s.Transmit(s.BeginCommand(33)), TLinkOutcome::Replied);
  ASSERT_EQ(atWrite.size(), 3u);
  EXPECT_EQ(atWrite[0],
            "\xEF\xBB\xBF"
            "19.12.26 04:05:06.789 UFRGetStatus()\r\n\r\nCmd 0...\r\n< 10 02 41 00 BF 10 03\r\n");
  EXPECT_NE(atWrite[1].find("...Finish, 0 ms\r\n\r\n\r\nCmd 33...\r\n< 10 02 42 21 9D 10 03\r\n"),
            std::string::npos)
      << atWrite[1];
  // The NAK of the second frame is in memory by now but not in the file: the flush belongs to the
  // start of the exchange, not to each transmission.
  EXPECT_EQ(atWrite[2], atWrite[1]);  // no append for the retransmission
  d.LogStamped(1, "Result");
  d.FlushLog();
  const std::string all = ReadFile(d.TextPath());
  // The earlier snapshot must be a prefix of the final file: later flushes append and do not
  // rewrite.
  EXPECT_EQ(all.rfind(atWrite[1], 0), 0u);
  EXPECT_NE(all.find("Cmd 33...\r\n< 10 02 42 21 9D 10 03\r\n> 15\r\n"), std::string::npos);
  EXPECT_EQ(all.substr(all.size() - 8), "Result\r\n");
}

TEST_F(LogTest, LinesWaitInMemoryWhileTheFileCannotBeOpened) {
  TLog& d = OpenSession(1, 1).Log();
  // Opening a directory for writing fails, so both flushes below must keep their lines for a later
  // one. The byte order mark must still come once, at the head of the file.
  std::filesystem::create_directory(d.TextPath());  // a folder in the way
  d.LogLine(1, "one");
  d.FlushLog();
  d.LogLine(1, "two");
  d.FlushLog();
  std::filesystem::remove(d.TextPath());
  d.LogLine(1, "three");
  d.FlushLog();
  EXPECT_EQ(ReadFile(d.TextPath()),
            "\xEF\xBB\xBF"
            "one\r\ntwo\r\nthree\r\n");
}

TEST_F(LogTest, RotatesPastOneMebibyteWithOneOldGeneration) {
  TLog& d = OpenSession(1, 3).Log();
  const std::string old = dir.Path() + "/KOVRAT5(1).OLD.LOG";
  const std::string oldXml = dir.Path() + "/KOVRAT5(1)XML.OLD.LOG";
  { std::ofstream(old) << "stale"; }
  // Written straight to its file, so the XML log exists before the text log reaches its limit.
  d.LogXml("<doc/>");
  // Exactly 1048576 bytes: no rotation.
  d.LogLine(1, std::string(1048576 - 3 - 2, 'a'));
  d.FlushLog();
  EXPECT_TRUE(Exists(d.TextPath()));
  EXPECT_EQ(ReadFile(old), "stale");
  // One byte more: both logs move to their old names, the stale one replaced.
  d.AppendText("b");
  d.FlushLog();
  // Rotation leaves no new file behind; the next line creates one with its own byte order mark.
  // The size of the text log decides for both, so the small XML log moves along with it.
  EXPECT_FALSE(Exists(d.TextPath()));
  EXPECT_FALSE(Exists(d.XmlPath()));
  EXPECT_EQ(std::filesystem::file_size(old), 1048577u);
  EXPECT_TRUE(Exists(oldXml));
  d.LogLine(1, "next");
  EXPECT_EQ(Log(),
            "\xEF\xBB\xBF"
            "next\r\n");
}

TEST_F(LogTest, XmlLogEntriesFromLevelThree) {
  TLog& d = OpenSession(1, 2).Log();
  d.LogXml("<a/>");
  EXPECT_FALSE(Exists(d.XmlPath()));
  d.SetLevel(3);
  d.LogXml("<a/>");
  d.LogXml("<b/>");
  // Each entry is CR LF, stamp, CR LF, document, with no line end after the document. The file is
  // complete without a flush.
  EXPECT_EQ(ReadFile(d.XmlPath()),
            "\xEF\xBB\xBF\r\n19.12.26 04:05:06.789\r\n<a/>\r\n19.12.26 04:05:06.789\r\n<b/>");
}

}  // namespace
}  // namespace kovra::test
