/*
 * Builds kovrad's OpenAPI document as one JSON value, made anew on every call to OpenApiContract
 * from the table of kinds. Operations lists the routes with their parameters, bodies, 200 answers
 * and extra errors, and Paths turns that list into path items, adding the answers that can come on
 * any route. Schemas and Responses supply the shared components. The parts are joined only by
 * "$ref" strings and nothing here resolves them, so a component's name has to change where it is
 * defined and where it is used. The JSON type keeps keys in the order they are inserted, which
 * makes the order of building the order of the output.
 */
#include "api/Contract.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "Documents.h"

namespace kovrad {

namespace {

using nlohmann::ordered_json;
using TJson = ordered_json;

// The name must be a key that Schemas() sets. A misspelt one still builds and leaves a reference
// that leads nowhere.
TJson Ref(const std::string& name) {
  return {{"$ref", "#/components/schemas/" + name}};
}

// oneOf accepts a value only when exactly one branch matches. The schema passed in must therefore
// not accept null itself, or a null would match both branches and be refused.
TJson OrNull(TJson schema) {
  return {{"oneOf", {std::move(schema), {{"type", "null"}}}}};
}

// Without a description the keyword is left out rather than written as an empty string. Integer
// does the same.
TJson Text(const std::string& description = "") {
  TJson s = {{"type", "string"}};
  if (!description.empty()) s["description"] = description;
  return s;
}

TJson Integer(const std::string& description = "") {
  TJson s = {{"type", "integer"}};
  if (!description.empty()) s["description"] = description;
  return s;
}

// A closed object: an answer with a field the contract does not name fails its check.
TJson Closed(TJson properties, std::vector<std::string> required = {}) {
  // additionalProperties looks only at the properties beside it in the same schema object. A
  // closed schema therefore can't be extended from outside through allOf: further fields have to
  // be merged in before this call, which is what With is for.
  TJson s = {{"type", "object"}, {"properties", std::move(properties)}};
  // With no required names the keyword is left out, and each property is optional.
  if (!required.empty()) s["required"] = required;
  s["additionalProperties"] = false;
  return s;
}

// JSON Schema 2020-12 treats format as a note by default, so the pattern is what holds the shape.
// It wants exactly three digits of milliseconds and then Z or an offset with a colon: a time
// ending in 09:30:00.250+03:00 passes, one ending in 09:30:00Z does not.
TJson Time(const std::string& description) {
  TJson s = Text(description);
  s["format"] = "date-time";
  s["pattern"] = R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}([+-]\d\d:\d\d|Z)$)";
  return s;
}

// A journal row's fields, as every document answer and journal entry has them.
TJson EntryFields() {
  // A field that may have no value is wrapped in OrNull and not left optional, because
  // kEntryRequired demands all of these names. The settledFrom pattern takes one word or several
  // joined by +: "annulled+drawer" passes, "drawer+" does not.
  return {{"key", OrNull(Text("the Idempotency-Key, or kovrad's own ~drawer-... for a drawer "
                              "opened without one"))},
          {"printer", Text()},
          {"kind", Text("the kind of document, as GET /v1/kinds names it")},
          {"state", Ref("DocumentState")},
          {"result", OrNull(Integer("the driver's result code: 0 printed"))},
          {"message", Text("the driver's message")},
          {"acceptedAt", Time("when kovrad took the request")},
          {"finishedAt", OrNull(Time("when the printer finished it"))},
          {"client", OrNull(Text("the address the request came from"))},
          {"token", OrNull(Text("the name of the token the request came with"))},
          {"settledAt", OrNull(Time("when a document left unknown was settled"))},
          {"settledFrom", OrNull({{"type", "string"},
                                  {"description", "what settled it; several agreeing, joined by +"},
                                  {"pattern",
                                   "^(not-taken|annulled|drawer|shift)"
                                   "(\\+(not-taken|annulled|drawer|shift))*$"}})}};
}

