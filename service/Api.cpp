/*
 * Each request passes Gate first, which records the connection and checks Host, Origin and token,
 * and then reaches a handler registered through Route. Printer work runs as a job on the printer's
 * queue while the request thread waits for it. A keyed document is entered in the journal before
 * it is queued and finished there before the answer goes out, so a repeated request gets the
 * stored outcome and prints nothing. Helpers that return a null pointer or false have already
 * written the error answer, and their callers just return. SetUp must run before the server
 * listens, because routes_ is read without a lock afterwards.
 */
#include "Api.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>

#include "Documents.h"
#include "Time.h"

namespace kovrad {

namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

constexpr int kMaxSseStreams = 8;  // per virtual printer
constexpr size_t kMaxBody = 1024 * 1024;

// Printer messages may hold bytes that are not UTF-8. The replace handler puts U+FFFD in their
// place, where the default one would throw and lose the answer.
void Send(Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

// The caller's extra must be a JSON object, and an "error" member already in it is overwritten.
void Error(Response& res, int status, const std::string& what, json extra = json::object()) {
  extra["error"] = what;
  Send(res, status, extra);
}

// Tests ASCII ranges by hand, so the locale has no say in which keys pass. An empty key and one of
// 65 characters are both refused.
bool ValidKey(const std::string& key) {
  if (key.empty() || key.size() > 64) return false;
  for (char c : key) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-' || c == '.' || c == ':'))
      return false;
  }
  return true;
}

// "localhost", "127.0.0.1", "[::1]", with or without a port.
bool LoopbackHost(const std::string& host) {
  std::string name = host;
  if (!name.empty() && name.front() == '[') {
    // "[::1]:8080" has its bracket at 4, so three characters from index 1 give "::1". Without a
    // closing bracket the count is 0 and the name becomes empty.
    name = name.substr(1, name.find(']') == std::string::npos ? 0 : name.find(']') - 1);
  } else if (const size_t colon = name.find(':'); colon != std::string::npos) {
    name.resize(colon);
  }
  return IsLoopback(name);
}

json NullIfEmpty(const std::string& text) {
  return text.empty() ? json(nullptr) : json(text);
}

// Shared by fresh answers, replays and lists. A null result means that no outcome is stored yet,
// which differs from a result of 0.
json EntryJson(const TJournalEntry& e) {
  return {{"key", NullIfEmpty(e.key)},
          {"printer", e.printer},
          {"kind", e.kind},
          {"state", e.state},
          {"result", e.hasResult ? json(e.result) : json(nullptr)},
          {"message", e.message},
          {"acceptedAt", e.acceptedAt},
          {"finishedAt", NullIfEmpty(e.finishedAt)}};
}

// What was sent under a key, as the journal keeps it: the JSON document, or the driver's XML
// as text (the console shows it when a journal entry is opened).
json RequestJson(const std::string& canonical) {
  // The canonical text starts with its format and a space, so 5 and 4 are the lengths of the
  // prefixes cut off. Text that does not parse gives null instead of an exception.
  if (canonical.rfind("json ", 0) == 0) {
    json j = json::parse(canonical.substr(5), nullptr, false);
    return j.is_discarded() ? json(nullptr) : j;
  }
  if (canonical.rfind("xml ", 0) == 0) return canonical.substr(4);
  return nullptr;
}

json PrinterJson(const TPrinterView& v) {
  return {{"id", v.id},           {"port", v.port},     {"state", StateName(v.state)},
          {"message", v.message}, {"serial", v.serial}, {"sim", v.sim},
          {"queued", v.queued}};
}

std::string DocumentState(int32_t result) {
  if (result == KOVRAT5_OK) return "done";
  // Refused by the printer or by the driver's checks: nothing fiscal was completed.
  if (result == KOVRAT5_PRINTER_REFUSED || result == KOVRAT5_BAD_DOCUMENT) return "failed";
  // Any other code leaves open whether something was printed, so it must not be reported as a
  // plain failure that invites a second document.
  return "unknown";
}

// 503 for a printer that cannot take work now, with what it last said.
void NotTaken(Response& res, TPrinter& printer, TPrinter::TQueued why) {
  // The view is taken after the refusal, so the state sent along may already be newer than the
  // reason given in the error text.
  const TPrinterView v = printer.View();
  const char* what = why == TPrinter::TQueued::Starting ? "the printer is starting"
                     : why == TPrinter::TQueued::Full   ? "the printer's queue is full"
                                                        : "kovrad is stopping";
  Error(res, 503, what, {{"state", StateName(v.state)}, {"message", v.message}});
}

// The handlers given to the server capture this object's address, so it must stay in place for as
// long as the server can call them.
class TApi {
 public:
  TApi(httplib::Server& server, TService& service) : server_(server), s_(service) {}

