// Helpers for the document tests: printer replies to script and the commands the session sent,
// read back from the frames on the wire.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/Documents.h"
#include "support/DeviceHarness.h"
#include "text/Common.h"
#include "xml/SimpleXml.h"

namespace kovra::test {

// ACK and a reply packet: echo, status, printer error, state, then the data bytes.
inline TAnswer Reply(uint8_t echo, uint8_t state = 0x30, std::vector<uint8_t> data = {},
                     uint8_t status = 0, uint8_t error = 0) {
  std::vector<uint8_t> body{0x41, echo, status, error, state};
  body.insert(body.end(), data.begin(), data.end());
  return Bytes({0x06}) + Bytes(ReplyFrame(body));
}

// The reply to the status request.
inline TAnswer StatusReply(uint8_t state = 0x30, uint16_t mode = 0x4000, uint8_t status = 0) {
  return Bytes({0x06}) + Bytes(ReplyFrame(StatusReplyBody(status, state, mode)));
}

// A reply to an item, discount or payment: data 4-7 hold the total or the amount still due.
inline TAnswer AmountReply(uint8_t echo, bool receiptOpen, int32_t amount) {
  const auto a = static_cast<uint32_t>(amount);
  return Reply(echo, receiptOpen ? 0x70 : 0x30,
               {0, 0, 0, 0, static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8),
                static_cast<uint8_t>(a >> 16), static_cast<uint8_t>(a >> 24)});
}

// A refusal: "Помилка 21. ..." (error 21) unless other bits are given.
inline TAnswer Refusal(uint8_t echo, uint8_t error = 21, uint8_t status = 0) {
  return Reply(echo, 0x30, {}, status, error);
}

// The body of a frame: DLE STX and DLE ETX taken off, doubled DLEs made single.
inline std::vector<uint8_t> FrameBody(const std::vector<uint8_t>& frame) {
  std::vector<uint8_t> body;
  for (size_t i = 2; i + 2 < frame.size(); ++i) {
    body.push_back(frame[i]);
    if (frame[i] == 0x10) ++i;
  }
  return body;
}

class DocumentTest : public DeviceTest {
 protected:
  // A fresh session on a fresh port, with a log file of its own; the previous one goes.
  TSession& Open(int32_t logLevel = 2) { return OpenSession(++number_, logLevel); }

  void Answer(std::initializer_list<TAnswer> answers) {
    for (const TAnswer& a : answers) port->answers.push_back(a);
  }

  // Each command sent once, as code and parameters in hex (no sequence letter, no checksum);
  // a frame repeated by the link counts once.
  std::vector<std::string> Sent() const {
    std::vector<std::string> out;
    std::vector<uint8_t> last;
    for (const auto& frame : port->written) {
      std::vector<uint8_t> body = FrameBody(frame);
      if (body == last) continue;
      last = body;
      out.push_back(Hex(body.data() + 1, body.size() - 2));
    }
    return out;
  }

  // The log's lines; a stamped line shows "@" in place of its time stamp.
  std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    const std::string log = Log();
    size_t start = log.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    while (start < log.size()) {
      size_t end = log.find("\r\n", start);
      if (end == std::string::npos) end = log.size();
      std::string line = log.substr(start, end - start);
      // "dd.mm.yy hh:nn:ss.zzz "
      if (line.size() >= 22 && line[2] == '.' && line[5] == '.' && line[8] == ' ' &&
          line[11] == ':' && line[17] == '.' && line[21] == ' ') {
        line = "@" + line.substr(22);
      }
      lines.push_back(line);
      start = end + 2;
    }
    return lines;
  }

  bool Logged(const std::string& line) {
    for (const std::string& l : LogLines()) {
      if (l == line) return true;
    }
    return false;
  }

  std::string LastErrorUtf8() const { return Cp1251ToUtf8(rig->session.LastError().Text().View()); }
  int32_t LastErrorCode() const { return rig->session.LastError().Code(); }

  // The documents as the exports run them, inside the boundary.
  int32_t FiscalDocument(const std::string& xml, int32_t* resultOut = nullptr) {
    int32_t result = 77;
    const int32_t r = Guard([&] { return PrintFiscalDocument(session(), xml.c_str(), &result); });
    if (resultOut) *resultOut = result;
    EXPECT_EQ(result, 0) << "the host's result integer";
    return r;
  }
  int32_t RunUnfiscal(const char* xml) {
    return Guard([&] { return UnfiscalPrint(session(), xml); });
  }
  int32_t RunUnfiscal(const std::string& xml) { return RunUnfiscal(xml.c_str()); }
  int32_t RunDisplay(const char* xml) {
    return Guard([&] { return CustomerDisplay(session(), xml); });
  }
  int32_t RunDisplay(const std::string& xml) { return RunDisplay(xml.c_str()); }

  int32_t number_ = 0;
  TXmlDocument xml;
  TXmlNode Root(const std::string& text) {
    xml.Load(text.c_str());
    return xml.Root();
  }
};

}  // namespace kovra::test
