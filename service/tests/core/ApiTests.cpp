// kovrad's API without a server: requests handed to it as http::TRequest.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "Documents.h"
#include "api/Api.h"
#include "journal/Init.h"

namespace kovrad {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A kind the service does not have: a slip of one numbered line.
TKind Slip() {
  TKind k;
  k.kind = "slip";
  k.path = "slips/numbered";
  k.title = "Numbered slip";
  k.body = true;
  k.call = TDriverCall::Unfiscal;
  TField number;
  number.name = "number";
  number.required = true;
  number.min = 1;
  number.max = 99;
  number.what = "a slip number";
  k.fields = {number};
  // Number 7 becomes <Unfiscal>7</Unfiscal>. The range is not checked here; the field's min and
  // max cover it.
  k.build = [](const json& body) {
    return "<Unfiscal>" + std::to_string(IntegerOf(body, "number")) + "</Unfiscal>";
  };
  return k;
}

http::TResponse Handle(TApi& api, const std::string& method, const std::string& path,
                       const std::string& body = "") {
  // Calls the API's handler directly, so neither the gate nor the access log that the server wraps
  // around it takes part.
  http::TRequest req;
  req.method = method;
  req.path = req.target = path;
  req.body = body;
  // Only a request with a body names a content type; the GET requests below go without.
  if (!body.empty()) req.headers.Add("Content-Type", "application/json");
  http::TResponse res;
  api.Handle(req, res);
  return res;
}

TEST(Api, AKindAddedToTheTableIsRoutedCheckedAndListed) {
  const fs::path dir =
      fs::temp_directory_path() / ("kovrad-api-" + std::to_string(std::random_device()()));
  fs::create_directories(dir);
  {
    // The service lives in an inner block so that it is destroyed before its folder is removed;
    // Windows does not delete a file that is still open.
    TService s;
    const std::string path = (dir / "journal.db").string();
    std::string error;
    ASSERT_TRUE(journal::InitJournal(path, error)) << error;
    ASSERT_TRUE(s.journal.Open(path).ok());
    // New documents wait until the journal's check has passed, so the test starts one that finds
    // the journal whole without reading it.
    s.journalTrust.check.Start([](std::string&) { return true; });
    TPrinterSettings settings;
    settings.id = "p1";
    // Never started: a document that passes its checks is answered "starting".
    s.printers.push_back(std::make_unique<TPrinter>(s.printerDriver, settings, 1));
    std::vector<TKind> rows = StandardKinds();
    // Added last, which is why the listing below looks for the slip at the back.
    rows.push_back(Slip());
    const TKinds kinds(rows);
    TApi api(s, kinds);

    // The first four bodies break one rule each: 0 is under the minimum of 1, the number is
    // missing, x is no field of the kind, and 5.0 is a JSON fraction although its value is whole.
    // The last passes every check and gets as far as the printer, so its 503 shows that the body
    // was accepted.
    const struct {
      const char* body;
      int status;
      const char* error;
    } cases[] = {{R"({"number":0})", 422, "number: a slip number from 1 to 99"},
                 {R"({})", 422, "number: required, a slip number"},
                 {R"({"number":5,"x":1})", 422, "x: not a field here"},
                 {R"({"number":5.0})", 422, "number: a slip number from 1 to 99"},
                 {R"({"number":7})", 503, "the printer is starting"}};
    for (const auto& c : cases) {
      const http::TResponse res = Handle(api, "POST", "/v1/printers/p1/slips/numbered", c.body);
      EXPECT_EQ(res.status, c.status) << c.body;
      EXPECT_EQ(json::parse(res.body)["error"], c.error) << c.body;
    }
    // The path is known but takes only POST, and the answer to another method has to say so in
    // Allow.
    EXPECT_EQ(Handle(api, "GET", "/v1/printers/p1/slips/numbered").headers.Get("Allow"), "POST");
    // The path must match to its end: a known path with one more letter is not found.
    EXPECT_EQ(Handle(api, "POST", "/v1/printers/p1/slips/numberedX", "{}").status, 404);

    const http::TResponse listed = Handle(api, "GET", "/v1/kinds");
    ASSERT_EQ(listed.status, 200);
    const json slip = json::parse(listed.body)["kinds"].back();
    EXPECT_EQ(slip["kind"], "slip");
    EXPECT_EQ(slip["path"], "slips/numbered");
    // Slip() does not set fiscal, so this is the default of TKind.
    EXPECT_EQ(slip["fiscal"], false);
    // The schema is derived from the same field row that refused the bodies above, so its maximum
    // is the field's max of 99.
    EXPECT_EQ(slip["schema"]["properties"]["number"]["maximum"], 99);
    EXPECT_EQ(slip["schema"]["required"][0], "number");
    EXPECT_EQ(slip["schema"]["additionalProperties"], false);
    // What the slip's builder makes is what the table reads for it.
    TDocument doc;
    // The printer never starts, so no POST shows the XML that was built; the table is asked to
    // read the body directly instead.
    ASSERT_TRUE(
        kinds.Read(*kinds.ByPath("slips/numbered"), "application/json", R"({"number":7})", doc)
            .ok());
    EXPECT_EQ(doc.xml, "<Unfiscal>7</Unfiscal>");
    EXPECT_EQ(doc.kind, "slip");
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kovrad
