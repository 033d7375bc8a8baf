/*
 * Maps kovrad's HTTP routes to the service: its printers, the journal, the print core and the
 * virtual printers. The constructors register every route once; Handle then only dispatches, so
 * Gate has to be asked before it and Served told after it. A handler checks its input step by step
 * and returns as soon as one step has written an error. Documents and copies both end in the
 * core's Submit, whose outcome Answer turns into JSON, while the reading routes take their data
 * from printer views, the driver or the journal.
 */
#include "api/Api.h"

#include <iomanip>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "Copy.h"
#include "Documents.h"
#include "Time.h"
#include "api/Answers.h"
#include "api/Contract.h"
#include "api/Events.h"
#include "api/Gate.h"

namespace kovrad {

namespace {

using http::TRequest;
using http::TResponse;
using nlohmann::json;

// The ranges are spelled out so that the locale has no say. Leaving "~" out is a rule others rely
// on: OwnDrawerKey starts its keys with it.
bool ValidKey(const std::string& key) {
  if (key.empty() || key.size() > 64) return false;
  for (char c : key) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-' || c == '.' || c == ':'))
      return false;
  }
  return true;
}

// Holds exactly one capture group, so in every route built on it m[1] is the printer's id and a
// group the route adds is m[2].
const char* const kPrinter = R"(/v1/printers/([^/]+))";

// The journal's key for a drawer opening sent without one. A client's key cannot hold "~", so
// the two never meet; the random part keeps it apart from every earlier one, whatever the clock.
std::string OwnDrawerKey() {
  std::random_device random;
  std::ostringstream key;
  key << "~drawer-" << std::hex << std::setfill('0');
  // Four draws of 32 bits give 32 hex digits, 40 characters with the prefix. The width applies to
  // one output only and is set again each time; the fill and the base stay.
  for (int i = 0; i < 4; ++i) key << std::setw(8) << static_cast<uint32_t>(random());
  return key.str();
}

// The request's Idempotency-Key, checked; false when the answer says what is wrong with it.
bool KeyOf(const TRequest& req, TResponse& res, bool required, const char* what, std::string& key) {
  // Presence is asked apart from the value: a header sent empty is refused by ValidKey even where
  // the key is optional, while an absent one passes there.
  const bool hasKey = req.headers.Has("Idempotency-Key");
  key = req.headers.Get("Idempotency-Key");
  if (required && !hasKey) {
    Error(res, 400, std::string("an Idempotency-Key header is required for ") + what);
    return false;
  }
  if (hasKey && !ValidKey(key)) {
    Error(res, 400, "Idempotency-Key: 1 to 64 of A-Z a-z 0-9 _ - . :");
    return false;
  }
  return true;
}

}  // namespace

// Makes the standard kinds itself. kinds_ is set from *own_, so own_ has to be initialized first,
// and AddRoutes comes last because it reads kinds_.
TApi::TApi(TService& service)
    : s_(service),
      own_(std::make_unique<TKinds>(StandardKinds(service.options.maxItems))),
      kinds_(*own_) {
  AddRoutes();
}

TApi::TApi(TService& service, const TKinds& kinds) : s_(service), kinds_(kinds) {
  AddRoutes();
}

// The contract is rendered here once and served as the same text from then on, so the kinds must
// be complete by now. The handlers capture this: the object must stay at its address for as long
// as the router is used.
void TApi::AddRoutes() {
  contract_ = OpenApiContract(kinds_).dump();
  router_.Add("GET", "/v1/health",
              [this](const TRequest& req, TResponse& res, const std::smatch&) { Health(req, res); },
              {"printer"});
  router_.Add("GET", "/v1/whoami", [this](const TRequest& req, TResponse& res, const std::smatch&) {
    WhoAmI(req, res);
  });
  router_.Add("GET", "/v1/kinds", [this](const TRequest&, TResponse& res, const std::smatch&) {
    res.SetContent(KindsWithRoles().dump(), "application/json");
  });
  router_.Add("GET", "/v1/openapi.json",
              [this](const TRequest&, TResponse& res, const std::smatch&) {
                res.SetContent(contract_, "application/json");
              });
  router_.Add("GET", "/v1/printers", [this](const TRequest&, TResponse& res, const std::smatch&) {
    json list = json::array();
    for (auto& p : s_.printers) list.push_back(PrinterJson(p->View()));
    Send(res, 200, list);
  });
  AddPrinterRoutes();
  router_.Add("GET", R"(/v1/documents/([^/]+))",
              [this](const TRequest&, TResponse& res, const std::smatch& m) { Entry(res, m[1]); });
  router_.Add(
      "POST", R"(/v1/documents/([^/]+)/copy)",
      [this](const TRequest& req, TResponse& res, const std::smatch& m) { Copy(req, res, m[1]); });
  AddSimRoutes();
  AddMonitorRoutes();
}

