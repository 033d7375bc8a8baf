// Free text outside fiscal documents and the cash drawer, from the host's "Unfiscal"
// document; and the line list that the customer display reads from the same document.
#include <stdexcept>
#include <string>

#include "documents/DocumentSupport.h"
#include "documents/Documents.h"
#include "link/Protocol.h"
#include "text/Common.h"

namespace kovra {

namespace {

constexpr uint8_t kTextLineLength = 30;
constexpr uint8_t kCloseNonFiscal = 0xFF;

// The line list as the document's children make it; the limit is checked before a line is
// made, so that a huge "Lines" costs nothing.
class TLineCollector {
 public:
  void Reserve(size_t count) {
    if (count > kMaxTextLines - lines_.size()) {
      throw std::length_error("Too many text lines: the limit is " + std::to_string(kMaxTextLines));
    }
  }
  void Add(std::string line) {
    Reserve(1);
    lines_.push_back(std::move(line));
  }
  void AddPending() {
    if (pending_.empty()) return;
    Add(std::move(pending_));
    pending_.clear();
  }
  void Read(const TXmlNode& child) {
    const std::string name = child.Name();
    if (name == "TextPart") {
      pending_ += child.AttrText("Text");
    } else if (name == "TextLine") {
      pending_ += child.AttrText("Text");
      Add(std::move(pending_));
      pending_.clear();
    } else if (name == "TextBlock") {
      AddPending();
      SplitLines(child.Text(), [this](std::string line) { Add(std::move(line)); });
    } else if (name == "Pass") {
      AddPending();
      const int32_t n = child.AttrInt("Lines");
      if (n <= 0) return;
      Reserve(static_cast<size_t>(n));
      lines_.insert(lines_.end(), static_cast<size_t>(n), std::string(" "));
    }
  }
  std::vector<std::string> Take() { return std::move(lines_); }

 private:
  std::vector<std::string> lines_;
  std::string pending_;
};

TResult PrintTextLines(TSession& session, const TXmlNode& root) {
  const std::vector<std::string> lines = CollectTextLines(root);
  if (lines.empty()) return Res::kOk;
  TResult result = session.Execute(session.BeginCommand(Cmd::kStatus));
  if (result == Res::kOk && session.Reply().ReceiptOpen()) result = AnnulReceipt(session);
  for (size_t i = 0; i < lines.size() && result == Res::kOk; ++i) {
    ShortString line = EncodeText(lines[i]);
    // The printer takes no empty line.
    if (line.Empty()) line = "  ";
    result = session.Execute(session.BeginCommand(Cmd::kTextLine).PutText(line, kTextLineLength));
  }
  if (result == Res::kOk && root.AttrInt("CutAfter") == 1) {
    result = session.Execute(session.BeginCommand(Cmd::kTextLine).PutByte(kCloseNonFiscal));
  }
  return result;
}

}  // namespace

std::vector<std::string> CollectTextLines(const TXmlNode& root) {
  TLineCollector collector;
  for (TXmlNode child = root.FirstChild(); child; child = child.NextSibling()) {
    collector.Read(child);
  }
  return collector.Take();
}

TResult UnfiscalPrint(TSession& session, const char* text) {
  TLog& log = session.Log();
  TXmlDocument document;
  const TXmlNode root = doc::OpenDocument(log, "UFRUnfiscalPrint()", document, text, "Unfiscal");

  TResult result = PrintTextLines(session, root);
  log.FlushLog();
  if (result == Res::kOk && root.FindChild("Drawer")) {
    log.LogLine(1, "Open Drawer...");
    result = session.Execute(session.BeginCommand(Cmd::kOpenDrawer));
  }
  return result;
}

}  // namespace kovra
