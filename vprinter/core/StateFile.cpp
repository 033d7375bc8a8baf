/*
 * Turns a printer's state into text and reads it back. Writing puts down a header, the readable
 * description, the "m." lines of the memory and the clock, then a checksum over everything before
 * it. Reading checks the header and the checksum first, then hands each "m." line to the function
 * that a table names for its key, and at the end makes sure the required lines were there. Writer
 * and reader share no description of the fields, so the order of fields in a line must be changed
 * on both sides together.
 */
#include "StateFile.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <vector>

#include "TVirtualPrinter.h"

namespace vp {

namespace {

// A file whose first line differs from this is refused before its checksum is looked at, so
// changing the text makes existing files unreadable.
constexpr std::string_view kHeader = "vprinter-state=1";
constexpr std::string_view kChecksumKey = "checksum=";

// FNV-1a: enough to tell a damaged file from a whole one.
uint32_t Fnv1a(std::string_view text) {
  uint32_t h = 2166136261u;
  for (char c : text) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  return h;
}

// One "m." line being written: numbers and texts (hex of their bytes, '-' when empty).
class TLineWriter {
 public:
  // The key gets its prefix here and the fields follow, parted by single spaces: key held with the
  // text AB gives m.held=4142.
  explicit TLineWriter(const char* key) : line_(std::string("m.") + key + "=") {}
  TLineWriter& Num(int64_t v) {
    Sep();
    line_ += std::to_string(v);
    return *this;
  }
  TLineWriter& Text(const std::string& bytes) {
    Sep();
    // An empty text still needs a visible mark, as the reader treats an empty word as a missing
    // field.
    if (bytes.empty()) line_ += '-';
    char hex[3];
    // Unsigned, so that a byte such as 0xD0 prints as d0 and is not widened with its sign.
    for (unsigned char c : bytes) {
      std::snprintf(hex, sizeof hex, "%02x", c);
      line_ += hex;
    }
    return *this;
  }
  template <typename T, size_t N>
  TLineWriter& Nums(const std::array<T, N>& values) {
    for (T v : values) Num(static_cast<int64_t>(v));
    return *this;
  }
  std::string Done() { return line_ + "\n"; }

 private:
  void Sep() {
    // An equals sign at the end means that no field has been written yet: fields consist of
    // digits, hex letters and '-', so they cannot end in one.
    if (line_.back() != '=') line_ += ' ';
  }
  std::string line_;
};

// One "m." line being read: each field checked for its range.
class TLineReader {
 public:
  explicit TLineReader(std::string_view fields) : rest_(fields) {}
  // The whole word must be a number: 12x and an empty word both fail. The parsed value is stored
  // before the range is judged, so v must not be used after a false.
  bool Num(int64_t& v, int64_t lo, int64_t hi) {
    const std::string_view word = Next();
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
    return Ok(ec == std::errc() && end == word.data() + word.size() && v >= lo && v <= hi);
  }
  template <typename T>
  bool Int(T& out, int64_t lo, int64_t hi) {
    // Going through 64 bits lets the range be checked before the value is narrowed; 300 meant for
    // a byte is refused instead of becoming 44.
    int64_t v = 0;
    if (!Num(v, lo, hi)) return false;
    out = static_cast<T>(v);
    return true;
  }
  bool Flag(bool& out) {
    int64_t v = 0;
    if (!Num(v, 0, 1)) return false;
    out = v == 1;
    return true;
  }
  bool Text(std::string& out) {
    const std::string_view word = Next();
    out.clear();
    if (word == "-") return true;
    // An empty word or an odd number of digits is a fault of the line; an empty text has to be
    // written as '-'.
    if (word.empty() || word.size() % 2) return Ok(false);
    for (size_t i = 0; i < word.size(); i += 2) {
      unsigned v = 0;
      const auto [end, ec] = std::from_chars(word.data() + i, word.data() + i + 2, v, 16);
      // from_chars may stop early, as at the g of 4g, so the end position is checked as well as
      // the error.
      if (ec != std::errc() || end != word.data() + i + 2) return Ok(false);
      out += static_cast<char>(v);
    }
    return true;
  }
  template <typename T, size_t N>
  bool Nums(std::array<T, N>& values, int64_t lo, int64_t hi) {
    for (T& v : values)
      if (!Int(v, lo, hi)) return false;
    return true;
  }
  // Every field read, and nothing left over.
  bool Finished() const { return good_ && rest_.empty(); }

