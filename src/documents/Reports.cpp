// The printer's reports: X, Z, by articles, by numbers and by dates, each a command with the
// report password and the parameters its kind reads from the host's text.
#include <cstdint>
#include <string>
#include <string_view>

#include "documents/Documents.h"
#include "link/Protocol.h"
#include "xml/SimpleXml.h"

namespace kovra {

namespace {

bool IsTrimmed(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsTrimmed(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsTrimmed(s.back())) s.remove_suffix(1);
  return s;
}

struct TFields {
  std::string_view first;
  std::string_view last;
};

// "first;last"; without a ";" the whole text is the last field; a second ";" ends the last.
TFields SplitParameters(std::string_view text) {
  TFields f;
  std::string_view rest = text;
  if (const size_t p = text.find(';'); p != std::string_view::npos) {
    f.first = text.substr(0, p);
    rest = text.substr(p + 1);
  }
  f.last = rest.substr(0, rest.find(';'));
  f.first = Trim(f.first);
  f.last = Trim(f.last);
  return f;
}

int32_t IntegerOrZero(std::string_view text) {
  int32_t value = 0;
  return ParseInt32(text, value) ? value : 0;
}

// Characters `from` and `from + 1` (counted from 1) of a date field, as a number; whatever of
// the pair lies inside the field is read.
int32_t DatePair(std::string_view field, size_t from) {
  if (field.size() < from) return 0;
  return IntegerOrZero(field.substr(from - 1, 2));
}

void PutNoParameters(TCommand&, std::string_view) {}

// Two receipt numbers, each in 16 bits.
void PutNumbers(TCommand& command, std::string_view parameters) {
  const TFields f = SplitParameters(parameters);
  command.PutInt16(static_cast<uint16_t>(IntegerOrZero(f.first)));
  command.PutInt16(static_cast<uint16_t>(IntegerOrZero(f.last)));
}

// Dates are written year first, as 2012-05-31; the printer wants day, month, year.
void PutDates(TCommand& command, std::string_view parameters) {
  const TFields f = SplitParameters(parameters);
  for (const std::string_view date : {f.first, f.last}) {
    command.PutBcd(static_cast<uint8_t>(DatePair(date, 9)));
    command.PutBcd(static_cast<uint8_t>(DatePair(date, 6)));
    command.PutBcd(static_cast<uint8_t>(DatePair(date, 3)));
  }
}

struct TReportKind {
  std::string_view type;
  uint8_t code;
  void (*putParameters)(TCommand&, std::string_view);
};

constexpr TReportKind kReports[] = {
    {"X", Cmd::kXReport, &PutNoParameters},
    {"Z", Cmd::kZReport, &PutNoParameters},
    {"BriefByNumber", Cmd::kBriefByNumbers, &PutNumbers},
    {"BriefByDate", Cmd::kBriefByDates, &PutDates},
    {"DetailByDate", Cmd::kDetailByDates, &PutDates},
    {"ByArticul", Cmd::kReportByArticles, &PutNoParameters},
};

}  // namespace

TResult PrintReport(TSession& session, std::string_view reportType, std::string_view parameters) {
  for (const TReportKind& kind : kReports) {
    if (kind.type != reportType) continue;
    TCommand command = session.BeginCommand(kind.code);
    command.PutPassword(session.Passwords().report);
    kind.putParameters(command, parameters);
    return session.Execute(command);
  }
  return Res::kOk;
}

}  // namespace kovra