// The same names as in EntryFields. A field added there but not here may be missing from an answer
// without failing the check; a name added only here can never be satisfied, since the schemas are
// closed.
const std::vector<std::string> kEntryRequired = {"key",    "printer", "kind",       "state",
                                                 "result", "message", "acceptedAt", "finishedAt",
                                                 "client", "token",   "settledAt",  "settledFrom"};

// Takes the fields by value, so the caller's set stays as it was. A new name goes to the end; a
// name already present has its schema replaced.
TJson With(TJson fields, const std::vector<std::pair<std::string, TJson>>& more) {
  for (const auto& [name, schema] : more) fields[name] = schema;
  return fields;
}

// Works on a copy, so kEntryRequired is unchanged and calls can be nested to add several names.
std::vector<std::string> Plus(std::vector<std::string> names, const std::string& name) {
  names.push_back(name);
  return names;
}

// The keys set here are the names that Ref can point to. An entry may refer to one set later, as a
// reference is only text.
TJson Schemas() {
  TJson s = TJson::object();
  s["PrinterState"] = {{"type", "string"},
                       {"enum", {"starting", "ready", "printing", "offline", "problem"}}};
  // "none" belongs to a caller without a token. The role fields in Error and Kinds list only
  // cashier and manager, because there the role is one that a request needs.
  s["Role"] = {{"type", "string"},
               {"description", "what a token may do: cashier, manager; none for no token"},
               {"enum", {"none", "cashier", "manager"}}};
  s["DocumentState"] = {{"type", "string"}, {"enum", {"printing", "done", "failed", "unknown"}}};
  // One shape for all the error answers. Only "error" is certain to be there; the other fields
  // depend on the case, so a client must cope with their absence.
  s["Error"] = Closed({{"error", Text("what was wrong")},
                       {"key", Text("the Idempotency-Key the answer is about")},
                       {"state",
                        {{"description", "the printer's state (503), or the document's (409)"},
                         {"type", "string"},
                         {"enum", {"starting", "ready", "printing", "offline", "problem"}}}},
                       {"message", Text("what the printer last said")},
                       {"journalError", Text("why the journal has not recorded an outcome yet")},
                       {"reply", Text("the virtual printer's reply to a control line")},
                       {"role",
                        {{"description", "the role the request needs (403)"},
                         {"type", "string"},
                         {"enum", {"cashier", "manager"}}}}},
                      {"error"});
  // A journal row with fields about this one request. replayed is in each answer, true or false,
  // while journalError and warnings are optional and may be absent.
  s["DocumentAnswer"] =
      Closed(With(EntryFields(),
                  {{"replayed",
                    {{"type", "boolean"},
                     {"description", "true: the stored outcome of an earlier request"}}},
                   {"journalError",
                    Text("the printer's outcome stands, but the journal has not recorded it yet")},
                   {"warnings",
                    {{"type", "array"},
                     {"items", Text()},
                     {"description", "what was done that the client did not ask for"}}}}),
             Plus(kEntryRequired, "replayed"));
  s["JournalRow"] = Closed(EntryFields(), kEntryRequired);
  // request and evidence are required although both may be null, so an entry without them still
  // carries the two keys.
  s["JournalEntry"] = Closed(
      With(EntryFields(),
           {{"request",
             {{"description",
               "what was sent under the key: the JSON document, the "
               "driver's XML as text, or null for a request without a "
               "body"},
              {"type", {"object", "string", "null"}}}},
            {"evidence", OrNull(Text("the driver's log lines of a document that ended unknown"))}}),
      Plus(Plus(kEntryRequired, "request"), "evidence"));
  s["Printer"] = Closed({{"id", Text()},
                         {"port", Text()},
                         {"state", Ref("PrinterState")},
                         {"message", Text("what the driver last said")},
                         {"serial", Text()},
                         {"sim", {{"type", "boolean"}, {"description", "a virtual printer"}}},
                         {"queued", Integer("requests waiting for the printer")}},
                        {"id", "port", "state", "message", "serial", "sim", "queued"});
  // This is the 200 answer only. A 503 for a printer that is not ready has the Error shape
  // instead. setup is not required, and is described as present only while no printer is
  // configured.
  s["Health"] = Closed(
      {{"ok", {{"const", true}}},
       {"printers",
        {{"type", "array"},
         {"items",
          Closed({{"id", Text()},
                  {"state", Ref("PrinterState")},
                  {"ready",
                   {{"type", "boolean"}, {"description", "takes documents: ready or printing"}}}},
                 {"id", "state", "ready"})}}},
       {"setup", Text("while the configuration names no printer: what to fill in")}},
      {"ok", "printers"});
  // The last three may be null but must be present, so a client can tell a value that isn't known
  // from a field it misread.
  s["PrinterStatus"] =
      Closed({{"printer", Text()},
              {"result", Integer("the driver's result code")},
              {"message", Text()},
              {"serial", Text()},
              {"shiftOpen", OrNull({{"type", "boolean"}})},
              {"shift", OrNull({{"type", "string"}, {"enum", {"closed", "open", "expired"}}})},
              {"cashInDrawer", OrNull(Integer("kopiykas"))}},
             {"printer", "result", "message", "serial", "shiftOpen", "shift", "cashInDrawer"});
  // Both fields about the body are required: a kind that takes none has body false, and its schema
  // may be null.
  s["Kinds"] = Closed(
      {{"kinds",
        {{"type", "array"},
         {"items",
          Closed({{"kind", Text()},
                  {"path", Text("under /v1/printers/{id}/")},
                  {"title", Text()},
                  {"fiscal", {{"type", "boolean"}, {"description", "needs an Idempotency-Key"}}},
                  {"body", {{"type", "boolean"}, {"description", "takes a JSON body"}}},
                  {"schema",
                   {{"description", "the JSON Schema (2020-12) of its body"},
                    {"type", {"object", "null"}}}},
                  {"role",
                   {{"description", "the role a token needs to send it"},
                    {"type", "string"},
                    {"enum", {"cashier", "manager"}}}}},
                 {"kind", "path", "title", "fiscal", "body", "schema", "role"})}}}},
      {"kinds"});
  s["WhoAmI"] =
      Closed({{"tokens", {{"type", "boolean"}, {"description", "kovrad asks for a token"}}},
              {"name", OrNull(Text("the caller's token's name"))},
              {"role", Ref("Role")}},
             {"tokens", "name", "role"});
  s["ControlAnswer"] = Closed({{"ok", {{"const", true}}}, {"reply", Text()}}, {"ok", "reply"});
  // The contract describes itself, and this schema is closed too. A new top-level key in
  // OpenApiContract has to be added here, or the served document fails its own schema. The "3.1.0"
  // constant must match the one written there.
  s["OpenApi"] = Closed({{"openapi", {{"const", "3.1.0"}}},
                         {"info", {{"type", "object"}}},
                         {"jsonSchemaDialect", Text()},
                         {"servers", {{"type", "array"}}},
                         {"security", {{"type", "array"}}},
                         {"paths", {{"type", "object"}}},
                         {"components", {{"type", "object"}}},
                         {"x-kovrad-undeclared", {{"type", "object"}}}},
                        {"openapi", "info", "paths", "components"});
  return s;
}