  void SetUp() {
    server_.set_pre_routing_handler(
        [this](const Request& req, Response& res) { return Gate(req, res); });
    // Called once the answer has been written.
    server_.set_logger([this](const Request& req, const Response&) {
      s_.connections.End(req.remote_addr, req.remote_port);
    });
    // The server calls this for error statuses, including those it sets itself. An answer that
    // already has a body came from Error and is kept as it is.
    server_.set_error_handler([](const Request&, Response& res) {
      if (!res.body.empty()) return;
      const char* what = res.status == 413   ? "the body is over 1 MiB"
                         : res.status == 404 ? "no such path"
                         : res.status == 400 ? "the request is not valid HTTP"
                                             : "the request failed";
      Error(res, res.status, what);
    });

    Route("GET", R"(/v1/health)",
          [](const Request&, const std::string&, Response& res, const std::smatch&) {
            Send(res, 200, {{"ok", true}});
          });
    Route("GET", R"(/v1/printers)",
          [this](const Request&, const std::string&, Response& res, const std::smatch&) {
            json list = json::array();
            for (auto& p : s_.printers) list.push_back(PrinterJson(p->View()));
            Send(res, 200, list);
          });
    Route("GET", R"(/v1/printers/([^/]+))",
          [this](const Request&, const std::string&, Response& res, const std::smatch& m) {
            if (TPrinter* p = Printer(res, m[1])) Send(res, 200, PrinterJson(p->View()));
          });
    Route("GET", R"(/v1/printers/([^/]+)/status)",
          [this](const Request&, const std::string&, Response& res, const std::smatch& m) {
            if (TPrinter* p = Printer(res, m[1])) Status(res, *p);
          });
    // The inner group does not capture, so m[2] is the whole kind: "/v1/printers/a/reports/z"
    // gives "a" and "reports/z".
    Route(
        "POST",
        R"(/v1/printers/([^/]+)/(receipt|return|cash|reports/(?:x|z|articles|numbers|dates)|text|display|drawer))",
        [this](const Request& req, const std::string& body, Response& res, const std::smatch& m) {
          if (TPrinter* p = Printer(res, m[1])) Document(req, body, res, *p, DocumentKindOf(m[2]));
        });
    Route("GET", R"(/v1/documents/([^/]+))",
          [this](const Request&, const std::string&, Response& res, const std::smatch& m) {
            Entry(res, m[1]);
          });
    Route("GET", R"(/v1/printers/([^/]+)/documents)",
          [this](const Request& req, const std::string&, Response& res, const std::smatch& m) {
            if (TPrinter* p = Printer(res, m[1])) Entries(req, res, *p);
          });
    Route("GET", R"(/v1/printers/([^/]+)/sim/tape)",
          [this](const Request& req, const std::string&, Response& res, const std::smatch& m) {
            if (TPrinter* p = SimPrinter(res, m[1])) Tape(req, res, *p);
          });
    Route("GET", R"(/v1/printers/([^/]+)/sim/events)",
          [this](const Request& req, const std::string&, Response& res, const std::smatch& m) {
            if (TPrinter* p = SimPrinter(res, m[1])) Events(req, res, *p);
          });
    Route("POST", R"(/v1/printers/([^/]+)/sim/control)",
          [this](const Request& req, const std::string& body, Response& res, const std::smatch& m) {
            if (TPrinter* p = SimPrinter(res, m[1])) Control(req, body, res, *p);
          });

    // Everything else: 405 where the path is known for another method, 404 otherwise.
    // Their bodies are never read: the connection closes after the answer.
    const auto fallback = [this](const Request& req, Response& res) { NoRoute(req, res); };
    // Taking a ContentReader makes the server hand over the request before its body. The bytes
    // left unread would be parsed as the next request if the connection stayed open.
    const auto unread = [this](const Request& req, Response& res, const httplib::ContentReader&) {
      res.set_header("Connection", "close");
      NoRoute(req, res);
    };
    // The server tries patterns in the order they were registered, so these catch-alls must come
    // after every Route call or they would hide the real paths.
    server_.Get(".*", fallback);
    server_.Post(".*", unread);
    server_.Put(".*", unread);
    server_.Delete(".*", unread);
    server_.Patch(".*", unread);
  }