// The metrics route reads requests_, which Served fills.
void TApi::AddMonitorRoutes() {
  router_.Add("GET", "/v1/events", [this](const TRequest& req, TResponse& res, const std::smatch&) {
    ServeServiceEvents(req, res, s_);
  });
  router_.Add("GET", "/metrics", [this](const TRequest&, TResponse& res, const std::smatch&) {
    res.SetContent(MetricsText(s_, requests_), "text/plain; version=0.0.4; charset=utf-8");
  });
}

// One record feeds both the metrics and the access log, so the two agree on method, status and
// time. The metrics are counted under the route's label, the log line has the path itself.
void TApi::Served(const TRequest& req, const TResponse& res,
                  std::chrono::steady_clock::duration took) {
  const TAccessRecord record = AccessRecord(req, res, took);
  requests_.Observe(record.method, RouteLabel(req.path, res.status), record.status, record.seconds);
  access_.Write(record);
}

void TApi::AddPrinterRoutes() {
  const std::string printer = kPrinter;
  router_.Add("GET", printer, [this](const TRequest&, TResponse& res, const std::smatch& m) {
    if (TPrinter* p = Printer(res, m[1])) Send(res, 200, PrinterJson(p->View()));
  });
  router_.Add("GET", printer + "/status",
              [this](const TRequest&, TResponse& res, const std::smatch& m) {
                if (TPrinter* p = Printer(res, m[1])) Status(res, *p);
              });
  // The kind is dereferenced without a check: PathPattern must match only paths that ByPath knows.
  // The parentheses around the pattern make the whole kind path m[2], whatever groups it may hold
  // inside.
  router_.Add("POST", printer + "/(" + kinds_.PathPattern() + ")",
              [this](const TRequest& req, TResponse& res, const std::smatch& m) {
                if (TPrinter* p = Printer(res, m[1])) Document(req, res, *p, *kinds_.ByPath(m[2]));
              });
  router_.Add("GET", printer + "/documents",
              [this](const TRequest& req, TResponse& res, const std::smatch& m) {
                if (TPrinter* p = Printer(res, m[1])) Entries(req, res, *p);
              },
              {"since", "limit", "before"});
}

void TApi::AddSimRoutes() {
  const std::string printer = kPrinter;
  router_.Add("GET", printer + "/sim/tape",
              [this](const TRequest& req, TResponse& res, const std::smatch& m) {
                if (TPrinter* p = SimPrinter(res, m[1])) ServeTape(req, res, *p);
              },
              {"from", "limit"});
  router_.Add("GET", printer + "/sim/events",
              [this](const TRequest& req, TResponse& res, const std::smatch& m) {
                if (TPrinter* p = SimPrinter(res, m[1]))
                  ServeEvents(req, res, *p, streams_, s_.stopping);
              });
  router_.Add("POST", printer + "/sim/control",
              [this](const TRequest& req, TResponse& res, const std::smatch& m) {
                if (TPrinter* p = SimPrinter(res, m[1])) Control(req, res, *p);
              });
}

bool TApi::Gate(const TRequest& req, TResponse& res) {
  // The qualifier is needed: inside the class the member's name hides the free function.
  return kovrad::Gate(s_, req, res, router_.Routed(req));
}

// Each kind with the role its route needs, so that a page offers only what its token may do.
nlohmann::ordered_json TApi::KindsWithRoles() const {
  nlohmann::ordered_json described = kinds_.Describe();
  for (auto& kind : described["kinds"]) {
    // The role is looked up with the placeholder left in the path, as in
    // "/v1/printers/{printer}/receipt", so RoleFor must not depend on a real printer's id.
    const std::string path = "/v1/printers/{printer}/" + kind["path"].get<std::string>();
    kind["role"] = RoleName(RoleFor("POST", path, true));
  }
  return described;
}

// Who the caller is, so that a page shows only what its token may do.
void TApi::WhoAmI(const TRequest& req, TResponse& res) const {
  // With tokens off there is nobody to tell apart, and every caller is shown the manager's role.
  // With them on, a caller without a recognized token gets a null name and the open role.
  if (!s_.tokens.On())
    return Send(res, 200,
                {{"tokens", false}, {"name", nullptr}, {"role", RoleName(TRole::Manager)}});
  const TToken* token = Presented(s_, req);
  Send(res, 200,
       {{"tokens", true},
        {"name", token ? json(token->name) : json(nullptr)},
        {"role", token ? RoleName(token->role) : RoleName(TRole::Open)}});
}

void TApi::Handle(const TRequest& req, TResponse& res) const {
  router_.Dispatch(req, res);
}