TJson JsonContent(TJson schema) {
  return {{"application/json", {{"schema", std::move(schema)}}}};
}

// Every status kovrad answers with an error body, and when.
struct TErrorStatus {
  // name is the key under components/responses and must be unique, since Responses() would let a
  // later row replace an earlier one. when becomes the description an integrator reads.
  int status;
  const char* name;
  const char* when;
};
// The first row is also what ErrorStatus falls back to, so BadRequest must stay first. A status
// used in kEveryRoute or in an operation's errors needs its row here.
constexpr TErrorStatus kErrorStatuses[] = {
    {400, "BadRequest",
     "not valid HTTP, not JSON, not UTF-8, no or a bad Idempotency-Key, a bad query parameter"},
    {401, "Unauthorized", "no token or a wrong one (kovrad started with a token file)"},
    {403, "Forbidden",
     "a Host that is not a loopback name without a token, a browser origin that is not allowed, "
     "a POST a web page sent without asking first, or a token whose role may not do it (the "
     "answer's role names the one needed)"},
    {404, "NotFound", "no such printer, key or path; sim/... of a real printer"},
    {405, "MethodNotAllowed", "the path exists for another method"},
    {408, "RequestTimeout", "the request's headers or body came too slowly"},
    {409, "StillPrinting", "the document of this Idempotency-Key is still printing"},
    {413, "TooLarge", "a body over 1 MiB"},
    {415, "UnsupportedMediaType", "not application/json (or XML where taken), or not UTF-8"},
    {417, "ExpectationFailed", "an Expect other than 100-continue"},
    {422, "Unprocessable",
     "an invalid document, naming the field; a key used for another request; a control line the "
     "virtual printer refused"},
    {431, "HeadersTooLarge", "a request line and headers over 64 KiB"},
    {500, "ServerError", "the journal cannot be read or written, or the request failed"},
    {503, "Unavailable",
     "the printer is starting or offline, its queue is full, kovrad is stopping, the journal "
     "cannot take new documents, or too many connections or event streams"},
    {505, "HttpVersion", "an HTTP version other than 1.1 and 1.0"}};

