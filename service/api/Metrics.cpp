/*
 * Renders the state of printers, journal and requests as one text page. MetricsText has
 * PrinterMetrics and JournalMetrics write into a shared TExposition, then appends the request
 * histogram, which TRequestMetrics builds in an exposition of its own. Observe and Text take the
 * same mutex, so a scrape finds a request's bucket, count and sum together or not at all. A
 * family's header must be written just before its samples, which is why the code loops over the
 * printers again for each family.
 */
#include "api/Metrics.h"

#include <cstdio>
#include <sstream>

#include "Time.h"

namespace kovrad {

namespace {

// A label's value as the format wants it: backslash, quote and new line escaped.
std::string Quoted(const std::string& value) {
  std::string out = "\"";
  // A quote or backslash gets a backslash before it, so a"b becomes a\"b. A new line is replaced
  // outright, because a raw one would end the sample in the middle of its label.
  for (char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + '"';
}

std::string Number(double value) {
  char text[32];
  // Fifteen digits keep 0.005 as "0.005", where seventeen would show its binary tail. The
  // histogram's bounds become labels through here too, so another precision could rename the
  // buckets' series.
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

// The metrics' text, each family with its help and type once.
class TExposition {
 public:
  // Call it once per name, before that name's samples. The help goes out unescaped, so it must
  // hold no new line or backslash.
  void Family(const char* name, const char* type, const char* help) {
    out_ << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
  }
  void Sample(const std::string& name,
              std::initializer_list<std::pair<const char*, std::string>> labels, double value) {
    out_ << name;
    // The first label brings the brace and later ones a comma, so an empty list writes no braces
    // at all: "name 3", against name{printer="a"} 3 with one label.
    const char* separator = "{";
    for (const auto& [label, text] : labels) {
      out_ << separator << label << '=' << Quoted(text);
      separator = ",";
    }
    out_ << (labels.size() ? "} " : " ") << Number(value) << '\n';
  }
  void Raw(const std::string& text) { out_ << text; }
  std::string Text() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

// The driver's own message for paper out: the printer answers, but refuses to print.
bool PaperOut(const std::string& messageUtf8) {
  return messageUtf8.find("Немає папiру") != std::string::npos;
}

// PrinterMetrics writes a sample for each state listed here; a printer in a state missing from the
// list would show 0 in all of them.
const TPrinterState kStates[] = {TPrinterState::Starting, TPrinterState::Ready,
                                 TPrinterState::Printing, TPrinterState::Offline,
                                 TPrinterState::Problem};
// Indexed by the shift number a view carries, so the order matters: 0 closed, 1 open, 2 expired.
const char* const kShifts[] = {"closed", "open", "expired"};

void PrinterMetrics(TService& s, TExposition& m) {
  // One view per printer, taken before anything is written, so that its state, queue and shift
  // come from the same moment in each family below.
  std::vector<TPrinterView> views;
  for (auto& p : s.printers) views.push_back(p->View());
  const int64_t now = NowMs();
  m.Family("kovrad_printer_state", "gauge", "1 for the state the printer is in, 0 for the others");
  // A ready printer gives 0, 1, 0, 0, 0 in the order of kStates: the old state's series falls to 0
  // instead of lingering at 1.
  for (const TPrinterView& v : views)
    for (TPrinterState state : kStates)
      m.Sample("kovrad_printer_state", {{"printer", v.id}, {"state", StateName(state)}},
               v.state == state);
  m.Family("kovrad_printer_paper_out", "gauge",
           "1 while the printer's last document was refused for want of paper");
  // Both must hold: the message alone does not count while the printer is in another state.
  for (const TPrinterView& v : views)
    m.Sample("kovrad_printer_paper_out", {{"printer", v.id}},
             v.state == TPrinterState::Problem && PaperOut(v.message));
  m.Family("kovrad_printer_queue_length", "gauge", "requests waiting for the printer");
  for (const TPrinterView& v : views)
    m.Sample("kovrad_printer_queue_length", {{"printer", v.id}}, static_cast<double>(v.queued));
  m.Family("kovrad_printer_last_answer_age_seconds", "gauge",
           "seconds since the printer's last good exchange (absent before its first)");
  // A zero stamp means no exchange yet. The sample is left out then, as the subtraction would give
  // the whole clock for an age. Otherwise 2500 ms is shown as 2.5.
  for (const TPrinterView& v : views)
    if (v.lastAnswerMs)
      m.Sample("kovrad_printer_last_answer_age_seconds", {{"printer", v.id}},
               static_cast<double>(now - v.lastAnswerMs) / 1000.0);
  m.Family("kovrad_printer_restarts_total", "counter",
           "the printer's sessions started again after it was lost");
  for (const TPrinterView& v : views)
    m.Sample("kovrad_printer_restarts_total", {{"printer", v.id}}, v.restarts);
  m.Family("kovrad_printer_shift", "gauge",
           "1 for the shift's state as the printer last said it (expired: a Z report is due)");
  // A shift outside 0 to 2 gets no sample, rather than three zeros. Shift 1 gives closed 0, open
  // 1, expired 0.
  for (const TPrinterView& v : views)
    if (v.shift >= 0 && v.shift <= 2)
      for (int shift = 0; shift <= 2; ++shift)
        m.Sample("kovrad_printer_shift", {{"printer", v.id}, {"shift", kShifts[shift]}},
                 v.shift == shift);
  m.Family("kovrad_printer_shift_open_seconds", "gauge",
           "seconds since kovrad saw the shift open (only where it saw it closed before)");
  for (const TPrinterView& v : views)
    if (v.shiftOpenSinceMs)
      m.Sample("kovrad_printer_shift_open_seconds", {{"printer", v.id}},
               static_cast<double>(now - v.shiftOpenSinceMs) / 1000.0);
  m.Family("kovrad_driver_results_total", "counter",
           "the driver's result codes for the printer's documents, status requests and starts");
  // Asked of the printers themselves and not of the views, so these counts can be a moment newer
  // than the families above.
  for (auto& p : s.printers)
    for (const auto& [result, count] : p->Results())
      m.Sample("kovrad_driver_results_total",
               {{"printer", p->Settings().id}, {"result", std::to_string(result)}},
               static_cast<double>(count));
}

void JournalMetrics(TService& s, TExposition& m) {
  // One snapshot feeds both document families, so the unknown totals agree with the rows they are
  // summed from.
  const auto counts = s.core.Counts().Snapshot();
  m.Family("kovrad_documents", "gauge", "the journal's documents by printer, kind and state");
  std::map<std::string, int64_t> unknown;
  // Each configured printer starts at 0, so its sample exists before any outcome is lost. A
  // printer found only in the counts is added by the sum below.
  for (auto& p : s.printers) unknown[p->Settings().id] = 0;
  for (const auto& [key, count] : counts) {
    const auto& [printer, kind, state] = key;
    m.Sample("kovrad_documents",
             {{"printer", printer}, {"kind", kind}, {"state", DocumentStateName(state)}},
             static_cast<double>(count));
    // Summed over the kinds: 2 unknown documents of one kind and 1 of another give the printer 3.
    if (state == TDocumentState::Unknown) unknown[printer] += count;
  }
  m.Family("kovrad_documents_unknown", "gauge",
           "documents whose outcome is not known: awaiting settlement or a person");
  for (const auto& [printer, count] : unknown)
    m.Sample("kovrad_documents_unknown", {{"printer", printer}}, static_cast<double>(count));
  m.Family("kovrad_journal_errors_total", "counter",
           "journal reads and writes that failed since kovrad started");
  m.Sample("kovrad_journal_errors_total", {}, static_cast<double>(TPrintService::JournalErrors()));
  m.Family("kovrad_journal_pending", "gauge",
           "outcomes the printer gave that the journal has not recorded yet");
  m.Sample("kovrad_journal_pending", {}, static_cast<double>(s.core.KeptCount()));
  // Whether new documents are taken: the start's check passed and the files are still the
  // ones opened. A check still running counts as not yet.
  std::string unused;
  // The files are looked at only once the check has come out Whole; either condition failing gives
  // 0.
  const bool usable = s.journalTrust.check.State() == journal::TStartupCheck::TState::Whole &&
                      s.journalTrust.files.StillAtPath(unused);
  m.Family("kovrad_journal_usable", "gauge",
           "1 while the journal takes new documents (checked, and still the file opened)");
  m.Sample("kovrad_journal_usable", {}, usable);
  // Several printers' writes share a synced commit: the two together say how well.
  m.Family("kovrad_journal_writes_total", "counter",
           "rows begun, finished, forgotten or settled in the journal since kovrad started");
  // Read with the commits below: 40 writes over 10 commits mean four rows to a commit on average.
  m.Sample("kovrad_journal_writes_total", {}, static_cast<double>(s.journal.GroupedWrites()));
  m.Family("kovrad_journal_commits_total", "counter",
           "synced commits of the journal since kovrad started");
  m.Sample("kovrad_journal_commits_total", {}, static_cast<double>(s.journal.SyncedCommits()));
}

}  // namespace

std::string RouteLabel(const std::string& path, int status) {
  // Tested before the path, so even a path shaped like a route's is "other" when its answer was
  // 404 or 405.
  if (status == 404 || status == 405) return "other";
  if (path.rfind("/v1/", 0) != 0) return path == "/metrics" ? path : "console";
  const std::string printers = "/v1/printers/", documents = "/v1/documents/";
  if (path.rfind(printers, 0) == 0) {
    // The search starts behind the prefix and so finds the slash that ends the id:
    // "/v1/printers/till1/reports/x" becomes "/v1/printers/{id}/reports/x". With no further slash
    // nothing is appended.
    const size_t end = path.find('/', printers.size());
    return "/v1/printers/{id}" + (end == std::string::npos ? "" : path.substr(end));
  }
  // What follows the key is dropped as well, so ".../k1/copy" shares this label with ".../k1"; the
  // method label keeps a POST apart from a GET.
  if (path.rfind(documents, 0) == 0) return "/v1/documents/{key}";
  return path;
}

void TRequestMetrics::Observe(const std::string& method, const std::string& route, int status,
                              double seconds) {
  std::lock_guard<std::mutex> hold(lock_);
  TSeries& series = series_[{method, route, status}];
  // Stops at the first bound not below the duration: 0.03 s passes 0.005, 0.01 and 0.025 and lands
  // in the 0.05 bucket. Exactly 0.05 lands there too, since "le" includes its bound.
  size_t i = 0;
  while (i < kBounds.size() && seconds > kBounds[i]) ++i;
  // Longer than the last bound, as 45 s against 30, falls in no bucket; it still enters the count
  // and the sum.
  if (i < kBounds.size()) ++series.buckets[i];
  ++series.count;
  series.sum += seconds;
}

std::string TRequestMetrics::Text() {
  TExposition m;
  const std::string name = "kovrad_http_request_duration_seconds";
  m.Family(name.c_str(), "histogram", "time from a request read whole to its answer begun");
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& [key, series] : series_) {
    const auto& [method, route, status] = key;
    const std::string code = std::to_string(status);
    // The format wants each bucket to include the smaller ones, so buckets holding 2, 0, 5 are
    // written as 2, 2, 7.
    uint64_t below = 0;
    for (size_t i = 0; i < kBounds.size(); ++i) {
      below += series.buckets[i];
      m.Sample(name + "_bucket",
               {{"method", method}, {"route", route}, {"code", code}, {"le", Number(kBounds[i])}},
               static_cast<double>(below));
    }
    // Taken from the count and not from the running sum, which lacks the requests over the last
    // bound. It must equal the _count sample.
    m.Sample(name + "_bucket",
             {{"method", method}, {"route", route}, {"code", code}, {"le", "+Inf"}},
             static_cast<double>(series.count));
    m.Sample(name + "_sum", {{"method", method}, {"route", route}, {"code", code}}, series.sum);
    m.Sample(name + "_count", {{"method", method}, {"route", route}, {"code", code}},
             static_cast<double>(series.count));
  }
  return m.Text();
}

std::string MetricsText(TService& s, TRequestMetrics& requests) {
  TExposition m;
  PrinterMetrics(s, m);
  JournalMetrics(s, m);
  m.Family("kovrad_event_streams", "gauge", "GET /v1/events streams open");
  m.Sample("kovrad_event_streams", {}, s.events.Listeners());
  // The two texts are simply joined, so no family may appear in both: a name's header may stand on
  // the page only once.
  return m.Text() + requests.Text();
}

}  // namespace kovrad
