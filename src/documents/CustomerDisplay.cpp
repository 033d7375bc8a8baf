// The two lines of the customer display, from the host's "Unfiscal" document.
#include <algorithm>
#include <string>

#include "documents/DocumentSupport.h"
#include "documents/Documents.h"
#include "link/Protocol.h"
#include "text/Common.h"

namespace kovra {

namespace {
constexpr uint8_t kDisplayLineLength = 20;
constexpr size_t kDisplayLines = 2;
}  // namespace

// Shows at most the first two collected lines. A document with none sends no command and gives
// kOk; one that cannot be read throws before anything is sent.
TResult CustomerDisplay(TSession& session, const char* text) {
  TXmlDocument document;
  const TXmlNode root =
      doc::OpenDocument(session.Log(), "UFRCustomerDisplay()", document, text, "Unfiscal");

  TResult result = Res::kOk;
  const std::vector<std::string> lines = CollectTextLines(root);
  const size_t n = std::min(lines.size(), kDisplayLines);
  // A failed line ends the loop, so its result is the one returned and the next line is not sent.
  for (size_t i = 0; i < n && result == Res::kOk; ++i) {
    TCommand command = session.BeginCommand(Cmd::kDisplayLine);
    // The first byte is the display line, 0 or 1.
    command.PutByte(static_cast<uint8_t>(i)).PutText(EncodeText(lines[i]), kDisplayLineLength);
    result = session.Execute(command);
  }
  return result;
}

}  // namespace kovra