// What kovrad's gate and HTTP server may answer on any route, before the route sees it.
constexpr int kEveryRoute[] = {400, 401, 403, 408, 413, 417, 431, 500, 503, 505};

const TErrorStatus& ErrorStatus(int status) {
  for (const TErrorStatus& e : kErrorStatuses)
    if (e.status == status) return e;
  // A status without a row gets the 400 entry, so its reference would name BadRequest under the
  // wrong number and nothing would report it.
  return kErrorStatuses[0];
}

TJson Responses() {
  TJson r = TJson::object();
  for (const TErrorStatus& e : kErrorStatuses) {
    TJson answer = {{"description", e.when}, {"content", JsonContent(Ref("Error"))}};
    // HTTP requires a 401 to carry WWW-Authenticate and a 405 to carry Allow, so these two answers
    // declare the header as required.
    if (e.status == 401)
      answer["headers"] = {
          {"WWW-Authenticate", {{"required", true}, {"schema", {{"const", "Bearer"}}}}}};
    if (e.status == 405)
      answer["headers"] = {{"Allow",
                            {{"description", "the methods the path takes"},
                             {"required", true},
                             {"schema", Text()}}}};
    r[e.name] = answer;
  }
  // Set apart from the table because it has no error body. Paths refers to it by this name for the
  // 204.
  r["Preflight"] = {{"description", "a CORS preflight; an allowed origin gets the CORS headers"}};
  return r;
}

// The status is turned into the name of its row: 409 gives "#/components/responses/StillPrinting".
TJson ResponseRef(int status) {
  return {{"$ref", std::string("#/components/responses/") + ErrorStatus(status).name}};
}

// One route and method before it becomes JSON. ok must be set for each operation, since it is
// written out as the 200 answer even when null.
struct TOperation {
  std::string method;  // get, post
  std::string path;
  std::string id;
  std::string summary;
  TJson parameters = TJson::array();
  TJson requestBody;  // null: none
  TJson ok;           // the 200 answer
  // Only what the route adds to kEveryRoute; ResponsesOf joins the two.
  std::vector<int> errors;
};

TOperation Op(std::string method, std::string path, std::string id, std::string summary) {
  TOperation op;
  op.method = std::move(method);
  op.path = std::move(path);
  op.id = std::move(id);
  op.summary = std::move(summary);
  return op;
}

