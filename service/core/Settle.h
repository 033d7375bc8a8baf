// What became of a document left unknown, decided from positive evidence only once its
// printer answers again: the driver's log of the document, the log of the start-up that
// followed it (where the driver annuls a receipt left open), the shift and the cash in the
// drawer before the document and after that start-up. Whatever does not prove an outcome
// leaves the document unknown; evidence that disagrees does too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Journal.h"

namespace kovrad {

// A value read from the printer, or not.
struct TKnown {
  bool known = false;
  int64_t value = 0;
};

struct TSettleCase {
  std::string kind;                // the document's kind: receipt, return, cash, report-z, ...
  bool logged = false;             // the driver's log was at level 2 or more: its lines can be read
  std::string evidence;            // the driver's log lines of the document
  std::string startup;             // the driver's log lines of the start-up after it
  TKnown shiftBefore, shiftAfter;  // KOVRAT5_SHIFT_*
  TKnown cashBefore, cashAfter;    // kopiykas in the drawer
  TKnown cashMoved;                // a cash movement: the sum of its amounts (in minus out)
};

struct TSettlement {
  bool settled = false;
  TDocumentState state = TDocumentState::Unknown;
  std::string from;     // what decided it: "annulled", "not-taken", "shift", "drawer" (joined by +)
  std::string message;  // what decided it, or why it stays unknown
};

TSettlement Decide(const TSettleCase& c);

// One command as the driver's log shows it.
struct TLoggedCommand {
  int code = -1;
  bool answered = false;  // anything but NAK came back for it: the printer may have taken it
  bool done = false;      // its reply came and no failure was logged for it
};

// The driver's log of one document at level 2, read for what settling needs.
struct TDocumentLog {
  std::vector<TLoggedCommand> commands;
  bool annulled = false;  // "Check is opened. Annulate...", and the annulment was done
  TKnown total;           // the receipt's total before its payments
  struct TPayment {
    int type;
    int64_t amount;
  };
  std::vector<TPayment> payments;  // as the driver sent them
};

TDocumentLog ReadDocumentLog(const std::string& text);

// The driver's log of a document that failed on the line shows that nothing of it went out:
// it stopped at a query (the status it asks first), before any command that prints or
// changes anything. Such a document could not have reached the printer.
bool OnlyQueriesWentOut(const std::string& evidence);

}  // namespace kovrad
