// Free text outside fiscal documents, the cash drawer and the two lines of the customer
// display, all from the host's "Unfiscal" document.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>

#include "device/DocumentSupport.h"
#include "device/TDevice.h"
#include "text/Common.h"
#include "xml/SimpleXml.h"

namespace kovra {

namespace {

constexpr uint8_t kTextLineLength = 30;
constexpr uint8_t kDisplayLineLength = 20;
constexpr size_t kDisplayLines = 2;
// Sent as the only byte of a text-line command, where a printed line would carry its text.
constexpr uint8_t kCloseNonFiscal = 0xFF;

}  // namespace

// The drawer opens only after the lines went through. A document without lines gives kOk from
// PrintTextLines, so one holding just a Drawer still opens it.
int32_t TDevice::UnfiscalPrint(const char* text, int32_t /*unused*/) {
  const char* xml = text != nullptr ? text : "";
  return doc::Guarded(*this, [&]() -> int32_t {
    LogXml(xml);
    LogLine(1, "");
    LogStamped(1, "UFRUnfiscalPrint()");
    TXmlDocument document;
    const TXmlNode root = doc::LoadRoot(document, xml, "Unfiscal");

    int32_t result = PrintTextLines(root);
    if (result == Res::kOk && root.FindChild("Drawer")) {
      LogLine(1, "Open Drawer...");
      SimpleCommand(Cmd::kOpenDrawer);
      result = Execute();
    }
    return result;
  });
}

int32_t TDevice::CustomerDisplay(const char* text, int32_t /*unused*/) {
  const char* xml = text != nullptr ? text : "";
  return doc::Guarded(*this, [&]() -> int32_t {
    LogXml(xml);
    LogLine(1, "");
    LogStamped(1, "UFRCustomerDisplay()");
    TXmlDocument document;
    const TXmlNode root = doc::LoadRoot(document, xml, "Unfiscal");

    int32_t result = Res::kOk;
    CollectTextLines(root);
    // Lines past the second are dropped; a single line sends one command, with index 0.
    const size_t n = std::min(TextLines.size(), kDisplayLines);
    for (size_t i = 0; i < n && result == Res::kOk; ++i) {
      BeginCommand(Cmd::kDisplayLine);
      PutByte(static_cast<uint8_t>(i));
      PutText(EncodeText(TextLines[i]), kDisplayLineLength);
      EndCommand();
      result = Execute();
    }
    return result;
  });
}

// Without text lines nothing is sent, not even the cut. Each step runs only if the one before gave
// kOk, and the log is flushed either way.
int32_t TDevice::PrintTextLines(const TXmlNode& root) {
  int32_t result = Res::kOk;
  CollectTextLines(root);
  if (!TextLines.empty()) {
    // The status request comes first so that ReceiptOpen() speaks of the printer's present state.
    SimpleCommand(Cmd::kStatus);
    result = Execute();
    if (result == Res::kOk && ReceiptOpen()) {
      LogLine(1, "Check is opened. Annulate...");
      SimpleCommand(Cmd::kAnnulReceipt);
      result = Execute();
    }
    for (size_t i = 0; i < TextLines.size() && result == Res::kOk; ++i) {
      ShortString line = EncodeText(TextLines[i]);
      // The printer takes no empty line.
      if (line.Empty()) line = "  ";
      BeginCommand(Cmd::kTextLine);
      PutText(line, kTextLineLength);
      EndCommand();
      result = Execute();
    }
    if (result == Res::kOk && root.AttrInt("CutAfter") == 1) {
      BeginCommand(Cmd::kTextLine);
      PutByte(kCloseNonFiscal);
      EndCommand();
      result = Execute();
    }
  }
  FlushLog();
  return result;
}

// Builds the lines in document order. TextPart texts gather in pending until a TextLine completes
// them: parts "A" and "B" followed by a TextLine "C" make the one line "ABC". A TextBlock or Pass
// first puts pending text on a line of its own.
void TDevice::CollectTextLines(const TXmlNode& root) {
  TextLines.clear();
  std::string pending;
  // Checked before a line is made, so that a huge "Lines" costs nothing.
  auto reserve = [&](size_t count) {
    // Subtracting keeps the sum from overflowing, and the difference cannot wrap because each
    // addition is checked here first. With 9990 lines held and a limit of 10000, a count of 11 is
    // refused and 10 still fits. The list is emptied before the throw, so no partial document
    // stays behind.
    if (count > kMaxTextLines - TextLines.size()) {
      TextLines.clear();
      throw std::length_error("Too many text lines: the limit is " + std::to_string(kMaxTextLines));
    }
  };
  auto add = [&](std::string line) {
    reserve(1);
    TextLines.push_back(std::move(line));
  };
  auto addPending = [&]() {
    if (pending.empty()) return;
    add(std::move(pending));
    // A moved-from string has no guaranteed content, so it is cleared before more text is
    // appended.
    pending.clear();
  };

  for (TXmlNode child = root.FirstChild(); child; child = child.NextSibling()) {
    const std::string name = child.Name();
    if (name == "TextPart") {
      pending += child.AttrText("Text");
    } else if (name == "TextLine") {
      pending += child.AttrText("Text");
      // Added even when empty, unlike addPending; PrintTextLines later prints such a line as two
      // spaces.
      add(std::move(pending));
      pending.clear();
    } else if (name == "TextBlock") {
      addPending();
      SplitLines(child.Text(), add);
    } else if (name == "Pass") {
      addPending();
      const int32_t n = child.AttrInt("Lines");
      // Tested before the cast: a negative count would become a huge size_t.
      if (n > 0) {
        reserve(static_cast<size_t>(n));
        TextLines.insert(TextLines.end(), static_cast<size_t>(n), std::string(" "));
      }
    }
  }
}

}  // namespace kovra
