// The command table, the reply every command gets, and the commands outside receipts and
// reports. Every handler checks everything first and changes the state only once nothing can
// be refused any more.
#include "Params.h"
#include "PrinterText.h"

namespace vp {

// The third field marks a query. A query runs its handler even under a forced answer and does not
// move the revision. Several codes share one handler, which tells them apart by the code it is
// given. Each code may stand here once, since the index built from this table keeps the last entry
// for a code.
const TFiscalMachine::TCommand TFiscalMachine::kCommands[] = {
    {cmd::kStatus, &TFiscalMachine::CmdStatus, true},
    {cmd::kDate, &TFiscalMachine::CmdDate, true},
    {cmd::kTime, &TFiscalMachine::CmdDate, true},
    {cmd::kOperator, &TFiscalMachine::CmdOperator, false},
    {cmd::kReturnItem, &TFiscalMachine::CmdItem, false},
    {cmd::kXReport, &TFiscalMachine::CmdReport, false},
    {cmd::kArticlesReport, &TFiscalMachine::CmdReport, false},
    {cmd::kAnnul, &TFiscalMachine::CmdAnnul, false},
    {cmd::kSaleItem, &TFiscalMachine::CmdItem, false},
    {cmd::kPayment, &TFiscalMachine::CmdPayment, false},
    {cmd::kCashIn, &TFiscalMachine::CmdCash, false},
    {cmd::kDetailByDates, &TFiscalMachine::CmdReport, false},
    {cmd::kDiscount, &TFiscalMachine::CmdDiscount, false},
    {cmd::kCashOut, &TFiscalMachine::CmdCash, false},
    {cmd::kBriefByDates, &TFiscalMachine::CmdReport, false},
    {cmd::kDisplay, &TFiscalMachine::CmdDisplay, false},
    {cmd::kDrawer, &TFiscalMachine::CmdDrawer, false},
    {cmd::kBriefByNumbers, &TFiscalMachine::CmdReport, false},
    {cmd::kDrawerCash, &TFiscalMachine::CmdDrawerCash, true},
    {cmd::kZReport, &TFiscalMachine::CmdReport, false},
    {cmd::kOnline, &TFiscalMachine::CmdOnline, false},
    {cmd::kText, &TFiscalMachine::CmdText, false},
};

const TFiscalMachine::TCommand* TFiscalMachine::FindCommand(uint8_t code) {
  // One look-up per frame: an index by code, made once.
  static const auto index = [] {
    // Starts out all null, so a code without a table entry is found as null. With 256 places,
    // every uint8_t is a valid index.
    std::array<const TCommand*, 256> byCode{};
    for (const TCommand& c : kCommands) byCode[c.code] = &c;
    return byCode;
  }();
  return index[code];
}

TBytes TFiscalMachine::Execute(const TBytes& body, const TForcedAnswer& forced,
                               uint32_t& printedLines) {
  // The body holds a leading byte that the reply echoes, the code, the parameters and one closing
  // byte. It must be at least 3 bytes long, or the size below wraps around; a body of 7 bytes
  // carries 4 parameter bytes.
  const uint8_t code = body[1];
  TParams params(body.data() + 2, body.size() - 3);
  TResult r;
  const uint32_t before = tape_.Printed();
  // Counted before the look-up, so unknown and refused commands count too.
  ++commandCount_[code];
  const TCommand* command = FindCommand(code);
  if (!command) {
    r.status = status::kCommandRejected;
  } else if (forced.forced && !command->query) {
    // A forced answer to a command that is no query replaces the handler, so neither the state nor
    // the tape is touched.
    r.status = forced.status;
    r.error = forced.error;
  } else {
    (this->*command->handler)(code, params, r);
    // A query has already put its data into the reply; the forced status bits are added to its
    // own, and its error is replaced only by a nonzero one.
    if (forced.forced) {
      r.status |= forced.status;
      if (forced.error) r.error = forced.error;
    }
  }
  if (command && !command->query && !r.Refused()) ++revision_;
  printedLines = tape_.Printed() - before;

  TBytes reply;
  // Six more than the data: five leading bytes and the checksum.
  reply.reserve(r.data.size() + 6);
  reply.push_back(body[0]);
  reply.push_back(code);
  // The condition bits and the state byte are taken after the handler has run, so the reply shows
  // the state the command left behind.
  reply.push_back(static_cast<uint8_t>(r.status | ConditionBits(code)));
  reply.push_back(r.error);
  reply.push_back(StateByte());
  reply.insert(reply.end(), r.data.begin(), r.data.end());
  // Has to come last, because it covers every byte put in so far.
  reply.push_back(Checksum(reply));
  return reply;
}

// The common refusals of fiscal commands, in the order the printer checks them.
bool TFiscalMachine::Allowed(TResult& r, bool needsNoReceipt, bool prints) {
  // An open non-fiscal document sets the rejected bit as well as the error; the two refusals below
  // set the error alone.
  if (s_.nonFiscalOpen) {
    r.status |= status::kCommandRejected;
    r.error = perr::kNotInThisMode;
    return false;
  }
  if (needsNoReceipt && ReceiptOpen()) {
    r.error = perr::kReceiptOpen;
    return false;
  }
  if (prints && paperOut_) {
    r.error = perr::kPaperOut;
    return false;
  }
  return true;
}

void TFiscalMachine::CmdStatus(uint8_t, TParams& p, TResult& r) {
  if (!p.Done()) {
    r.error = perr::kBadLength;
    return;
  }
  const uint16_t word = ModeWord();
  // The mode word goes out low byte first, followed by the serial number.
  r.data.push_back(static_cast<uint8_t>(word));
  r.data.push_back(static_cast<uint8_t>(word >> 8));
  r.data.insert(r.data.end(), s_.serial.begin(), s_.serial.end());
}

void TFiscalMachine::CmdDate(uint8_t code, TParams& p, TResult& r) {
  if (!p.Done()) {
    r.error = perr::kBadLength;
    return;
  }
  // The clock is read once, so the fields of one reply belong to the same moment.
  const TDateTime now = DateTime();
  if (code == cmd::kTime) {
    r.data = {ToBcd(now.hour), ToBcd(now.minute), ToBcd(now.second)};
  } else {
    // Only two digits of the year fit the BCD byte: 2024 goes out as 24 hex.
    r.data = {ToBcd(now.day), ToBcd(now.month), ToBcd(now.year % 100)};
  }
}

void TFiscalMachine::CmdOperator(uint8_t, TParams& p, TResult& r) {
  // The fields are read in the order they are sent, and the length is judged once afterwards by
  // Done; no value is used before that.
  const uint8_t number = p.Byte();
  const uint16_t password = p.U16();
  const std::string name = p.Text(15);
  if (!p.Done()) {
    r.error = perr::kBadLength;
    return;
  }
  // Operator 0 is the only one accepted.
  if (number != 0) {
    r.error = perr::kNoSuchNumber;
    return;
  }
  if (password != pswCashier_) {
    r.error = perr::kBadPassword;
    return;
  }
  if (!Allowed(r, true, false)) return;
  s_.operatorName = name;
}

void TFiscalMachine::CmdCash(uint8_t code, TParams& p, TResult& r) {
  const bool in = code == cmd::kCashIn;
  const uint32_t amount = p.U32();
  if (!p.Done()) {
    r.error = perr::kBadLength;
    return;
  }
  // Paper is not asked about here but further down, so that an expired shift or a wrong amount is
  // reported ahead of missing paper.
  if (!Allowed(r, true, false)) return;
  if (ShiftExpired()) {
    r.error = perr::kNeedZReport;
    return;
  }
  if (in && s_.drawerCash + amount > kMaxDrawerCash) {
    r.error = perr::kTurnoverOverflow;
    return;
  }
  // Keeps the subtraction below from going under zero; paying out the exact contents is allowed
  // and leaves 0.
  if (!in && amount > s_.drawerCash) {
    r.error = perr::kNotEnoughCash;
    return;
  }
  if (paperOut_) {
    r.error = perr::kPaperOut;
    return;
  }
  // From here on nothing is refused, so the drawer, the shift total and the printed slip stay in
  // agreement.
  s_.drawerCash = in ? s_.drawerCash + amount : s_.drawerCash - amount;
  (in ? s_.shift.cashIn : s_.shift.cashOut) += amount;
  PrintRule('=');
  PrintCentered(in ? "СЛУЖБОВЕ ВНЕСЕННЯ" : "СЛУЖБОВА ВИДАЧА");
  if (!s_.operatorName.empty()) Print("КАСИР: " + PrinterTextToUtf8(s_.operatorName));
  PrintColumns("СУМА", FormatMoney(amount));
  PrintColumns("ГОТІВКА В КАСІ", FormatMoney(static_cast<int64_t>(s_.drawerCash)));
  PrintStamp();
  PrintRule('=');
}

void TFiscalMachine::CmdDrawerCash(uint8_t, TParams& p, TResult& r) {
  if (!p.Done()) {
    r.error = perr::kBadLength;
    return;
  }
  // Five bytes, low byte first, one more than the four of a single cash amount: 300 goes out as 2C
  // 01 00 00 00 hex.
  for (int i = 0; i < 5; ++i) r.data.push_back(static_cast<uint8_t>(s_.drawerCash >> (8 * i)));
}

void TFiscalMachine::CmdDisplay(uint8_t, TParams& p, TResult& r) {
  const uint8_t line = p.Byte();
  const std::string text = p.Text(20);
  if (!p.Done()) {
    r.error = perr::kBadLength;
    return;
  }
  if (line > 1) {
    r.error = perr::kNoSuchNumber;
    return;
  }
  // With no display connected the command still succeeds, and its text is dropped.
  if (!displayConnected_) return;
  s_.display[line] = text;
  if (peripheralSink_) peripheralSink_(line, DisplayLine(line));
}

void TFiscalMachine::CmdDrawer(uint8_t, TParams& p, TResult& r) {
  if (!p.Done()) {
    r.error = perr::kBadLength;
    return;
  }
  ++s_.drawerOpenings;
  // Line -1 with an empty text stands for the drawer; display lines come to the same sink as 0 and
  // 1.
  if (peripheralSink_) peripheralSink_(-1, {});
}

void TFiscalMachine::CmdOnline(uint8_t, TParams& p, TResult& r) {
  if (!p.Done()) {
    r.error = perr::kBadLength;
    return;
  }
  s_.online = true;
}

void TFiscalMachine::CmdText(uint8_t, TParams& p, TResult& r) {
  // Decided on the raw bytes before any text is read, since the closing byte alone would otherwise
  // pass as a text of one character.
  const bool close = p.Size() == 1 && p.At(0) == cmd::kTextClose;
  std::string text;
  if (!close) {
    text = p.Text(30);
    if (!p.Done()) {
      r.error = perr::kBadLength;
      return;
    }
  }
  // Allowed is not used here because it refuses while a non-fiscal document is open, which is just
  // when further lines and the closing are expected.
  if (ReceiptOpen()) {
    r.error = perr::kReceiptOpen;
    return;
  }
  if (close && !s_.nonFiscalOpen) {
    r.status |= status::kCommandRejected;
    r.error = perr::kNotInThisMode;
    return;
  }
  if (paperOut_) {
    r.error = perr::kPaperOut;
    return;
  }
  if (close) {
    PrintStamp();
    PrintRule('=');
    s_.nonFiscalOpen = false;
    return;
  }
  // Called ahead of every text line, so the first line needs no separate opening command.
  OpenNonFiscal();
  Print(PrinterTextToUtf8(text));
}

}  // namespace vp