// For a parameter in the path, OpenAPI demands required to be true and the name to equal the one
// in braces in the path.
TJson Parameter(const std::string& in, const std::string& name, bool required, TJson schema,
                const std::string& description) {
  return {{"name", name},
          {"in", in},
          {"required", required},
          {"description", description},
          {"schema", std::move(schema)}};
}

// Points to the one definition that OpenApiContract puts under components/parameters. Each path
// holding {id} needs it, because a placeholder without a declared parameter makes the contract
// invalid.
TJson PrinterId() {
  return {{"$ref", "#/components/parameters/PrinterId"}};
}

TJson Ok(const std::string& description, TJson schema) {
  return {{"description", description}, {"content", JsonContent(std::move(schema))}};
}

// The body is declared as plain text, since a schema can't describe an endless stream of events.
// The event names and their data are therefore told only in the description.
TJson EventStream(const std::string& description) {
  return {
      {"description", description},
      {"headers", {{"Cache-Control", {{"required", true}, {"schema", {{"const", "no-store"}}}}}}},
      {"content", {{"text/event-stream", {{"schema", Text()}}}}}};
}

TJson ArrayOf(const std::string& name) {
  return {{"type", "array"}, {"items", Ref(name)}};
}

// Joins the parts of a kind's name in capitals: "cash-in" becomes "printCashIn". Separators are
// dropped, so "a-b" and "a/b" would both give "printAB", while OpenAPI wants each operationId to
// be unique.
std::string OperationId(const std::string& kind) {
  std::string id = "print";
  bool upper = true;
  for (char c : kind) {
    if (c == '-' || c == '/') {
      upper = true;
      continue;
    }
    // 32 is the distance from a small ASCII letter to its capital: 'c' is 99 and 'C' is 67.
    // Anything else, such as a digit after a hyphen, is copied unchanged and still ends the wait
    // for a capital.
    id += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    upper = false;
  }
  return id;
}

TJson KindBody(const TKind& kind) {
  // A kind without a body still gets a JSON content entry, made from an empty list of fields, and
  // required below is then false.
  TJson schema = kind.body ? KindSchema(kind) : BodySchema({});
  schema.erase("$schema");  // the document's jsonSchemaDialect says it
  TJson content = JsonContent(schema);
  // The XML types are offered only for a kind that lists DocTypes. The list doesn't change within
  // the loop, so leaving at the first type skips both.
  for (const char* xml : {"application/xml", "text/xml"}) {
    if (kind.xmlDocTypes.empty()) break;
    std::string types;
    // The separator goes before each name but the first: two types A and B read "A, B".
    for (const std::string& t : kind.xmlDocTypes) types += (types.empty() ? "" : ", ") + t;
    content[xml] = {{"schema", Text("the driver's own XML, a <FiscalDocument> of DocType " + types +
                                    ", checked by the same rules")}};
  }
  return {{"required", kind.body}, {"content", content}};
}

TJson KeyHeader(bool required) {
  // The pattern allows 1 to 64 characters and leaves out "~", so a client's key can't be the same
  // as one of kovrad's own "~drawer-..." keys.
  return Parameter("header", "Idempotency-Key", required,
                   {{"type", "string"}, {"pattern", "^[A-Za-z0-9_.:-]{1,64}$"}},
                   required ? "one key per document, made by the till; the same key again "
                              "answers the stored outcome and prints nothing"
                            : "optional: with it, a retry answers the stored outcome");
}