 private:
  using THandler =
      std::function<void(const Request&, const std::string& body, Response&, const std::smatch&)>;
  // A copy of what the server was given, kept so that NoRoute can tell which methods a path has.
  struct TRoute {
    std::string method;
    std::regex pattern;
    THandler handler;
  };

  void Route(const std::string& method, const std::string& pattern, THandler handler) {
    routes_.push_back({method, std::regex(pattern), handler});
    // The handler keeps an index and not a reference, because later push_back calls may move the
    // elements of routes_.
    const size_t index = routes_.size() - 1;
    const auto call = [this, index](const Request& req, const std::string& body, Response& res) {
      std::smatch m;
      const TRoute& r = routes_[index];
      // The match holds iterators into req.path, so it is usable only during this request. The
      // groups are numbered as in the pattern passed to Route.
      std::regex_match(req.path, m, r.pattern);
      r.handler(req, body, res, m);
    };
    if (method == "GET") {
      server_.Get(pattern, [call](const Request& req, Response& res) { call(req, "", res); });
    } else {
      server_.Post(pattern,
                   [call](const Request& req, Response& res, const httplib::ContentReader& reader) {
                     std::string body;
                     if (ReadBody(req, res, reader, body)) call(req, body, res);
                   });
    }
  }

  // The body, read here rather than by the server so that one over the limit is refused
  // before it is read whole, however it is sent. A request with neither a length nor chunks
  // has no body.
  static bool ReadBody(const Request& req, Response& res, const httplib::ContentReader& reader,
                       std::string& body) {
    const bool chunked =
        req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
    // Returns with an empty body and without calling the reader. The handler then decides whether
    // an empty body is acceptable.
    if (!chunked && !req.has_header("Content-Length")) return true;
    const auto tooBig = [&res] {
      res.set_header("Connection", "close");
      Error(res, 413, "the body is over 1 MiB");
      return false;
    };
    if (!chunked) {
      const std::string length = req.get_header_value("Content-Length");
      // A declared length is refused before a byte is read: 1048576 passes and 1048577 does not.
      // Texts over 9 characters are refused unconverted, as the limit has only 7 digits.
      if (length.size() > 9 || std::strtoull(length.c_str(), nullptr, 10) > kMaxBody)
        return tooBig();
    }
    bool over = false;
    const bool read = reader([&](const char* data, size_t n) {
      // Tested before the append, so the buffer never grows past the limit even when chunks come
      // without a declared total. Returning false stops the reader.
      if (body.size() + n > kMaxBody) {
        over = true;
        return false;
      }
      body.append(data, n);
      return true;
    });
    // The reader also reports failure when the callback stopped it, so this test must come first,
    // or an oversized body would be answered with 400 instead of 413.
    if (over) return tooBig();
    if (!read) {
      res.set_header("Connection", "close");
      Error(res, 400, "the body could not be read");
      return false;
    }
    return true;
  }

  // Goes through every route, since one path may have several methods. A DELETE of
  // /v1/printers/a/cash finds only the POST route and gets 405 with "Allow: POST", while
  // /v1/nothing matches none and gets 404. The substring test keeps a method from being listed
  // twice.
  void NoRoute(const Request& req, Response& res) {
    std::string allow;
    for (const TRoute& r : routes_) {
      if (std::regex_match(req.path, r.pattern) && allow.find(r.method) == std::string::npos)
        allow += (allow.empty() ? "" : ", ") + r.method;
    }
    if (allow.empty()) return Error(res, 404, "no such path: " + req.path);
    res.set_header("Allow", allow);
    Error(res, 405, req.method + " is not allowed here; use " + allow);
  }

