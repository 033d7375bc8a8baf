/*
 * Turns the driver's text log into commands, payments and a total, then weighs them with the shift
 * and drawer readings to judge what became of a document. ReadDocumentLog is the parser that both
 * other entry points rest on: OnlyQueriesWentOut looks at the commands alone, while Decide reads
 * the document's lines and, for a receipt or return, the start-up's lines too. Decide collects
 * separate verdicts and settles only when they agree. Nothing is kept between calls, so a result
 * depends on the arguments alone.
 */
#include "core/Settle.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "kovrat5.h"

namespace kovrad {

namespace {

bool StartsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

// "24.50" or "-3.10" as kopiykas; false for anything else.
bool ReadMoney(const std::string& text, int64_t& kopiykas) {
  size_t i = 0;
  const bool negative = i < text.size() && text[i] == '-';
  if (negative) ++i;
  int64_t whole = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
    whole = whole * 10 + (text[i] - '0');
  // Exactly a point and two digits must be left, which also keeps the two reads below in range:
  // "24.50" stops at i = 2 and 2 + 3 is its size, while "24.5" is refused.
  if (digits == 0 || digits > 15 || i + 3 != text.size() || text[i] != '.') return false;
  const char a = text[i + 1], b = text[i + 2];
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  kopiykas = whole * 100 + (a - '0') * 10 + (b - '0');
  if (negative) kopiykas = -kopiykas;
  return true;
}

// Bytes of a dump line after its marker: true when one of them is not NAK.
bool NotOnlyNak(const std::string& line) {
  // The callers have matched a two-character prefix, so the line is never empty here. A line with
  // no bytes after the marker counts as nothing but NAK.
  std::istringstream bytes(line.substr(1));
  std::string byte;
  while (bytes >> byte)
    if (byte != "15") return true;
  return false;
}

// Queries and the cashier's name: commands that print nothing and change nothing fiscal.
bool ChangesNothing(int code) {
  return code == 0 || code == 1 || code == 3 || code == 6 || code == 33;
}

std::string Money(int64_t kopiykas) {
  // The sign is put back by hand because the division would lose it: -5 / 100 is 0, yet the text
  // must be "-0.05".
  const int64_t m = kopiykas < 0 ? -kopiykas : kopiykas;
  std::string cents = std::to_string(m % 100);
  if (cents.size() < 2) cents = "0" + cents;
  return (kopiykas < 0 ? "-" : "") + std::to_string(m / 100) + "." + cents;
}

// One piece of evidence and what it says. Unknown as a state is a verdict too: it blocks settling,
// unlike having no verdict at all.
struct TVerdict {
  TDocumentState state;
  const char* from;
  std::string message;
};

// The drawer's change a receipt makes once closed: the cash it kept (after the change).
TKnown ReceiptCash(const TDocumentLog& log, bool isReturn) {
  // Without the total the change cannot be told from the cash kept, so the answer is not known
  // rather than zero.
  if (!log.total.known) return {};
  int64_t due = log.total.value, cash = 0;
  for (const auto& p : log.payments) {
    // Each payment covers at most what is still due, and the rest is change. With 2450 due, a
    // payment of another type for 1000 and then cash of 2000 keep 1000 and 1450, so the drawer
    // gains 1450.
    const int64_t kept = std::max<int64_t>(0, std::min(p.amount, due));
    due -= kept;
    if (p.type == 0) cash += kept;
  }
  return {true, isReturn ? -cash : cash};
}

}  // namespace

TDocumentLog ReadDocumentLog(const std::string& text) {
  TDocumentLog log;
  std::istringstream in(text);
  std::string line;
  bool annulling = false;    // the last "Check is opened" waits for its command 11
  bool inAnnulment = false;  // the current command is that annulment
  bool replied = false, failed = false;
  char direction = 0;
  // A command's reply and failure lines come after its "Cmd " line, so it can be judged only when
  // the next one starts or the text ends. Hence the call before each push and the one after the
  // loop.
  const auto close = [&] {
    if (log.commands.empty()) return;
    log.commands.back().done = replied && !failed;
    if (inAnnulment && log.commands.back().done) log.annulled = true;
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (StartsWith(line, "Cmd ") && line.size() > 4) {
      close();
      TLoggedCommand c;
      c.code = std::atoi(line.c_str() + 4);
      log.commands.push_back(c);
      // Read before the flag is cleared: only the command directly after the announcement can be
      // the annulment, and close() later counts it only if it was done.
      inAnnulment = annulling && c.code == 11;
      annulling = false;
      replied = failed = false;
      direction = 0;
    } else if (StartsWith(line, "< ")) {
      direction = '<';
    } else if (StartsWith(line, "> ")) {
      direction = '>';
      if (!log.commands.empty() && NotOnlyNak(line)) log.commands.back().answered = true;
      // Stricter than answered: other bytes show the printer may have taken the command, but only
      // a line starting like this lets it count as done.
      if (StartsWith(line, "> 10 02")) replied = true;
    } else if (StartsWith(line, "  ") && direction == '>') {
      if (!log.commands.empty() && NotOnlyNak(line)) log.commands.back().answered = true;
    } else if (StartsWith(line, "Err.")) {
      failed = true;
    } else if (line == "Check is opened. Annulate...") {
      annulling = true;
    } else if (StartsWith(line, "Total: ")) {
      int64_t v = 0;
      if (ReadMoney(line.substr(7), v)) log.total = {true, v};
    } else if (StartsWith(line, "Pay  ")) {
      std::istringstream fields(line.substr(5));
      int type = -1;
      std::string amount;
      int64_t v = 0;
      if (fields >> type >> amount && ReadMoney(amount, v)) log.payments.push_back({type, v});
    }
  }
  close();
  return log;
}

bool OnlyQueriesWentOut(const std::string& evidence) {
  const TDocumentLog log = ReadDocumentLog(evidence);
  // The last command must be unfinished, as the exchange broke off there. An empty log proves
  // nothing and gives false, which also keeps back() valid.
  return !log.commands.empty() && !log.commands.back().done &&
         std::all_of(log.commands.begin(), log.commands.end(),
                     [](const TLoggedCommand& cmd) { return ChangesNothing(cmd.code); });
}

TSettlement Decide(const TSettleCase& c) {
  std::vector<TVerdict> verdicts;
  const TDocumentLog log = ReadDocumentLog(c.logged ? c.evidence : std::string());
  if (c.logged && !log.commands.empty()) {
    // Silence or bare NAK to every command that matters proves failure. The reverse proves
    // nothing: an answered command may belong to a document that broke off later, so it adds no
    // verdict.
    const bool taken = std::any_of(log.commands.begin(), log.commands.end(), [](const auto& cmd) {
      return cmd.answered && !ChangesNothing(cmd.code);
    });
    if (!taken)
      verdicts.push_back(
          {TDocumentState::Failed, "not-taken", "the printer took no command of the document"});
  }
  const bool receipt = c.kind == "receipt" || c.kind == "return";
  if (c.logged && receipt && ReadDocumentLog(c.startup).annulled)
    verdicts.push_back({TDocumentState::Failed, "annulled", "annulled by the printer"});
  // A shift already closed beforehand would look closed afterwards whether or not the report ran,
  // so it is no evidence.
  if (c.kind == "report-z" && c.shiftBefore.known && c.shiftBefore.value != KOVRAT5_SHIFT_CLOSED &&
      c.shiftAfter.known) {
    if (c.shiftAfter.value == KOVRAT5_SHIFT_CLOSED)
      verdicts.push_back({TDocumentState::Done, "shift", "the shift is closed now"});
    else
      verdicts.push_back({TDocumentState::Failed, "shift", "the shift is still open"});
  }
  TKnown expected;
  if (c.kind == "cash") expected = c.cashMoved;
  if (receipt && c.logged) expected = ReceiptCash(log, c.kind == "return");
  // An expected change of zero, as when no cash was kept, would match an untouched drawer in
  // either case, so it is left out.
  if (expected.known && expected.value != 0 && c.cashBefore.known && c.cashAfter.known) {
    // With 2450 expected and 10000 before, 12450 after means Done, 10000 means Failed, and 11000
    // gives "moved by 10.00, not 24.50" as Unknown.
    const int64_t moved = c.cashAfter.value - c.cashBefore.value;
    if (moved == expected.value)
      verdicts.push_back({TDocumentState::Done, "drawer",
                          "the cash in the drawer moved by exactly " + Money(moved)});
    else if (moved == 0)
      verdicts.push_back({TDocumentState::Failed, "drawer", "the cash in the drawer did not move"});
    else
      // Neither all nor nothing: not an outcome, and against any other verdict.
      verdicts.push_back(
          {TDocumentState::Unknown, "drawer",
           "the cash in the drawer moved by " + Money(moved) + ", not " + Money(expected.value)});
  }

  TSettlement out;
  if (verdicts.empty()) {
    out.message = c.logged ? "nothing the printer said decides it"
                           : "nothing the printer said decides it, and the driver's log is below "
                             "level 2: nothing is settled from it";
    return out;
  }
  // Comparing each verdict with the first is enough to prove them all equal. A lone Unknown also
  // ends here, as "not decided" with its message.
  for (const TVerdict& v : verdicts) {
    if (v.state != verdicts.front().state || v.state == TDocumentState::Unknown) {
      out.message = verdicts.size() > 1 ? "the evidence disagrees" : "not decided";
      for (const TVerdict& w : verdicts) out.message += std::string("; ") + w.message;
      return out;
    }
  }
  out.settled = true;
  out.state = verdicts.front().state;
  for (const TVerdict& v : verdicts) {
    out.from += (out.from.empty() ? "" : "+") + std::string(v.from);
    out.message += (out.message.empty() ? "" : "; ") + v.message;
  }
  return out;
}

}  // namespace kovrad