// kovrad itself answers: 200 and ok. Each printer's readiness follows; with ?printer=ID the
// answer is 503 while that printer cannot print (for a load balancer or a till's check).
void TApi::Health(const TRequest& req, TResponse& res) {
  json printers = json::array();
  for (auto& p : s_.printers) {
    const TPrinterView v = p->View();
    printers.push_back({{"id", v.id}, {"state", StateName(v.state)}, {"ready", Ready(v.state)}});
  }
  // An unknown id has its 404 from Printer already. The view is taken afresh, so the state judged
  // here may be newer than the one gathered in the list above.
  if (const std::string* id = req.Param("printer")) {
    TPrinter* p = Printer(res, *id);
    if (!p) return;
    const TPrinterView v = p->View();
    if (!Ready(v.state))
      return Error(res, 503, "printer " + v.id + " is not ready",
                   {{"state", StateName(v.state)}, {"message", v.message}});
  }
  json answer = {{"ok", true}, {"printers", printers}};
  // Served, but waiting for its first printer: what to fill in.
  if (const std::string missing = MissingPrinters(s_.options); !missing.empty())
    answer["setup"] = missing;
  Send(res, 200, answer);
}

// A null result means that the 404 is already in res: the caller must return without writing
// another answer.
TPrinter* TApi::Printer(TResponse& res, const std::string& id) {
  TPrinter* p = s_.Find(id);
  if (!p) Error(res, 404, "no printer " + id);
  return p;
}

// Keeps Printer's rule that null means answered. A printer that exists but is not virtual is a 404
// too, so what passes here has a Sim() that Control may dereference.
TPrinter* TApi::SimPrinter(TResponse& res, const std::string& id) {
  TPrinter* p = Printer(res, id);
  if (p && !p->Sim()) {
    Error(res, 404, "printer " + id + " is not a virtual printer");
    return nullptr;
  }
  return p;
}

void TApi::Status(TResponse& res, TPrinter& p) {
  TPrinterStatus st;
  // The job fills st by reference, so it must be over when Run returns Yes. With any other result
  // st holds nothing from the driver, and the answer is a 503 with the reason. A driver error, by
  // contrast, is still a 200 with its code in "result".
  const auto queued = p.Run([&](int32_t number) { st = s_.printerDriver.Status(number); });
  if (queued != TPrinter::TQueued::Yes) return NotTaken(res, RefusalOf(queued), p.View());
  // Indexed by st.shift, so the order must follow the driver's shift values, and it is read only
  // when the shift is known. Anything but closed counts as open: an expired shift gives shiftOpen
  // true. What the driver could not tell is null, not false or zero.
  static const char* const kShifts[] = {"closed", "open", "expired"};
  Send(res, 200,
       {{"printer", p.Settings().id},
        {"result", st.result},
        {"message", st.messageUtf8},
        {"serial", st.serialUtf8},
        {"shiftOpen", st.shiftKnown ? json(st.shift != KOVRAT5_SHIFT_CLOSED) : json(nullptr)},
        {"shift", st.shiftKnown ? json(kShifts[st.shift]) : json(nullptr)},
        {"cashInDrawer", st.cashKnown ? json(st.cashInDrawer) : json(nullptr)}});
}

// The key is checked before the body, so a fiscal document without one is a 400 whatever it holds.
// A key from the client is used as it is; only a drawer opening without one gets a generated key.
// That key is new each time, so repeating such a request counts as another opening.
void TApi::Document(const TRequest& req, TResponse& res, TPrinter& p, const TKind& kind) {
  std::string key;
  if (!KeyOf(req, res, kind.fiscal, "a fiscal document", key)) return;
  TDocument doc;
  if (TStatus read = kinds_.Read(kind, req.headers.Get("Content-Type"), req.body, doc); !read.ok())
    return Error(res, read);
  doc.client = req.remoteAddr;
  doc.token = res.tokenName;
  // Cash is exposed whenever the drawer opens: the shop sees every opening in the journal.
  Answer(res, s_.core.Submit(p, key.empty() && doc.opensDrawer ? OwnDrawerKey() : key, doc),
         doc.warnings);
}

