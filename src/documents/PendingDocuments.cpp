// What a previous session may have left open on the printer: a receipt is annulled, a
// non-fiscal document closed.
#include "documents/Documents.h"
#include "link/Protocol.h"

namespace kovra {

namespace {
constexpr uint8_t kCloseNonFiscal = 0xFF;
}

TResult AnnulReceipt(TSession& session) {
  session.Log().LogLine(1, "Check is opened. Annulate...");
  return session.Execute(session.BeginCommand(Cmd::kAnnulReceipt));
}

TResult ClosePendingDocuments(TSession& session) {
  const TResult result = session.Execute(session.BeginCommand(Cmd::kStatus));
  if (result != Res::kOk) return result;
  if (session.Reply().ReceiptOpen()) return AnnulReceipt(session);
  if (session.Reply().NonFiscalOpen()) {
    session.Log().LogLine(1, "Not fiscal document is opened. Close...");
    return session.Execute(session.BeginCommand(Cmd::kTextLine).PutByte(kCloseNonFiscal));
  }
  return Res::kOk;
}

}  // namespace kovra