// The order of this list is the order of the paths in the contract. A route added to the API needs
// its block here; only the document routes follow from the table of kinds.
std::vector<TOperation> Operations(const TKinds& kinds) {
  const std::string printer = "/v1/printers/{id}";
  std::vector<TOperation> ops;
  {
    TOperation op = Op("get", "/v1/health", "getHealth",
                       "kovrad answers, and whether each printer takes documents");
    op.parameters.push_back(
        Parameter("query", "printer", false, Text(), "503 while this printer is not ready"));
    op.ok = Ok("kovrad answers", Ref("Health"));
    // Only the unknown printer is added here. The 503 that the query parameter may bring is
    // already among the answers of any route.
    op.errors = {404};
    ops.push_back(op);
  }
  {
    TOperation op =
        Op("get", "/v1/kinds", "getKinds", "the document kinds, each with its body's schema");
    op.ok = Ok("the kinds", Ref("Kinds"));
    ops.push_back(op);
  }
  {
    TOperation op = Op("get", "/v1/whoami", "getWhoAmI", "the caller's token: its name and role");
    op.ok = Ok("the caller", Ref("WhoAmI"));
    ops.push_back(op);
  }
  {
    TOperation op = Op("get", "/v1/openapi.json", "getOpenApi", "this contract");
    op.ok = Ok("the OpenAPI document", Ref("OpenApi"));
    ops.push_back(op);
  }
  {
    TOperation op = Op("get", "/v1/printers", "getPrinters", "every printer");
    op.ok = Ok("the printers", ArrayOf("Printer"));
    ops.push_back(op);
  }
  {
    TOperation op = Op("get", printer, "getPrinter", "one printer");
    op.parameters.push_back(PrinterId());
    op.ok = Ok("the printer", Ref("Printer"));
    op.errors = {404};
    ops.push_back(op);
  }
  {
    TOperation op =
        Op("get", printer + "/status", "getPrinterStatus", "asks the printer its status");
    op.parameters.push_back(PrinterId());
    op.ok = Ok("what the printer answered", Ref("PrinterStatus"));
    op.errors = {404};
    ops.push_back(op);
  }
  // A new kind gets its route without a change here. Its fiscal flag decides whether the key
  // header is required or optional.
  for (const TKind& kind : kinds.Rows()) {
    TOperation op = Op("post", printer + "/" + kind.path, OperationId(kind.kind), kind.title);
    op.parameters.push_back(PrinterId());
    op.parameters.push_back(KeyHeader(kind.fiscal));
    op.requestBody = KindBody(kind);
    // A 200 doesn't mean the document was printed: it may have failed or be unknown, so a client
    // has to read the state in the answer.
    op.ok = Ok("the printer has finished it, whatever its state; or the stored outcome of the key",
               Ref("DocumentAnswer"));
    op.errors = {404, 409, 415, 422};
    ops.push_back(op);
  }
  {
    TOperation op =
        Op("get", printer + "/documents", "getJournal", "the printer's journal, newest first");
    op.parameters.push_back(PrinterId());
    op.parameters.push_back(
        Parameter("query", "since", false, Text(),
                  "a date, or a date and time with an optional Z or offset (+ written %2B)"));
    op.parameters.push_back(
        Parameter("query", "limit", false,
                  {{"type", "integer"}, {"minimum", 1}, {"maximum", 1000}, {"default", 100}},
                  "at most this many rows"));
    op.parameters.push_back(Parameter("query", "before", false, Text(),
                                      "the rows older than this key's: the next page back"));
    op.ok = Ok("the rows", ArrayOf("JournalRow"));
    // A bad since or limit is a 400, which kEveryRoute already gives.
    op.errors = {404};
    ops.push_back(op);
  }
  {
    TOperation op = Op("get", "/v1/documents/{key}", "getDocument",
                       "the journal entry of one key, with what was sent under it");
    // Plain text without the header's pattern, because the pattern would rule out the
    // "~drawer-..." keys that kovrad gives its own entries.
    op.parameters.push_back(Parameter("path", "key", true, Text(), "the Idempotency-Key"));
    op.ok = Ok("the entry", Ref("JournalEntry"));
    op.errors = {404};
    ops.push_back(op);
  }
  {
    TOperation op =
        Op("post", "/v1/documents/{key}/copy", "printCopy",
           "a non-fiscal copy of a done receipt or return, journaled under its own key");
    op.parameters.push_back(
        Parameter("path", "key", true, Text(), "the Idempotency-Key of the original"));
    // Two keys take part: the path names the original, and this header names the copy, so that a
    // retried copy is not printed twice.
    op.parameters.push_back(KeyHeader(true));
    // The body may be left out; if sent, it can only be {}. TJson::object() is needed because an
    // empty {} would make a null, which is not a valid value for properties.
    op.requestBody = {{"required", false}, {"content", JsonContent(Closed(TJson::object()))}};
    op.ok = Ok("the copy's answer, as a document's", Ref("DocumentAnswer"));
    op.errors = {404, 409, 415, 422};
    ops.push_back(op);
  }
  {
    TOperation op = Op("get", printer + "/sim/tape", "getSimTape",
                       "a virtual printer's paper tape from byte `from`");
    op.parameters.push_back(PrinterId());
    op.parameters.push_back(
        Parameter("query", "from", false, {{"type", "integer"}, {"minimum", 0}}, "a byte offset"));
    op.parameters.push_back(Parameter("query", "limit", false,
                                      {{"type", "integer"}, {"minimum", 0}},
                                      "at most this many bytes, cut back to whole lines"));
    // Written out by hand because Ok() declares a JSON body, while this one is plain text with a
    // header of its own.
    op.ok = {{"description", "the tape's bytes"},
             {"headers",
              {{"X-Tape-Size",
                {{"description", "the tape's length in bytes"},
                 {"required", true},
                 {"schema", {{"type", "string"}, {"pattern", "^[0-9]+$"}}}}}}},
             {"content", {{"text/plain", {{"schema", Text()}}}}}};
    op.errors = {404};
    ops.push_back(op);
  }
  {
    TOperation op =
        Op("get", printer + "/sim/events", "getSimEvents",
           "a virtual printer's live tape lines, display and drawer (Server-Sent Events)");
    op.parameters.push_back(PrinterId());
    op.parameters.push_back(Parameter("header", "Last-Event-ID", false, Text(),
                                      "the events after this one, on a reconnect"));
    op.ok = EventStream("events tape, display and drawer, each data a JSON object");
    op.errors = {404};
    ops.push_back(op);
  }
  {
    TOperation op = Op("get", "/v1/events", "getEvents",
                       "every printer's state changes and every document's outcome, live "
                       "(Server-Sent Events)");
    op.parameters.push_back(Parameter("header", "Last-Event-ID", false, Text(),
                                      "the events after this one, on a reconnect"));
    op.ok = EventStream(
        "events printer (data: a printer, as GET /v1/printers/{id}), document (data: a journal "
        "row, as GET /v1/printers/{id}/documents) and lost (data: {\"after\": ID}: read the "
        "journal again)");
    ops.push_back(op);
  }
  {
    TOperation op = Op("get", "/metrics", "getMetrics", "kovrad in the Prometheus text format");
    op.ok = {{"description", "the metrics, exposition format 0.0.4"},
             {"content", {{"text/plain", {{"schema", Text()}}}}}};
    ops.push_back(op);
  }
  {
    TOperation op = Op("post", printer + "/sim/control", "postSimControl",
                       "a virtual printer's control line: a fault, power, paper");
    op.parameters.push_back(PrinterId());
    TJson schema = BodySchema(ControlFields());
    // Dropped for the same reason as in KindBody: the dialect is named once for the whole
    // document.
    schema.erase("$schema");
    op.requestBody = {{"required", true}, {"content", JsonContent(schema)}};
    op.ok = Ok("the virtual printer's reply", Ref("ControlAnswer"));
    op.errors = {404, 415, 422};
    ops.push_back(op);
  }
  return ops;
}