  // Origins, preflights and the token, before a body is read.
  httplib::Server::HandlerResponse Gate(const Request& req, Response& res) {
    using R = httplib::Server::HandlerResponse;
    // Comes before the other checks so that a stop sees this connection as busy and lets its
    // answer out. The logger makes the matching End call.
    if (!s_.connections.Begin(req.remote_addr, req.remote_port)) {
      res.set_header("Connection", "close");
      Error(res, 503, "kovrad is stopping");
      return R::Handled;
    }
    // Without a token only programs on this machine can reach kovrad, and a web page could
    // still reach it by a name of its own that resolves here (DNS rebinding): the Host must
    // be a loopback name then.
    if (s_.token.empty() && !LoopbackHost(req.get_header_value("Host"))) {
      res.set_header("Connection", "close");
      Error(res, 403, "requests for the host " + req.get_header_value("Host") + " are not served");
      return R::Handled;
    }
    // Clients other than browsers usually send no Origin. They skip this block and are held only
    // to the Host and token checks.
    const std::string origin = req.get_header_value("Origin");
    if (!origin.empty()) {
      bool listed = false;
      for (const std::string& o : s_.options.allowOrigins) listed = listed || o == origin;
      // The console served by kovrad itself calls from kovrad's own origin.
      const bool own = origin == "http://" + req.get_header_value("Host");
      if (!listed && !own) {
        res.set_header("Connection", "close");
        Error(res, 403, "requests from the origin " + origin + " are not allowed");
        return R::Handled;
      }
      // Only a listed foreign origin needs these headers, as a browser does not ask for them on
      // same-origin calls. Vary keeps a cache from giving one origin's answer to another.
      if (listed) {
        res.set_header("Access-Control-Allow-Origin", origin);
        res.set_header("Vary", "Origin");
        res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
        res.set_header("Access-Control-Allow-Headers",
                       "Authorization, Content-Type, Idempotency-Key, Last-Event-ID");
        res.set_header("Access-Control-Max-Age", "600");
      }
    }
    // Must stay ahead of the token check: browsers send preflights without the Authorization
    // header, so a 401 here would block every cross-origin call.
    if (req.method == "OPTIONS") {
      res.status = 204;
      return R::Handled;
    }
    // Paths outside /v1/ pass without a token.
    if (!s_.token.empty() && req.path.rfind("/v1/", 0) == 0) {
      const std::string header = req.get_header_value("Authorization");
      const std::string prefix = "Bearer ";
      if (header.rfind(prefix, 0) != 0 || !SameToken(header.substr(prefix.size()), s_.token)) {
        res.set_header("WWW-Authenticate", "Bearer");
        res.set_header("Connection", "close");
        Error(res, 401,
              header.empty() ? "an Authorization: Bearer token is required"
                             : "the token is not valid");
        return R::Handled;
      }
    }
    return R::Unhandled;
  }

  // On null the 404 is already in res, so the caller must not write another answer.
  TPrinter* Printer(Response& res, const std::string& id) {
    TPrinter* p = s_.Find(id);
    if (!p) Error(res, 404, "no printer " + id);
    return p;
  }

  // Callers use p->Sim() without a test of their own and rely on a non-null result having one.
  TPrinter* SimPrinter(Response& res, const std::string& id) {
    TPrinter* p = Printer(res, id);
    if (p && !p->Sim()) {
      Error(res, 404, "printer " + id + " is not a virtual printer");
      return nullptr;
    }
    return p;
  }