// A copy of a journaled receipt or return, printed on the original's printer. It has a key of
// its own, so that a retried copy prints once.
void TApi::Copy(const TRequest& req, TResponse& res, const std::string& originalKey) {
  std::string key;
  if (!KeyOf(req, res, true, "a copy", key)) return;
  // No body, or an empty object.
  if (req.body.find_first_not_of(" \t\r\n") != std::string::npos) {
    // Reached only when the body has more than white space; a blank one passes whatever its
    // Content-Type. The empty field list given to CheckBody means that an object with any field is
    // refused.
    json body;
    if (TStatus s = ParseJsonBody(req.headers.Get("Content-Type"), req.body, body); !s.ok())
      return Error(res, s);
    if (TStatus s = CheckBody(body, {}); !s.ok()) return Error(res, s);
  }
  std::optional<TJournalEntry> original;
  // A failed read and a missing row are told apart: 500 when the journal cannot be read, 404 when
  // it was read and has no such key.
  if (TStatus found = s_.journal.Find(originalKey, original); !found.ok())
    return Error(res, 500, "the journal cannot be read: " + found.message());
  if (!original) return Error(res, 404, "no document with the key " + originalKey);
  TDocument doc;
  // Built before the printer is looked up, so a document that cannot be copied gets that answer
  // even if its printer is gone. The printer comes from the journal row, not from the request, and
  // is a 404 if it is no longer configured.
  if (TStatus made = CopyDocument(kinds_, *original, doc); !made.ok()) return Error(res, made);
  TPrinter* p = Printer(res, original->printer);
  if (!p) return;
  doc.client = req.remoteAddr;
  doc.token = res.tokenName;
  Answer(res, s_.core.Submit(*p, key, doc));
}

void TApi::Entry(TResponse& res, const std::string& key) {
  std::optional<TJournalEntry> entry;
  if (TStatus found = s_.journal.Find(key, entry); !found.ok())
    return Error(res, 500, "the journal cannot be read: " + found.message());
  if (!entry) return Error(res, 404, "no document with the key " + key);
  // The request and the evidence are added here only; the rows that Entries lists go without them.
  json body = EntryJson(*entry);
  body["request"] = RequestJson(entry->request);
  body["evidence"] = entry->evidence.empty() ? json(nullptr) : json(entry->evidence);
  Send(res, 200, body);
}

// All parameters are checked before the journal is read. Without them the list has no key to start
// before, since is 0 and at most 100 rows are returned.
void TApi::Entries(const TRequest& req, TResponse& res, TPrinter& p) {
  int64_t since = 0;
  if (const std::string* text = req.Param("since")) {
    const auto parsed = ParseIsoTime(*text);
    if (!parsed)
      return Error(res, 400,
                   "since: an ISO 8601 time, as 2026-12-24 or 2026-12-24T10:15:00%2B02:00 (in a "
                   "URL, + is written %2B)");
    since = *parsed;
  }
  // Any key of an entry, kovrad's own ones for a drawer ("~drawer-...") too.
  const std::string* before = req.Param("before");
  // An empty key must be refused here, because List is given an empty string to say that there is
  // no "before" at all.
  if (before && before->empty())
    return Error(res, 400, "before: the key of a journal entry, as the last one of a page");
  int limit = 100;
  if (const std::string* text = req.Param("limit")) {
    char* end = nullptr;
    const long n = std::strtol(text->c_str(), &end, 10);
    // *end catches trailing text, as in "10x"; the empty string needs its own test, since strtol
    // stops at its end as if all were read. A number too large for long is clamped to the largest
    // one and fails the range, so the cast below cannot overflow.
    if (text->empty() || *end || n < 1 || n > 1000)
      return Error(res, 400, "limit: an integer from 1 to 1000");
    limit = static_cast<int>(n);
  }
  std::vector<TJournalEntry> entries;
  const TStatus listed =
      s_.journal.List(p.Settings().id, since, limit, entries, before ? *before : "");
  // The other parameters have passed their checks by now, so these two kinds are put down to the
  // "before" key and are the client's error. Any other failure is the journal's and a 500.
  if (listed.kind() == TStatusKind::NotFound || listed.kind() == TStatusKind::Invalid)
    return Error(res, 400, "before: " + listed.message());
  if (!listed.ok()) return Error(res, 500, "the journal cannot be read: " + listed.message());
  json list = json::array();
  for (const TJournalEntry& e : entries) list.push_back(EntryJson(e));
  Send(res, 200, list);
}

// Sim() is dereferenced unchecked, so this may be called only with a printer that SimPrinter let
// through.
void TApi::Control(const TRequest& req, TResponse& res, TPrinter& p) {
  std::string line;
  if (TStatus read = ReadControlLine(req.headers.Get("Content-Type"), req.body, line); !read.ok())
    return Error(res, read);
  std::string reply;
  if (p.Sim()->Control(line, reply)) return Send(res, 200, {{"ok", true}, {"reply", reply}});
  // A prefix test: rfind from position 0 can match only at the start. A reply that begins with
  // "error" is the virtual printer's refusal, a 422; any other failure means that it gave no
  // proper answer, a 503.
  if (reply.rfind("error", 0) == 0)
    return Error(res, 422, "the virtual printer refused the line", {{"reply", reply}});
  Error(res, 503, "the virtual printer does not answer", {{"reply", reply}});
}

}  // namespace kovrad