// The statuses are sorted because the JSON keeps insertion order. For getHealth, which adds 404,
// the keys run 200, 400, 401, 403, 404, 408 and so on. A status in both lists would only set the
// same reference twice.
TJson ResponsesOf(const TOperation& op) {
  std::vector<int> statuses(std::begin(kEveryRoute), std::end(kEveryRoute));
  statuses.insert(statuses.end(), op.errors.begin(), op.errors.end());
  std::sort(statuses.begin(), statuses.end());
  TJson r = {{"200", op.ok}};
  for (int s : statuses) r[std::to_string(s)] = ResponseRef(s);
  return r;
}

TJson Paths(const TKinds& kinds) {
  TJson paths = TJson::object();
  for (const TOperation& op : Operations(kinds)) {
    TJson o = {{"operationId", op.id}, {"summary", op.summary}};
    // Empty parts are left out rather than written as [] or null; a null requestBody would not be
    // valid OpenAPI.
    if (!op.parameters.empty()) o["parameters"] = op.parameters;
    if (!op.requestBody.is_null()) o["requestBody"] = op.requestBody;
    o["responses"] = ResponsesOf(op);
    // Operations on the same path share one path item, each under its method. Two with the same
    // path and method would leave only the later.
    paths[op.path][op.method] = o;
  }
  // The gate answers a preflight on any path.
  for (auto it = paths.begin(); it != paths.end(); ++it) {
    // Built without ResponsesOf, since a preflight succeeds with 204 and not 200. kEveryRoute is
    // already in ascending order, so no sorting is needed.
    TJson responses = {{"204", {{"$ref", "#/components/responses/Preflight"}}}};
    for (int s : kEveryRoute)  // answered before the token is looked at
      if (s != 401) responses[std::to_string(s)] = ResponseRef(s);
    // This adds a key inside the path's own value and none to paths, so the iterator stays valid.
    it.value()["options"] = {{"summary", "a CORS preflight"}, {"responses", responses}};
  }
  return paths;
}

}  // namespace