  void Status(Response& res, TPrinter& p) {
    TPrinterStatus st;
    // The lambda writes to a local variable that is read just below, so this relies on Run
    // answering Yes only once the job has finished.
    const auto queued = p.Run([&](int32_t number) { st = s_.driver.Status(number); });
    if (queued != TPrinter::TQueued::Yes) return NotTaken(res, p, queued);
    // Indexed by the driver's shift value, so the order must follow its constants. An expired
    // shift is not closed: it gives shiftOpen true together with shift "expired".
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

  // The steps go from checks without effects to the journal and then to the queue. A return before
  // Begin leaves no entry behind, and a refusal by the queue after it must take the entry back.
  // The request thread then waits until the printer's job has set the outcome.
  void Document(const Request& req, const std::string& body, Response& res, TPrinter& p,
                const std::string& kind) {
    const bool hasKey = req.has_header("Idempotency-Key");
    const std::string key = req.get_header_value("Idempotency-Key");
    TDocument doc;
    TBodyError bad;
    // Text, display and drawer may come without a key. They then bypass the journal entirely, and
    // a repeat is carried out again.
    const bool fiscal = kind != "text" && kind != "display" && kind != "drawer";
    if (fiscal && !hasKey)
      return Error(res, 400, "an Idempotency-Key header is required for a fiscal document");
    if (hasKey && !ValidKey(key))
      return Error(res, 400, "Idempotency-Key: 1 to 64 of A-Z a-z 0-9 _ - . :");
    if (!ReadDocument(kind, req.get_header_value("Content-Type"), body, doc, bad))
      return Error(res, bad.status, bad.message);

    TJournalEntry entry;
    entry.key = key;
    entry.printer = p.Settings().id;
    entry.kind = kind;
    entry.request = doc.canonical;
    std::string error;
    // Looked up before the stop and journal-file checks, so a stored outcome can still be returned
    // when new work is refused.
    if (hasKey) {
      if (auto existing = s_.journal.Find(key, error)) return Replay(res, *existing, entry);
      if (!error.empty()) return Error(res, 500, "the journal cannot be read: " + error);
    }
    if (s_.stopping) return NotTaken(res, p, TPrinter::TQueued::Stopping);
    const int64_t now = NowMs();
    entry.acceptedAt = IsoLocal(now);
    entry.acceptedMs = now;
    if (hasKey) {
      // New work only on a journal found whole and still the file at its path.
      if (s_.journalCheck.Wait() != journal::TStartupCheck::TState::Whole)
        return Error(res, 503, s_.journalCheck.Failure());
      if (!s_.journalFiles.StillAtPath(error)) return Error(res, 503, error);
      TJournalEntry existing;
      // False without an error means that another request stored the same key after the Find
      // above. That entry is then answered like any other repeat, and only one of the two prints.
      if (!s_.journal.Begin(entry, existing, error)) {
        if (!error.empty()) return Error(res, 500, "the journal cannot be written: " + error);
        return Replay(res, existing, entry);
      }
    }
    // A promise cannot be copied, while a job held in a std::function must be. The shared pointer
    // allows that and keeps the promise alive for the job.
    auto outcome = std::make_shared<std::promise<TJournalEntry>>();
    std::future<TJournalEntry> finished = outcome->get_future();
    TService& s = s_;
    const auto queued = p.Enqueue([&s, doc, entry, hasKey, outcome](int32_t number) mutable {
      int32_t result = 0, ignored = 0;
      switch (doc.call) {
        case TDriverCall::Fiscal:
          result = s.driver.FiscalDocument(number, doc.xml.c_str(), 0, &ignored);
          break;
        case TDriverCall::Unfiscal:
          result = s.driver.UnfiscalPrint(number, doc.xml.c_str(), 0);
          break;
        case TDriverCall::Display:
          result = s.driver.CustomerDisplay(number, doc.xml.c_str(), 0);
          break;
      }
      // Read in the same job as the call it describes, before a later job on this printer can make
      // another driver call.
      entry.message = s.driver.LastError(number).messageUtf8;
      entry.result = result;
      entry.hasResult = true;
      entry.state = DocumentState(result);
      entry.finishedAt = IsoLocal(NowMs());
      std::string error;
      // A journal failure is only logged here. The driver call has already been made, so the
      // client still gets its real outcome instead of an error.
      if (hasKey &&
          !s.journal.Finish(entry.key, entry.state, result, entry.message, entry.finishedAt, error))
        std::fprintf(stderr, "kovrad: the journal did not take the outcome of %s: %s\n",
                     entry.key.c_str(), error.c_str());
      // Comes after Finish, so a client that repeats the key once it has its answer finds the
      // journal already updated.
      outcome->set_value(entry);
    });
    if (queued != TPrinter::TQueued::Yes) {
      // Nothing was sent: the key is free again.
      if (hasKey) s_.journal.Forget(key, error);
      return NotTaken(res, p, queued);
    }
    // Blocks until the job is done. The status is 200 even when the printer refused the document,
    // so clients must look at "state" and "result".
    json answer = EntryJson(finished.get());
    answer["replayed"] = false;
    Send(res, 200, answer);
  }

  // The comparison comes first, so a key reused for another printer, kind or content gets 422 even
  // while the first document prints. The same request gets 409 during printing and the stored
  // outcome with "replayed": true afterwards.
  void Replay(Response& res, const TJournalEntry& stored, const TJournalEntry& asked) {
    if (stored.printer != asked.printer || stored.kind != asked.kind ||
        stored.request != asked.request)
      return Error(res, 422, "this Idempotency-Key was used for another request",
                   {{"key", stored.key}});
    if (stored.state == "printing")
      return Error(res, 409, "the document of this Idempotency-Key is still printing",
                   {{"key", stored.key}, {"state", "printing"}});
    json body = EntryJson(stored);
    body["replayed"] = true;
    Send(res, 200, body);
  }

  // Find returns nothing both for an unknown key and for a failed read, so the error text must be
  // tested before the 404.
  void Entry(Response& res, const std::string& key) {
    std::string error;
    const auto entry = s_.journal.Find(key, error);
    if (!error.empty()) return Error(res, 500, "the journal cannot be read: " + error);
    if (!entry) return Error(res, 404, "no document with the key " + key);
    json body = EntryJson(*entry);
    body["request"] = RequestJson(entry->request);
    Send(res, 200, body);
  }

  void Entries(const Request& req, Response& res, TPrinter& p) {
    int64_t since = 0;
    if (req.has_param("since")) {
      const auto parsed = ParseIsoTime(req.get_param_value("since"));
      if (!parsed)
        return Error(res, 400,
                     "since: an ISO 8601 time, as 2026-12-24 or 2026-12-24T10:15:00+02:00");
      since = *parsed;
    }
    int limit = 100;
    if (req.has_param("limit")) {
      const std::string text = req.get_param_value("limit");
      char* end = nullptr;
      const long n = std::strtol(text.c_str(), &end, 10);
      // The end pointer catches trailing text such as "10x". A number too large for long is
      // clamped by strtol and so fails the upper bound.
      if (text.empty() || *end || n < 1 || n > 1000)
        return Error(res, 400, "limit: an integer from 1 to 1000");
      limit = static_cast<int>(n);
    }
    std::string error;
    const auto entries = s_.journal.List(p.Settings().id, since, limit, error);
    if (!error.empty()) return Error(res, 500, "the journal cannot be read: " + error);
    json list = json::array();
    for (const TJournalEntry& e : entries) list.push_back(EntryJson(e));
    Send(res, 200, list);
  }

  void Tape(const Request& req, Response& res, TPrinter& p) {
    uint64_t from = 0;
    if (req.has_param("from")) {
      const std::string text = req.get_param_value("from");
      char* end = nullptr;
      from = std::strtoull(text.c_str(), &end, 10);
      // strtoull accepts a minus sign and wraps the value, so "-1" would become a huge offset
      // unless the sign is refused here.
      if (text.empty() || *end || text[0] == '-')
        return Error(res, 400, "from: a byte offset, an integer from 0");
    }
    // A tape that cannot be opened is treated as empty: the answer is 200 with no text and a size
    // of 0.
    std::ifstream in(p.Sim()->TapePath(), std::ios::binary);
    std::string text;
    uint64_t size = 0;
    if (in) {
      in.seekg(0, std::ios::end);
      size = static_cast<uint64_t>(in.tellg());
      if (from < size) {
        in.seekg(static_cast<std::streamoff>(from));
        text.resize(static_cast<size_t>(size - from));
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        // Cut to what was really read, in case the file became shorter after its size was taken.
        text.resize(static_cast<size_t>(in.gcount()));
      }
    }
    // Gives the offset for the next request. With a size of 500, from=200 returns 300 bytes and
    // 500, while from=900 returns nothing and also 500, so a client that is past the end gets back
    // to it.
    res.set_header("X-Tape-Size",
                   std::to_string(from + text.size() > size ? size : from + text.size()));
    res.set_content(text, "text/plain; charset=utf-8");
  }

  void Events(const Request& req, Response& res, TPrinter& p) {
    // The streams share one pool over all configured printers: with 2 of them 16 may be open,
    // however they are spread.
    if (streams_ >= kMaxSseStreams * static_cast<int>(s_.printers.size()))
      return Error(res, 503, "too many event streams open");
    // Taken before the display is read, so a change in between is sent twice at worst and is not
    // lost.
    uint64_t after = p.Events()->LastId();
    bool greet = true;
    // A reconnecting client continues after the last id it saw and gets no greeting, since the
    // missed events bring its view up to date.
    if (req.has_header("Last-Event-ID")) {
      after = std::strtoull(req.get_header_value("Last-Event-ID").c_str(), nullptr, 10);
      greet = false;
    }
    // The provider is called again and again and may be copied, so what it remembers between calls
    // is held through shared pointers.
    auto position = std::make_shared<uint64_t>(after);
    auto sayHello = std::make_shared<bool>(greet);
    ++streams_;
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, &p, position, sayHello, quiet = std::make_shared<int>(0)](size_t,
                                                                         httplib::DataSink& sink) {
          std::string out;
          if (*sayHello) {
            // The display as it stands, so that a new view starts complete.
            const auto display = p.Events()->Display();
            for (int i = 0; i < 2; ++i)
              out += "event: display\ndata: " +
                     json{{"line", i}, {"text", display[static_cast<size_t>(i)]}}.dump(
                         -1, ' ', false, json::error_handler_t::replace) +
                     "\n\n";
            *sayHello = false;
          }
          std::vector<TSimEvent> events;
          // Waits at most half a second, which also bounds how long a stop or a closed connection
          // goes unnoticed on a quiet stream.
          const bool live = p.Events()->Next(*position, events, std::chrono::milliseconds(500));
          for (const TSimEvent& e : events) {
            // The blank line ends an event. The id is what a browser sends back as Last-Event-ID
            // when it reconnects.
            out +=
                "id: " + std::to_string(e.id) + "\nevent: " + e.type + "\ndata: " + e.data + "\n\n";
            *position = e.id;
          }
          // After 30 empty rounds of 500 ms, about 15 seconds, a line starting with a colon goes
          // out. Clients ignore it, but the write shows whether the connection still works.
          if (out.empty() && ++*quiet >= 30) out = ": still here\n\n";
          if (!out.empty()) *quiet = 0;
          if (!live || s_.stopping || !sink.is_writable() ||
              (!out.empty() && !sink.write(out.data(), out.size()))) {
            sink.done();
            return false;
          }
          return true;
        },
        [this](bool) { --streams_; });
  }

