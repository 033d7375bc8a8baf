// Who may do what: the role each route needs, in one table, and the tokens of the token file
// with their names and roles.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Status.h"

namespace kovrad {

// In order: each role may do what the ones before it may.
enum class TRole { Open, Cashier, Manager };
const char* RoleName(TRole role);

// A route's role. The path is a template: "{...}" stands for one segment of the path.
struct TRouteRole {
  const char* method;
  const char* path;
  TRole role;
};
const std::vector<TRouteRole>& RouteRoles();

// The role a request needs: from its route's row (HEAD as GET). A route the router serves
// but the table lacks needs a manager's token, anything else under /v1/ any token (the router
// then says 404 or 405), and the rest (the console's files) none.
TRole RoleFor(const std::string& method, const std::string& path, bool routed);

struct TToken {
  std::string name;  // on journal rows and in the access log; never the secret
  TRole role = TRole::Manager;
  std::string secret;
};

// The token file. Today's form is one bare token on the first line (a manager's, named
// "default"); the named form starts with the line "#kovrad-tokens" (too short to be a token
// of the bare form) and has one "ROLE NAME TOKEN" per line.
class TTokens {
 public:
  TStatus Read(const std::string& path);
  TStatus Parse(const std::string& text, const std::string& path);
  bool On() const { return !tokens_.empty(); }
  // The token presented, compared in constant time with every token of the file.
  const TToken* Match(const std::string& presented) const;
  const std::vector<TToken>& All() const { return tokens_; }

 private:
  std::vector<TToken> tokens_;
};

// Constant-time comparison of a presented token with a configured one.
bool SameToken(const std::string& presented, const std::string& expected);

}  // namespace kovrad