ordered_json OpenApiContract(const TKinds& kinds) {
  TJson doc = {{"openapi", "3.1.0"}};
  doc["info"] = {
      {"title", "kovrad"},
      {"version", "1.01"},
      {"description",
       "The KOVRA-T5 print service: fiscal receipts and reports over HTTP/JSON, each document "
       "printed once per Idempotency-Key and kept in a journal. Money in kopiykas, quantities in "
       "thousandths."}};
  doc["jsonSchemaDialect"] = "https://json-schema.org/draft/2020-12/schema";
  doc["servers"] = {
      {{"url", "http://127.0.0.1:8631"}, {"description", "kovrad's default address"}}};
  // A token only when kovrad was started with one.
  doc["security"] = {TJson::object(), {{"bearer", TJson::array()}}};
  doc["paths"] = Paths(kinds);
  doc["components"] = {
      {"schemas", Schemas()},
      {"responses", Responses()},
      {"parameters", {{"PrinterId", Parameter("path", "id", true, Text(), "the printer's id")}}},
      {"securitySchemes",
       {{"bearer",
         {{"type", "http"},
          {"scheme", "bearer"},
          {"description", "the token of kovrad's --token-file"}}}}}};
  // What a path or a method the contract does not have is answered, for the checks.
  TJson unknown = TJson::object();
  // Kept under an "x-" key, which OpenAPI reserves for extensions, since paths can only describe
  // routes that exist.
  for (int s : kEveryRoute) unknown[std::to_string(s)] = ResponseRef(s);
  unknown["404"] = ResponseRef(404);
  // Copied after the 404 was added, so a wrong method may be answered with all that an unknown
  // path may, and with 405 as well.
  TJson other = unknown;
  other["405"] = ResponseRef(405);
  doc["x-kovrad-undeclared"] = {{"path", {{"responses", unknown}}},
                                {"method", {{"responses", other}}}};
  return doc;
}

}  // namespace kovrad
