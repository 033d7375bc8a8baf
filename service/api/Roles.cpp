/*
 * Says which role a request needs and whose token it carries. RoleFor looks the method and path up
 * in the route table and falls back on whether the router serves them. TTokens turns the token
 * file into a list of names, roles and secrets, and Match finds the entry for a presented secret
 * with SameToken. Parse replaces that list without a lock, so it must not run while another thread
 * is matching.
 */
#include "api/Roles.h"

#include <fstream>
#include <sstream>

namespace kovrad {

namespace {

constexpr TRole kCashier = TRole::Cashier;
constexpr TRole kManager = TRole::Manager;

// Every route kovrad serves, with the role it needs when tokens are on. A cashier prints what
// a till sells and reads what it needs to settle a lost answer; cash movements, reports and
// the virtual printer's switches are a manager's.
const std::vector<TRouteRole> kRouteRoles = {
    {"GET", "/v1/health", kCashier},
    {"GET", "/v1/whoami", kCashier},
    {"GET", "/v1/kinds", kCashier},
    {"GET", "/v1/openapi.json", kCashier},
    {"GET", "/v1/events", kCashier},
    {"GET", "/metrics", kCashier},
    {"GET", "/v1/printers", kCashier},
    {"GET", "/v1/printers/{printer}", kCashier},
    {"GET", "/v1/printers/{printer}/status", kCashier},
    {"GET", "/v1/printers/{printer}/documents", kCashier},
    {"GET", "/v1/documents/{key}", kCashier},
    {"POST", "/v1/documents/{key}/copy", kCashier},
    {"POST", "/v1/printers/{printer}/receipt", kCashier},
    {"POST", "/v1/printers/{printer}/return", kCashier},
    {"POST", "/v1/printers/{printer}/text", kCashier},
    {"POST", "/v1/printers/{printer}/display", kCashier},
    {"POST", "/v1/printers/{printer}/drawer", kCashier},
    {"POST", "/v1/printers/{printer}/cash", kManager},
    {"POST", "/v1/printers/{printer}/reports/x", kManager},
    {"POST", "/v1/printers/{printer}/reports/z", kManager},
    {"POST", "/v1/printers/{printer}/reports/articles", kManager},
    {"POST", "/v1/printers/{printer}/reports/numbers", kManager},
    {"POST", "/v1/printers/{printer}/reports/dates", kManager},
    {"GET", "/v1/printers/{printer}/sim/tape", kCashier},
    {"GET", "/v1/printers/{printer}/sim/events", kCashier},
    {"POST", "/v1/printers/{printer}/sim/control", kManager},
};

// "{...}" takes one non-empty segment; the rest must be equal.
bool PathMatches(const std::string& pattern, const std::string& path) {
  // p walks the pattern and q the path. For "/v1/printers/{printer}/status" and
  // "/v1/printers/till1/status" the braces take "till1", then both go on from the next slash. An
  // empty segment, as in "/v1/printers//status", fails.
  size_t p = 0, q = 0;
  while (p < pattern.size()) {
    if (pattern[p] == '{') {
      const size_t close = pattern.find('}', p);
      const size_t end = path.find('/', q);
      const size_t segment = (end == std::string::npos ? path.size() : end) - q;
      if (close == std::string::npos || segment == 0) return false;
      p = close + 1;
      q += segment;
    } else {
      if (q >= path.size() || pattern[p] != path[q]) return false;
      ++p;
      ++q;
    }
  }
  // The path must be used up too, or "/v1/printers/till1/status" would match the row for
  // "/v1/printers/{printer}".
  return q == path.size();
}

bool ValidName(const std::string& name) {
  if (name.empty() || name.size() > 32) return false;
  // Plain ASCII ranges, so the answer does not depend on the locale, and spaces, control
  // characters and bytes of UTF-8 letters are refused.
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-' || c == '.'))
      return false;
  return true;
}

// Exact and in lower case. Open has no name here, so a token file cannot give it.
std::optional<TRole> RoleNamed(const std::string& name) {
  if (name == "cashier") return TRole::Cashier;
  if (name == "manager") return TRole::Manager;
  return std::nullopt;
}

TStatus Invalid(const std::string& what) {
  return TStatus::Error(TStatusKind::Invalid, "--token-file: " + what);
}

void TrimEnd(std::string& line) {
  // The file is read in binary, so a line ended by CR LF still carries its CR here; left on, the
  // first line would not equal kNamedForm, and a bare token would end in a CR.
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.pop_back();
}

constexpr const char* kNamedForm = "#kovrad-tokens";
// Must stay above the 14 characters of kNamedForm, so that no acceptable bare token can be taken
// for the marker.
constexpr size_t kMinSecret = 16;

}  // namespace

const char* RoleName(TRole role) {
  switch (role) {
    case TRole::Open: return "none";
    case TRole::Cashier: return "cashier";
    case TRole::Manager: return "manager";
  }
  // Reached only by a value outside the enum.
  return "manager";
}

const std::vector<TRouteRole>& RouteRoles() {
  return kRouteRoles;
}

TRole RoleFor(const std::string& method, const std::string& path, bool routed) {
  const std::string as = method == "HEAD" ? "GET" : method;
  for (const TRouteRole& r : kRouteRoles)
    if (as == r.method && PathMatches(r.path, path)) return r.role;
  // A new route without a row is thus closed to cashiers until it gets one.
  if (routed) return TRole::Manager;
  return path.rfind("/v1/", 0) == 0 ? TRole::Cashier : TRole::Open;
}

TStatus TTokens::Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Parse is not reached, so the tokens held before stay as they were.
  if (!in) return TStatus::Error(TStatusKind::System, "--token-file: cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return Parse(text.str(), path);
}

TStatus TTokens::Parse(const std::string& text, const std::string& path) {
  // Emptied first: after any error below, On() is false, so the caller must heed the status.
  tokens_.clear();
  std::istringstream in(text);
  std::string line;
  // Empty text leaves the line empty, which then fails the length check.
  std::getline(in, line);
  TrimEnd(line);
  if (line != kNamedForm) {
    // The bare form, read as it always was: the first line, whatever follows.
    if (line.size() < kMinSecret)
      return Invalid("the token in " + path + " is shorter than " + std::to_string(kMinSecret) +
                     " characters");
    tokens_.push_back({"default", TRole::Manager, line});
    return {};
  }
  std::vector<TToken> read;
  for (int number = 2; std::getline(in, line); ++number) {
    TrimEnd(line);
    std::istringstream fields(line);
    std::string role, name, secret, more;
    fields >> role;
    if (role.empty() || role[0] == '#') continue;
    // Fields split at any white space and missing ones stay empty. A fourth field means one too
    // many, so a token cannot contain a space.
    fields >> name >> secret >> more;
    // The line is named by its number only: it holds a secret.
    const std::string at = path + " line " + std::to_string(number) + ": ";
    const auto known = RoleNamed(role);
    if (!known || secret.empty() || !more.empty())
      return Invalid(at + "not ROLE NAME TOKEN (ROLE cashier or manager)");
    if (!ValidName(name)) return Invalid(at + "a NAME is 1 to 32 of A-Z a-z 0-9 _ - .");
    if (secret.size() < kMinSecret)
      return Invalid(at + "the token is shorter than " + std::to_string(kMinSecret) +
                     " characters");
    // Names must differ to tell the holders apart, and secrets so that Match has a single answer.
    // The second message names the earlier holder, not the secret.
    for (const TToken& t : read) {
      if (t.name == name) return Invalid(at + "the name " + name + " is given twice");
      if (t.secret == secret) return Invalid(at + "the token of " + t.name + " is given again");
    }
    read.push_back({name, *known, secret});
  }
  // A marker with no tokens under it is an error, not a way to turn tokens off.
  if (read.empty()) return Invalid(path + " holds no token");
  // Reached only when each line has passed, so a file is never taken in part.
  tokens_ = std::move(read);
  return {};
}

const TToken* TTokens::Match(const std::string& presented) const {
  // Every token is compared, so the time does not say which one is near.
  const TToken* found = nullptr;
  for (const TToken& t : tokens_)
    if (SameToken(presented, t.secret)) found = &t;
  // Points into tokens_, so it holds only until the next Parse.
  return found;
}

bool SameToken(const std::string& presented, const std::string& expected) {
  // Every byte of the longer one is looked at, whatever matches.
  const size_t n = std::max(presented.size(), expected.size());
  // Unequal lengths must count by themselves: the shorter one is padded with zeros below, so "ab"
  // and "ab" plus a zero byte would otherwise pass as equal.
  unsigned char diff = presented.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char a = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
    const unsigned char b = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
    diff = static_cast<unsigned char>(diff | (a ^ b));
  }
  return diff == 0;
}

}  // namespace kovrad