 private:
  // At the end of the line this returns an empty word, which Num and Text both refuse; that is how
  // a line with too few fields is noticed.
  std::string_view Next() {
    const size_t space = rest_.find(' ');
    const std::string_view word = rest_.substr(0, space);
    rest_ = space == std::string_view::npos ? std::string_view() : rest_.substr(space + 1);
    return word;
  }
  // One failure sticks: good_ never goes back to true, so Finished() reports it even if later
  // fields read well.
  bool Ok(bool ok) {
    good_ = good_ && ok;
    return ok;
  }
  std::string_view rest_;
  bool good_ = true;
};

constexpr int64_t kMax32 = 0xFFFFFFFFll;
// A quarter of the 64-bit range leaves headroom: four values at the limit can still be added
// without overflow.
constexpr int64_t kMin64 = INT64_MIN / 4, kMax64 = INT64_MAX / 4;

// Used for the running shift and for every Z record. ReadTotals takes the fields in this same
// order, so a field added here has to be added there at the same place.
void WriteTotals(TLineWriter& w, const TTotals& t) {
  w.Num(t.sales).Num(t.returns).Num(t.annulled).Num(t.salesSum).Num(t.returnsSum);
  w.Num(t.discounts).Num(t.cashIn).Num(t.cashOut);
  w.Nums(t.salesByTax).Nums(t.returnsByTax).Nums(t.salesByPayment).Nums(t.returnsByPayment);
}

// The && chain runs from left to right, and each call takes the next word, so the order of the
// calls is the order of the fields.
bool ReadTotals(TLineReader& r, TTotals& t) {
  return r.Int(t.sales, 0, kMax32) && r.Int(t.returns, 0, kMax32) && r.Int(t.annulled, 0, kMax32) &&
         r.Num(t.salesSum, kMin64, kMax64) && r.Num(t.returnsSum, kMin64, kMax64) &&
         r.Num(t.discounts, kMin64, kMax64) && r.Num(t.cashIn, 0, kMax64) &&
         r.Num(t.cashOut, 0, kMax64) && r.Nums(t.salesByTax, kMin64, kMax64) &&
         r.Nums(t.returnsByTax, kMin64, kMax64) && r.Nums(t.salesByPayment, kMin64, kMax64) &&
         r.Nums(t.returnsByPayment, kMin64, kMax64);
}

std::string MemoryLines(const TFiscalState& s) {
  std::string out;
  out += TLineWriter("printer")
             .Text(s.serial)
             .Num(s.fiscalised)
             .Num(s.online)
             .Num(s.nonFiscalOpen)
             .Done();
  out += TLineWriter("shift").Num(s.shiftOpen).Num(s.shiftStartMs).Done();
  out += TLineWriter("operator").Text(s.operatorName).Done();
  out += TLineWriter("drawer").Num(static_cast<int64_t>(s.drawerCash)).Num(s.drawerOpenings).Done();
  out += TLineWriter("display").Text(s.display[0]).Text(s.display[1]).Done();
  out += TLineWriter("counters").Num(s.receiptCounter).Num(s.zCounter).Done();
  // WriteTotals takes a reference to change, which a temporary cannot bind to, so this writer has
  // a name.
  TLineWriter totals("totals");
  WriteTotals(totals, s.shift);
  out += totals.Done();
  const TReceipt& rc = s.receipt;
  // With no receipt open the line is left out, and the reader then keeps its empty receipt. When
  // there is one it must come before its items and held lines, which are refused without it.
  if (rc.kind != TReceiptKind::None) {
    out += TLineWriter("receipt")
               .Num(static_cast<int>(rc.kind))
               .Num(rc.number)
               .Num(rc.total)
               .Num(rc.receiptDiscounts)
               .Num(rc.paid)
               .Nums(rc.paidByType)
               .Num(rc.paying)
               .Num(rc.itemDiscounts)
               .Num(rc.holding)
               .Done();
    for (const TItem& i : rc.items)
      out += TLineWriter("item")
                 .Num(i.code)
                 .Num(i.quantity)
                 .Num(i.decimals)
                 .Num(i.price)
                 .Num(i.tax)
                 .Num(i.amount)
                 .Text(i.name)
                 .Done();
    for (const std::string& line : rc.held) out += TLineWriter("held").Text(line).Done();
  }
  for (const auto& [code, a] : s.articles)
    out += TLineWriter("article").Num(code).Num(a.quantity).Num(a.amount).Text(a.name).Done();
  for (const TZRecord& z : s.zReports) {
    TLineWriter w("z");
    w.Num(z.number).Num(z.atMs);
    WriteTotals(w, z.totals);
    out += w.Done();
  }
  return out;
}

}  // namespace

std::string StateFileText(const TVirtualPrinter& printer, int64_t nowUnix) {
  std::string text(kHeader);
  text += '\n';
  // The reader passes over lines that do not begin with "m.", so this description must not contain
  // such a line and must end with a line break.
  text += printer.DescribeState();
  text += MemoryLines(printer.Fiscal().Memory());
  // The printer's clock and the computer's clock are stored side by side, as taken at the same
  // moment.
  text += TLineWriter("clock").Num(printer.Fiscal().NowMs()).Num(nowUnix).Done();
  char sum[32];
  // Computed over the text up to here, before the checksum line is added; ReadStateFile cuts at
  // the same place to compare.
  std::snprintf(sum, sizeof sum, "%08x\n", Fnv1a(text));
  return text + std::string(kChecksumKey) + sum;
}

namespace {

// Values go straight into saved, so a failed read leaves it partly filled. The views in seen come
// from the kLineKinds table and not from the file's text.
struct TReading {
  TSavedPrinter& saved;
  bool receipt = false;  // items and held lines belong to it
  std::vector<std::string_view> seen;
};

bool ReadPrinter(TLineReader& r, TReading& c) {
  TFiscalState& s = c.saved.memory;
  return r.Text(s.serial) && s.serial.size() == TFiscalMachine::kSerialLength &&
         r.Flag(s.fiscalised) && r.Flag(s.online) && r.Flag(s.nonFiscalOpen);
}

bool ReadShift(TLineReader& r, TReading& c) {
  TFiscalState& s = c.saved.memory;
  return r.Flag(s.shiftOpen) && r.Num(s.shiftStartMs, kMin64, kMax64);
}

bool ReadOperator(TLineReader& r, TReading& c) {
  return r.Text(c.saved.memory.operatorName);
}

bool ReadDrawer(TLineReader& r, TReading& c) {
  TFiscalState& s = c.saved.memory;
  // The same ceiling that CashPaymentRefusal keeps while the printer runs.
  return r.Int(s.drawerCash, 0, static_cast<int64_t>(TFiscalMachine::kMaxDrawerCash)) &&
         r.Int(s.drawerOpenings, 0, kMax32);
}

bool ReadDisplay(TLineReader& r, TReading& c) {
  return r.Text(c.saved.memory.display[0]) && r.Text(c.saved.memory.display[1]);
}

bool ReadCounters(TLineReader& r, TReading& c) {
  return r.Int(c.saved.memory.receiptCounter, 0, kMax32) &&
         r.Int(c.saved.memory.zCounter, 0, kMax32);
}

bool ReadShiftTotals(TLineReader& r, TReading& c) {
  return ReadTotals(r, c.saved.memory.shift);
}

bool ReadReceipt(TLineReader& r, TReading& c) {
  TReceipt& rc = c.saved.memory.receipt;
  int kind = 0;
  // Set as soon as the line turns up; ReadItem and ReadHeld look at it, so their lines have to
  // follow this one.
  c.receipt = true;
  if (!r.Int(kind, 1, 2)) return false;
  rc.kind = static_cast<TReceiptKind>(kind);
  return r.Int(rc.number, 0, kMax32) && r.Num(rc.total, kMin64, kMax64) &&
         r.Num(rc.receiptDiscounts, kMin64, kMax64) && r.Num(rc.paid, kMin64, kMax64) &&
         r.Nums(rc.paidByType, kMin64, kMax64) && r.Flag(rc.paying) &&
         r.Num(rc.itemDiscounts, kMin64, kMax64) && r.Flag(rc.holding);
}

bool ReadItem(TLineReader& r, TReading& c) {
  TItem i;
  // Code, quantity, decimals and tax keep to what CmdItem accepts: a 24-bit quantity, at most 3
  // decimals, tax 0x80 to 0x9F. The tax range matters most, since TurnoverByTax indexes an array
  // with it.
  if (!c.receipt || !r.Int(i.code, 0, INT32_MAX) || !r.Int(i.quantity, 0, 0xFFFFFF) ||
      !r.Int(i.decimals, 0, 3) || !r.Int(i.price, INT32_MIN, INT32_MAX) ||
      !r.Int(i.tax, 0x80, 0x9F) || !r.Num(i.amount, kMin64, kMax64) || !r.Text(i.name))
    return false;
  c.saved.memory.receipt.items.push_back(std::move(i));
  return true;
}

bool ReadHeld(TLineReader& r, TReading& c) {
  std::string line;
  if (!c.receipt || !r.Text(line)) return false;
  c.saved.memory.receipt.held.push_back(std::move(line));
  return true;
}

bool ReadArticle(TLineReader& r, TReading& c) {
  int32_t code = 0;
  TArticle a;
  if (!r.Int(code, 0, INT32_MAX) || !r.Num(a.quantity, kMin64, kMax64) ||
      !r.Num(a.amount, kMin64, kMax64) || !r.Text(a.name))
    return false;
  // emplace does not insert a code that is already there, so a repeated article makes the line
  // fail instead of replacing the first.
  return c.saved.memory.articles.emplace(code, std::move(a)).second;
}

bool ReadZ(TLineReader& r, TReading& c) {
  TZRecord z;
  if (!r.Int(z.number, 1, kMax32) || !r.Num(z.atMs, kMin64, kMax64) || !ReadTotals(r, z.totals))
    return false;
  c.saved.memory.zReports.push_back(std::move(z));
  return true;
}

bool ReadClock(TLineReader& r, TReading& c) {
  return r.Num(c.saved.printerMs, kMin64, kMax64) && r.Num(c.saved.savedAtUnix, 0, kMax64);
}

struct TLineKind {
  std::string_view key;
  bool (*read)(TLineReader&, TReading&);
  bool once;  // at most one, and required
};

// A new kind of line needs a row here as well as a writer in MemoryLines or StateFileText. Marking
// it true makes files without that line count as incomplete, including those saved before it
// existed.
const TLineKind kLineKinds[] = {
    {"printer", ReadPrinter, true},    {"shift", ReadShift, true},
    {"operator", ReadOperator, true},  {"drawer", ReadDrawer, true},
    {"display", ReadDisplay, true},    {"counters", ReadCounters, true},
    {"totals", ReadShiftTotals, true}, {"receipt", ReadReceipt, false},
    {"item", ReadItem, false},         {"held", ReadHeld, false},
    {"article", ReadArticle, false},   {"z", ReadZ, false},
    {"clock", ReadClock, true},
};

bool ReadMemoryLine(std::string_view line, TReading& c, std::string& error) {
  const size_t eq = line.find('=');
  // The caller has made sure of the "m." prefix, which the 2 steps over. For m.z=1 the sign is at
  // 3, so the key is one character long; with no sign the key is empty, matches no row and is
  // reported as unknown.
  const std::string_view key = line.substr(2, eq == std::string_view::npos ? 0 : eq - 2);
  for (const TLineKind& kind : kLineKinds) {
    if (kind.key != key) continue;
    const bool again = std::find(c.seen.begin(), c.seen.end(), key) != c.seen.end();
    // A receipt may be absent, so it is not marked once, but a second one would mix its fields and
    // items with the first.
    if ((kind.once || key == "receipt") && again) {
      error = "m." + std::string(key) + " given twice";
      return false;
    }
    c.seen.push_back(kind.key);
    TLineReader reader(line.substr(eq + 1));
    // The reader must succeed and use up the line, so a surplus field is refused as firmly as a
    // missing one.
    if (kind.read(reader, c) && reader.Finished()) return true;
    error = "m." + std::string(key) + ": a value is missing, out of range or not a number";
    return false;
  }
  error = "unknown line '" + std::string(line.substr(0, eq)) + "'";
  return false;
}

}  // namespace

bool ReadStateFile(std::string_view text, TSavedPrinter& saved, std::string& error) {
  // The last occurrence counts, as the description above it might hold the same words.
  const size_t sumAt = text.rfind(kChecksumKey);
  // The line break is part of the comparison, so a header of vprinter-state=10 is not taken for
  // vprinter-state=1.
  if (text.substr(0, kHeader.size() + 1) != std::string(kHeader) + "\n") {
    error =
        "not a state file of this printer (its first line is not '" + std::string(kHeader) + "')";
    return false;
  }
  char sum[16];
  std::snprintf(sum, sizeof sum, "%08x\n",
                sumAt == std::string_view::npos ? 0 : Fnv1a(text.substr(0, sumAt)));
  // The key must start a line, and what follows must be exactly eight hex digits and a line break,
  // so text added after the checksum is refused too.
  if (sumAt == std::string_view::npos || (sumAt > 0 && text[sumAt - 1] != '\n') ||
      text.substr(sumAt + kChecksumKey.size()) != sum) {
    error = "damaged: its checksum does not match (cut short or changed)";
    return false;
  }
  // Until this point saved is untouched. From here on a false result can leave it half filled, so
  // the caller must not use it then.
  saved = TSavedPrinter{};
  TReading reading{saved, false, {}};
  size_t lineNumber = 1, from = kHeader.size() + 1;
  while (from < sumAt) {
    // The character before the checksum was found to be a line break, so each search in this loop
    // ends at or before it and to is a real position.
    const size_t to = text.find('\n', from);
    const std::string_view line = text.substr(from, to - from);
    from = to + 1;
    ++lineNumber;
    if (line.substr(0, 2) != "m.") continue;  // the state as people read it
    if (!ReadMemoryLine(line, reading, error)) {
      error = "line " + std::to_string(lineNumber) + ": " + error;
      return false;
    }
  }
  for (const TLineKind& kind : kLineKinds) {
    if (!kind.once ||
        std::find(reading.seen.begin(), reading.seen.end(), kind.key) != reading.seen.end())
      continue;
    error = "incomplete: no m." + std::string(kind.key) + " line";
    return false;
  }
  return true;
}

}  // namespace vp
