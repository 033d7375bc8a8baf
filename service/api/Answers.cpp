#include "api/Answers.h"

namespace kovrad {

namespace {

using nlohmann::json;

json NullIfEmpty(const std::string& text) {
  return text.empty() ? json(nullptr) : json(text);
}

// The one table from a status's kind to the HTTP status that answers it.
int HttpStatus(TStatusKind kind) {
  switch (kind) {
    case TStatusKind::Ok: return 200;
    case TStatusKind::BadRequest: return 400;
    case TStatusKind::UnsupportedMedia: return 415;
    case TStatusKind::Invalid: return 422;
    case TStatusKind::NotFound: return 404;
    case TStatusKind::Conflict: return 409;
    case TStatusKind::Storage:
    case TStatusKind::Damaged:
    case TStatusKind::System: return 500;
  }
  return 500;
}

// The one table from an outcome of the print service to the HTTP status that answers it.
struct TOutcomeStatus {
  TOutcomeKind kind;
  int status;
};
constexpr TOutcomeStatus kOutcomeStatuses[] = {
    {TOutcomeKind::Printed, 200},     {TOutcomeKind::Replayed, 200},
    {TOutcomeKind::KeyConflict, 422}, {TOutcomeKind::StillPrinting, 409},
    {TOutcomeKind::NotTaken, 503},    {TOutcomeKind::JournalError, 500}};

int HttpStatus(TOutcomeKind kind) {
  for (const TOutcomeStatus& o : kOutcomeStatuses)
    if (o.kind == kind) return o.status;
  return 500;
}

const char* RefusalText(TRefusal why) {
  switch (why) {
    case TRefusal::Starting: return "the printer is starting";
    case TRefusal::Offline: return "the printer is offline";
    case TRefusal::Full: return "the printer's queue is full";
    case TRefusal::Stopping: return "kovrad is stopping";
    case TRefusal::JournalBehind:
      return "the printer takes no new fiscal document until the journal has recorded the "
             "outcome of an earlier one";
    // Their reason is the answer: it says what happened to the journal and what to do.
    case TRefusal::JournalUnverified:
    case TRefusal::JournalReplaced: return nullptr;
  }
  return "the printer cannot take it now";
}

// A document printed (result 0) whose driver still reports an error: a step after it failed,
// which the result does not show.
void AddOutcomeWarnings(const TJournalEntry& e, std::vector<std::string>& out) {
  // A settled row's message says what settled it instead.
  if (e.state == TDocumentState::Done && e.hasResult && e.result == 0 && e.settledAt.empty() &&
      !e.message.empty())
    out.push_back("printed (result 0), yet the driver's last error is: " + e.message);
}

}  // namespace

void Send(http::TResponse& res, int status, const json& body) {
  res.status = status;
  res.SetContent(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void Error(http::TResponse& res, int status, const std::string& what, json extra) {
  extra["error"] = what;
  Send(res, status, extra);
}

void Error(http::TResponse& res, const TStatus& status) {
  Error(res, HttpStatus(status.kind()), status.message());
}

json EntryJson(const TJournalEntry& e) {
  return {{"key", NullIfEmpty(e.key)},
          {"printer", e.printer},
          {"kind", e.kind},
          {"state", DocumentStateName(e.state)},
          {"result", e.hasResult ? json(e.result) : json(nullptr)},
          {"message", e.message},
          {"acceptedAt", e.acceptedAt},
          {"finishedAt", NullIfEmpty(e.finishedAt)},
          {"client", NullIfEmpty(e.client)},
          {"settledAt", NullIfEmpty(e.settledAt)},
          {"settledFrom", NullIfEmpty(e.settledFrom)}};
}

// The JSON document, or the driver's XML as text (the console shows it when a journal entry
// is opened).
json RequestJson(const std::string& canonical) {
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

void NotTaken(http::TResponse& res, TRefusal why, const TPrinterView& v) {
  const char* text = RefusalText(why);
  Error(res, 503, text ? text : "the journal cannot take new documents",
        {{"state", StateName(v.state)}, {"message", v.message}});
}

void Answer(http::TResponse& res, const TOutcome& out, const std::vector<std::string>& warnings) {
  json body;
  switch (out.kind) {
    case TOutcomeKind::Printed:
    case TOutcomeKind::Replayed: {
      body = EntryJson(out.entry);
      body["replayed"] = out.kind == TOutcomeKind::Replayed;
      // A refused document did nothing that needs a warning: its message says why.
      std::vector<std::string> said;
      if (out.entry.state != TDocumentState::Failed) said = warnings;
      AddOutcomeWarnings(out.entry, said);
      if (!said.empty()) body["warnings"] = said;
      break;
    }
    case TOutcomeKind::KeyConflict:
      body = {{"error", "this Idempotency-Key was used for another request"},
              {"key", out.entry.key}};
      break;
    case TOutcomeKind::StillPrinting:
      body = {{"error", "the document of this Idempotency-Key is still printing"},
              {"key", out.entry.key},
              {"state", "printing"}};
      break;
    case TOutcomeKind::NotTaken:
      if (const char* text = RefusalText(out.refusal)) {
        body = {{"error", text}};
        if (!out.error.ok()) body["journalError"] = out.error.message();
      } else {
        body = {{"error", out.error.message()}};
      }
      body["state"] = StateName(out.printer.state);
      body["message"] = out.printer.message;
      break;
    case TOutcomeKind::JournalError: body = {{"error", out.error.message()}}; break;
  }
  // The printer's word stands; the client is told that the journal has not recorded it yet.
  if (!out.journal.ok()) body["journalError"] = out.journal.message();
  Send(res, HttpStatus(out.kind), body);
}

}  // namespace kovrad
