/*
 * Turns a command name and its arguments into a TJob: a runner to call, the XML it will need, and
 * a label for the output. ParseCommand looks the name up in the table that Commands() builds and
 * calls that entry's parser, which reads a document file or has one built from the typed
 * arguments. Failures leave by way of Usage, which throws TUsageError, so a parser that returns
 * has accepted its input; lesser doubts go to stderr through Note and the job still goes ahead.
 * The parsers make no driver calls. The same table also feeds the command list, the help pages and
 * the spelling suggestions.
 */
#include "Commands.h"

#include <algorithm>
#include <cstring>

#include "Platform.h"
#include "Runners.h"
#include "host/Documents.h"
#include "host/Text.h"

namespace ufrctl {

using host::CheckPrintableText;
using host::FormatMoney;
using host::IsValidDate;
using host::IsValidUtf8;
using host::Nearest;
using host::ParseInteger;
using host::PrinterLength;
using host::ReadDocumentKind;
using host::TDocumentKind;
using host::TReceiptSums;

// The command is left empty because helpers shared by several commands call this too; ParseCommand
// fills it in as the exception passes. As the function never returns, callers may go on to
// dereference a value they have just tested.
void Usage(const std::string& message) {
  throw TUsageError{message, {}};
}

namespace {

// 16 times 2^20 is 16777216 bytes; a file of exactly that size is still accepted.
constexpr size_t kMaxDocumentBytes = 16u << 20;
// Both widths only trigger a note in PrintedText, they cut nothing. The help texts in Commands()
// state the same 30 and 20 as literals, so change them together.
constexpr size_t kTextLineWidth = 30;
constexpr size_t kDisplayWidth = 20;

// The DocTypes and ReportTypes the driver acts on; with any other it prints nothing.
const char* const kDocTypes[] = {"Receipt", "Return", "Deletion", "CashInOut", "Report"};
const char* const kReportTypes[] = {"X",        "Z", "BriefByNumber", "BriefByDate", "DetailByDate",
                                    "ByArticul"};

// Goes to stderr, so notes do not mix with anything written to stdout.
void Note(const std::string& text) {
  std::fprintf(stderr, "ufrctl: note: %s\n", text.c_str());
  std::fflush(stderr);
}

// "500.00" or "12,5": money written in units, which the documents do not take.
std::optional<int64_t> DecimalMoney(const std::string& text) {
  // Either separator counts, and the first one found splits the text. A plain "5000" has none and
  // gives nullopt, which ParseCash takes as leave to read it as hundredths.
  const size_t sep = text.find_first_of(".,");
  if (sep == std::string::npos || text.size() - sep - 1 > 2) return std::nullopt;
  // 42949672 is 4294967295 / 100 rounded down, which keeps the units in step with the range
  // ParseCash accepts in hundredths.
  const auto units = ParseInteger(text.substr(0, sep), -42949672, 42949672);
  std::string cents = text.substr(sep + 1);
  // Pads on the right, since a single digit means tenths: "12,5" gives "50" and so 1250, not 1205.
  // "12." becomes "00" and gives 1200.
  cents.resize(2, '0');
  const auto hundredths = ParseInteger(cents, 0, 99);
  // A sign after the separator is refused outright, so that "5.+5" is not taken for money,
  // whatever ParseInteger makes of it.
  if (!units || !hundredths || cents[0] == '-' || cents[0] == '+') return std::nullopt;
  // The sign is read from the text because the units can lose it: in "-0.50" they are 0, yet the
  // result must be -50. For "-12.50" the sum is -1200 - 50 = -1250.
  const bool negative = text[0] == '-';
  return *units * 100 + (negative ? -*hundredths : *hundredths);
}

// The part of the checking that holds for every document, whatever its kind; ParseDoc relies on
// this alone, the other file commands go on through CheckedDocument.
std::string ReadDocumentFile(const std::string& command, const std::string& path) {
  std::string error;
  const auto text = ReadWholeFile(path, error);
  if (!text) Usage(command + ": " + path + ": " + error);
  if (text->size() > kMaxDocumentBytes) Usage(command + ": " + path + ": too big for a document");
  // The driver reads a document up to its first NUL: the rest would go unnoticed.
  if (text->find('\0') != std::string::npos) Usage(command + ": " + path + ": holds a NUL byte");
  return *text;
}

// Here a document whose kind cannot be read is a usage error. ParseDoc calls ReadDocumentKind
// itself because it has to let such a document through.
TDocumentKind KindOf(const std::string& command, const std::string& path, const std::string& text) {
  if (!IsValidUtf8(text)) Usage(command + ": " + path + ": is not UTF-8 text");
  std::string error;
  const auto kind = ReadDocumentKind(text, error);
  if (!kind) Usage(command + ": " + path + ": " + error);
  return *kind;
}

std::string Listed(const std::vector<std::string>& names) {
  std::string out;
  // The first name is tested before the last, so a single name gets no "or". Two give "Return" or
  // "Deletion", each in quotes; with three, a comma goes between the first two.
  for (size_t i = 0; i < names.size(); ++i)
    out += (i == 0 ? "\"" : i + 1 == names.size() ? " or \"" : ", \"") + names[i] + "\"";
  return out;
}

// Reads a document file and makes sure it is the kind the command is for.
std::string CheckedDocument(const std::string& command, const std::string& path,
                            const std::string& root, const std::vector<std::string>& docTypes,
                            TDocumentKind* kindOut = nullptr) {
  std::string text = ReadDocumentFile(command, path);
  const TDocumentKind kind = KindOf(command, path, text);
  // Filled in before the root and DocType are compared, but a mismatch throws, so a caller that
  // gets control back holds the kind of an accepted document.
  if (kindOut) *kindOut = kind;
  // The root comes first: a DocType complaint would mislead if the document were of another sort
  // altogether.
  if (kind.root != root) {
    Usage(command + ": " + path + ": the root element is <" + kind.root + ">, not <" + root + ">");
  }
  // An empty list means any DocType will do, as for the Unfiscal documents of text and display.
  if (docTypes.empty() ||
      std::find(docTypes.begin(), docTypes.end(), kind.docType) != docTypes.end()) {
    return text;
  }
  Usage(command + ": " + path + ": its DocType is \"" + kind.docType + "\", not " +
        Listed(docTypes) + " (doc FILE sends any fiscal document as it is)");
}

// Payments short of the total are the host's right (the driver closes the receipt with a
// payment of its own), but seldom what a person at the command line meant.
void NoteReceiptCoverage(const std::string& path, const TDocumentKind& kind) {
  // Kinds without receipt sums have nothing to compare. Payments equal to the total or above it
  // pass silently; with a total of 10000 and 8000 paid, the note names the remaining 2000
  // hundredths.
  if (!kind.receipt || kind.receipt->paid >= kind.receipt->total) return;
  const TReceiptSums& s = *kind.receipt;
  Note(path + ": the payments (" + FormatMoney(s.paid) + ") do not cover the receipt's total (" +
       FormatMoney(s.total) +
       "); the driver closes the receipt with its closing payment (payment type 3) for the "
       "rest, " +
       FormatMoney(s.total - s.paid));
}

// A text the user typed, to be printed or shown: fit for XML, and told about what the
// printer will do with it.
std::string PrintedText(const std::string& what, const std::string& text, size_t width) {
  // Unprintable text ends the command, while text that is merely too long only earns a note. The
  // reason is appended to `what`, so it has to read as the rest of that sentence.
  if (auto why = CheckPrintableText(text)) Usage(what + " " + *why);
  if (PrinterLength(text) > width) {
    Note(what + " is longer than " + std::to_string(width) + " characters; the printer takes the " +
         "first " + std::to_string(width));
  }
  // Returned at full length: shortening is left to the printer, as the note says.
  return text;
}

// Both bounds are inclusive. Parsers call this before they index into the arguments, so a[0] and
// its like exist afterwards.
void ExpectArgs(const std::string& command, const std::vector<std::string>& a, size_t lo, size_t hi,
                const char* form) {
  if (a.size() < lo || a.size() > hi) Usage("usage: ufrctl [OPTIONS] " + command + " " + form);
}

// Rebuilds the command as typed for use as a label: cash with 5000 and -2000 gives "cash 5000
// -2000".
std::string Joined(const std::string& command, const std::vector<std::string>& args) {
  std::string out = command;
  for (const std::string& a : args) out += " " + a;
  return out;
}

std::string Lines(const char* what, size_t count) {
  return std::string(what) + ", " + std::to_string(count) + (count == 1 ? " line" : " lines");
}

// ---- the parsers: one per command

TJob NoArguments(TRunner run, const std::string& command, const std::vector<std::string>& a) {
  // These jobs carry no document, and the command's own name serves as the label.
  ExpectArgs(command, a, 0, 0, "(no arguments)");
  return {run, {}, command};
}

TJob ParseStatus(const std::vector<std::string>& a) {
  return NoArguments(RunStatus, "status", a);
}

TJob ParseOptionsCommand(const std::vector<std::string>& a) {
  return NoArguments(RunOptions, "options", a);
}

TJob ParseLastError(const std::vector<std::string>& a) {
  return NoArguments(RunLastError, "last-error", a);
}

TJob ParseReceipt(const std::vector<std::string>& a) {
  ExpectArgs("receipt", a, 1, 1, "FILE");
  // CheckedDocument fills this in while the job is being built, so the coverage note has to come
  // after the job.
  TDocumentKind kind;
  TJob job{RunFiscal, CheckedDocument("receipt", a[0], "FiscalDocument", {"Receipt"}, &kind), a[0]};
  NoteReceiptCoverage(a[0], kind);
  return job;
}

TJob ParseReturn(const std::vector<std::string>& a) {
  // Two DocTypes are accepted here, and both get the same check of payments against the total as a
  // sale.
  ExpectArgs("return", a, 1, 1, "FILE");
  TDocumentKind kind;
  TJob job{RunFiscal,
           CheckedDocument("return", a[0], "FiscalDocument", {"Return", "Deletion"}, &kind), a[0]};
  NoteReceiptCoverage(a[0], kind);
  return job;
}

// Comparing with a std::string makes std::find compare characters; with a const char* as the name
// it would compare addresses.
bool Known(const char* const* names, size_t count, const std::string& name) {
  return std::find(names, names + count, name) != names + count;
}

// Sent as it is; but what the driver will make of it is said beforehand.
TJob ParseDoc(const std::vector<std::string>& a) {
  ExpectArgs("doc", a, 1, 1, "FILE");
  // The size limit and the NUL check still apply; the UTF-8, root and DocType checks of
  // CheckedDocument are passed over on purpose.
  TJob job{RunFiscal, ReadDocumentFile("doc", a[0]), a[0]};
  std::string error;
  const auto kind = ReadDocumentKind(job.document, error);
  // An unreadable document or one with another root is still sent, without a note, so that the
  // driver's own answer is what the user sees.
  if (!kind || kind->root != "FiscalDocument") return job;  // the driver says why: 303
  // DocType is judged before ReportType, because ReportType matters only once the document is
  // known to be a Report.
  if (!Known(kDocTypes, std::size(kDocTypes), kind->docType)) {
    Note(a[0] + ": DocType \"" + kind->docType +
         "\" is none the driver knows (Receipt, Return, Deletion, CashInOut, Report): it "
         "prints nothing");
    // The job is still returned and run; the flag tells the runner to report a failure even though
    // nothing was refused here.
    job.doesNothing = true;
  } else if (kind->docType == "Report" &&
             !Known(kReportTypes, std::size(kReportTypes), kind->reportType)) {
    Note(a[0] + ": ReportType \"" + kind->reportType +
         "\" is none the driver knows (X, Z, BriefByNumber, BriefByDate, DetailByDate, "
         "ByArticul): it prints nothing");
    job.doesNothing = true;
  } else if (kind->docType != "Report" && kind->docType != "CashInOut") {
    // Receipt, Return and Deletion are what is left at this point, the types whose payments are
    // worth comparing with a total.
    NoteReceiptCoverage(a[0], *kind);
  }
  return job;
}

TJob ParseCash(const std::vector<std::string>& a) {
  if (a.empty()) {
    Usage(
        "usage: ufrctl [OPTIONS] cash AMOUNT... (hundredths: 5000 puts in 50.00, -2000 takes out "
        "20.00)");
  }
  std::vector<int64_t> amounts;
  for (const std::string& t : a) {
    // Tried before NumberArg, so "500.00" gets the advice to write 50000 instead of a bare
    // complaint that it is not a whole number.
    if (const auto money = DecimalMoney(t)) {
      Usage("cash: '" + t + "': amounts are whole kopiykas (hundredths), as in the documents: " +
            "write " + std::to_string(*money) + " for " + FormatMoney(*money));
    }
    // The printer's cash commands carry the amount in 32 bits.
    const int64_t v = NumberArg("cash", t, -4294967295LL, 4294967295LL);
    // Zero lies inside the range NumberArg allows, so it needs a test of its own.
    if (v == 0) Usage("cash: an amount of 0 moves no money");
    amounts.push_back(v);
  }
  // All the amounts go into one document, in the order typed.
  return {RunFiscal, host::CashXml(amounts), Joined("cash", a)};
}

// The report's type and parameters from the arguments after its kind.
std::pair<std::string, std::string> ReportOf(const std::string& kind,
                                             const std::vector<std::string>& rest) {
  // Returns the report type and its parameters; the parameters are empty for these three kinds,
  // and two values joined by ";" for the others.
  if (kind == "x" || kind == "z" || kind == "articles") {
    ExpectArgs("report " + kind, rest, 0, 0, "(no arguments)");
    return {kind == "x" ? "X" : kind == "z" ? "Z" : "ByArticul", ""};
  }
  if (kind == "numbers") {
    ExpectArgs("report numbers", rest, 2, 2, "FIRST LAST");
    const int64_t first = NumberArg("report numbers", rest[0], 0, 65535);
    const int64_t last = NumberArg("report numbers", rest[1], 0, 65535);
    // For example, numbers 3 12 gives "3;12". The text is rebuilt from the parsed values, not
    // copied from the arguments.
    return {"BriefByNumber", std::to_string(first) + ";" + std::to_string(last)};
  }
  if (kind == "dates") {
    ExpectArgs("report dates", rest, 3, 3, "brief|detail FROM TO");
    if (rest[0] != "brief" && rest[0] != "detail") {
      Usage("report dates: '" + rest[0] + "' is neither brief nor detail");
    }
    // Starts at 1 because rest[0] is the word brief or detail; the two dates follow it.
    for (size_t k = 1; k <= 2; ++k) {
      if (!IsValidDate(rest[k])) {
        Usage("report dates: '" + rest[k] +
              "' is not a date written YYYY-MM-DD (years 2000 to 2099)");
      }
    }
    return {rest[0] == "brief" ? "BriefByDate" : "DetailByDate", rest[1] + ";" + rest[2]};
  }
  // Nearest may come back empty, and then no suggestion is added. The list repeats the kinds
  // tested above, so a new kind belongs in both, and in the message.
  const std::string near = Nearest(kind, {"x", "z", "articles", "numbers", "dates"});
  Usage("report: unknown kind '" + kind + "' (x, z, articles, numbers, dates)" +
        (near.empty() ? "" : "; did you mean '" + near + "'?"));
}

TJob ParseReport(const std::vector<std::string>& a) {
  if (a.empty()) {
    Usage(
        "usage: ufrctl [OPTIONS] report x|z|articles|numbers FIRST LAST|dates brief|detail FROM "
        "TO");
  }
  // Skipping the first argument needs at least one to be there, which the check above ensures.
  // ReportOf then sees only what follows the kind.
  const auto [type, parameters] = ReportOf(a[0], {a.begin() + 1, a.end()});
  return {RunFiscal, host::ReportXml(type, parameters), Joined("report", a)};
}

TJob ParseTextLines(const std::vector<std::string>& a) {
  std::vector<std::string> lines;
  bool cut = false, drawer = false;
  for (size_t k = 0; k < a.size(); ++k) {
    // The word after --line is taken as text whatever it looks like, so --line --cut prints
    // "--cut" and does not cut.
    if (a[k] == "--line") {
      if (k + 1 >= a.size()) Usage("text: --line needs a text");
      // The number in the message is that of the line being added, counted from 1; ++k steps over
      // the text so that the loop does not read it as an option.
      lines.push_back(
          PrintedText("text line " + std::to_string(lines.size() + 1), a[++k], kTextLineWidth));
    } else if (a[k] == "--cut") {
      cut = true;
    } else if (a[k] == "--drawer") {
      drawer = true;
    } else {
      Usage("text: unexpected '" + a[k] + "' (--line TEXT, --cut, --drawer)");
    }
  }
  // Reached with --cut or --drawer alone, which would leave a slip without text.
  if (lines.empty()) Usage("text: give at least one --line TEXT (or use the drawer command)");
  return {RunUnfiscal, host::TextXml(lines, cut, drawer), Lines("text", lines.size())};
}

TJob ParseText(const std::vector<std::string>& a) {
  if (a.empty())
    Usage("usage: ufrctl [OPTIONS] text FILE | text --line TEXT... [--cut] [--drawer]");
  // Tests for a leading "--" only, so the first argument alone decides between typed lines and a
  // file.
  if (a[0].rfind("--", 0) == 0) return ParseTextLines(a);
  ExpectArgs("text", a, 1, 1, "FILE (--cut and --drawer go with --line; a file says them itself)");
  TDocumentKind kind;
  TJob job{RunUnfiscal, CheckedDocument("text", a[0], "Unfiscal", {}, &kind), a[0]};
  // Only a note, since leaving the slip open can be intended; the job is returned either way.
  if (!kind.cutAfter) {
    Note(a[0] + " has no CutAfter=\"1\": the slip stays open until the next document closes it" +
         " (for the customer display: display --file " + a[0] + ")");
  }
  return job;
}

TJob ParseDrawer(const std::vector<std::string>& a) {
  ExpectArgs("drawer", a, 0, 0, "(no arguments)");
  return {RunUnfiscal, host::DrawerXml(), "drawer"};
}

TJob ParseDisplay(const std::vector<std::string>& a) {
  // --file counts only in first place; anywhere else it would be shown as a display line.
  if (!a.empty() && a[0] == "--file") {
    ExpectArgs("display", a, 2, 2, "--file FILE");
    // No kind is asked for, so the note on a missing CutAfter that text gives does not arise here.
    return {RunDisplay, CheckedDocument("display", a[1], "Unfiscal", {}), a[1]};
  }
  // No arguments at all also end here, since the test above needs a first one.
  ExpectArgs("display", a, 1, 2, "LINE1 [LINE2] | display --file FILE");
  std::vector<std::string> lines;
  for (size_t k = 0; k < a.size(); ++k) {
    lines.push_back(PrintedText("display line " + std::to_string(k + 1), a[k], kDisplayWidth));
  }
  return {RunDisplay, host::DisplayXml(lines), Lines("display", lines.size())};
}

}  // namespace

// Both bounds are allowed. Text that is no number and a number out of range get the same message,
// which names the range.
int64_t NumberArg(const std::string& what, const std::string& text, int64_t lo, int64_t hi) {
  const auto value = ParseInteger(text, lo, hi);
  if (!value) {
    Usage(what + ": '" + text + "' is not a whole number from " + std::to_string(lo) + " to " +
          std::to_string(hi));
  }
  return *value;
}

const std::vector<TSubcommand>& Commands() {
  // Built on the first call and kept for the life of the program, so the pointers FindCommand
  // returns stay valid. Entries are listed in this order. Each help text ends in a newline, which
  // PrintCommandHelp counts on for the blank line after it; help has no parser.
  static const std::vector<TSubcommand> table = {
      {"status", "", "shift state, serial number, cash in the drawer",
       "Starts the printer up and asks for its state (UFRGetStatus): the shift, the serial\n"
       "number and the cash in the drawer. UFRInit(1) = 0 means the port and the printer are\n"
       "fine.\n",
       ParseStatus},
      {"options", "", "driver name, version, port and option flags",
       "The driver's name, version, port and option flags (UFRGetOptions), and the protocol\n"
       "version it supports.\n",
       ParseOptionsCommand},
      {"receipt", "FILE", "a sale: a FiscalDocument with DocType \"Receipt\"",
       "Prints the sale in FILE (UFRFiscalDocument). FILE is a <FiscalDocument> with DocType\n"
       "\"Receipt\", as examples/sale.xml. Amounts are in hundredths, quantities in\n"
       "thousandths. Payments short of the total are noted: the driver then closes the\n"
       "receipt with its own closing payment for the rest.\n",
       ParseReceipt},
      {"return", "FILE", "a return: DocType \"Return\" or \"Deletion\"",
       "Prints the return in FILE (UFRFiscalDocument), DocType \"Return\" or \"Deletion\", as\n"
       "examples/return.xml.\n",
       ParseReturn},
      {"cash", "AMOUNT...", "cash in (positive) or out (negative), in hundredths",
       "Puts cash in (a positive AMOUNT) or takes it out (a negative one), one CashInOut\n"
       "document. Amounts are whole kopiykas: cash 50000 puts in 500.00, cash -2000 takes\n"
       "out 20.00.\n",
       ParseCash},
      {"report", "x|z|articles|numbers FIRST LAST|dates brief|detail FROM TO",
       "X and Z reports, by articles, over numbers or dates",
       "  report x                          the X report (the shift so far)\n"
       "  report z                          the Z report: ends the shift\n"
       "  report articles                   the report by articles\n"
       "  report numbers FIRST LAST         brief report over Z report numbers\n"
       "  report dates brief|detail FROM TO report over dates, written YYYY-MM-DD\n"
       "The reports need the report password when the printer has one (--psw-report).\n",
       ParseReport},
      {"text", "FILE | --line TEXT... [--cut] [--drawer]", "non-fiscal text",
       "Non-fiscal text (UFRUnfiscalPrint): an <Unfiscal> document from FILE, as\n"
       "examples/nonfiscal.xml, or lines typed here: --line TEXT (repeatable, at most 30\n"
       "characters each), --cut closes the slip, --drawer opens the cash drawer.\n",
       ParseText},
      {"drawer", "", "open the cash drawer", "Opens the cash drawer (UFRUnfiscalPrint).\n",
       ParseDrawer},
      {"display", "LINE1 [LINE2] | --file FILE", "the customer display's two lines",
       "Writes the customer display (UFRCustomerDisplay): one or two lines of at most 20\n"
       "characters, or the <Unfiscal> document in FILE, as examples/display.xml.\n",
       ParseDisplay},
      {"doc", "FILE", "any fiscal document, sent as it is",
       "Sends FILE to UFRFiscalDocument unchecked. A DocType or ReportType the driver does not\n"
       "know prints nothing: ufrctl says so and exits with 1.\n",
       ParseDoc},
      {"last-error", "", "the last error the printer's start-up left",
       "The driver's last error after the start-up (UFRGetLastLogicError).\n", ParseLastError},
      {"help", "[COMMAND]", "this list, or a command's own help",
       "Lists the commands, or shows one command's help; so does COMMAND --help.\n", nullptr},
  };
  return table;
}

// The pointer is into the table and not the caller's to free; null means no such command. The
// entry for help is found too, with its null parser.
const TSubcommand* FindCommand(const std::string& name) {
  for (const TSubcommand& c : Commands()) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

std::vector<std::string> CommandNames() {
  std::vector<std::string> names;
  for (const TSubcommand& c : Commands()) names.push_back(c.name);
  return names;
}

void PrintCommandList(FILE* to) {
  for (const TSubcommand& c : Commands()) {
    std::string left = std::string(c.name) + (*c.synopsis ? std::string(" ") + c.synopsis : "");
    // The left column is 33 characters wide. Longer entries, such as display with its 35, get a
    // line to themselves, and the empty %-33s keeps the summary in its column on the next.
    if (left.size() > 33) {
      std::fprintf(to, "  %s\n  %-33s %s\n", left.c_str(), "", c.summary);
    } else {
      std::fprintf(to, "  %-33s %s\n", left.c_str(), c.summary);
    }
  }
}

void PrintCommandHelp(FILE* to, const TSubcommand& c) {
  // The space is printed only when there is a synopsis, so that a command without arguments leaves
  // none trailing.
  std::fprintf(to, "usage: ufrctl [OPTIONS] %s%s%s\n\n%s", c.name, *c.synopsis ? " " : "",
               c.synopsis, c.help);
  std::fprintf(to, "\n(ufrctl --help lists the options: --port PORT or --sim, and more)\n");
}

TJob ParseCommand(const std::string& name, const std::vector<std::string>& args) {
  const TSubcommand* command = FindCommand(name);
  // A null parser must not be called, so an entry such as help takes the same way out as an
  // unknown name.
  if (!command || !command->parse) {
    const std::string near = Nearest(name, CommandNames());
    // Thrown outside the try below, so the error's command stays empty: there is no command whose
    // help could explain it.
    Usage("unknown command '" + name + "'" +
          (near.empty() ? "" : "; did you mean '" + near + "'?"));
  }
  try {
    return command->parse(args);
  } catch (TUsageError& e) {
    // Caught by reference, so the name is set on the exception in flight and the bare throw passes
    // that same object on.
    e.command = name;
    throw;
  }
}

}  // namespace ufrctl