  void Control(const Request& req, const std::string& body, Response& res, TPrinter& p) {
    std::string line;
    TBodyError bad;
    if (!ReadControlLine(req.get_header_value("Content-Type"), body, line, bad))
      return Error(res, bad.status, bad.message);
    std::string reply;
    if (p.Sim()->Control(line, reply)) return Send(res, 200, {{"ok", true}, {"reply", reply}});
    // A reply starting with "error" means that the virtual printer answered and refused, so the
    // line is at fault. Any other failure counts as no answer and gives 503.
    if (reply.rfind("error", 0) == 0)
      return Error(res, 422, "the virtual printer refused the line", {{"reply", reply}});
    Error(res, 503, "the virtual printer does not answer", {{"reply", reply}});
  }

  httplib::Server& server_;
  TService& s_;
  std::vector<TRoute> routes_;
  // Streams start and end on different server threads.
  std::atomic<int> streams_{0};
};

}  // namespace

bool SameToken(const std::string& presented, const std::string& expected) {
  // Every byte of the longer one is looked at, whatever matches.
  const size_t n = std::max(presented.size(), expected.size());
  // Missing bytes are compared as 0 below, so without this "abc" would equal "abc" followed by a
  // zero byte.
  unsigned char diff = presented.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char a = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
    const unsigned char b = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
    // A bit once set stays set, so a later match cannot hide an earlier difference.
    diff = static_cast<unsigned char>(diff | (a ^ b));
  }
  return diff == 0;
}

// To be called once per process: a second call destroys the TApi that the first server's handlers
// still point to.
void SetUpRoutes(httplib::Server& server, TService& service) {
  // Lives as long as the server.
  static std::unique_ptr<TApi> api;
  api = std::make_unique<TApi>(server, service);
  api->SetUp();
}

}  // namespace kovrad
