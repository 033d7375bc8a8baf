// A program's options as one table: a row per option gives its name, its value, its help text
// and where the value goes. The parser, the usage text, the check of a mistyped name (with
// the nearest one suggested) and a configuration file's keys all come from the rows.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace host {

enum class TOptionValue {
  kNone,      // a flag: --sim
  kRequired,  // --port PORT or --port=PORT
  kOptional,  // --sim [N]: the next argument, unless it is an option
};

struct TOption {
  std::string name;       // "--port"
  std::string metavar{};  // what the usage shows after the name: "PORT", "[N]"
  TOptionValue value = TOptionValue::kRequired;
  std::string help{};  // its lines, for the usage text's second column
  // Takes the value ("" for a flag or an optional value not given); false with the reason.
  std::function<bool(const std::string& value, std::string& error)> set{};
  std::string expected{};     // what the value is, for "--x needs a value: ..." (may be empty)
  bool takesOptions = false;  // the value may itself look like an option (--sim-arg --baud=9600)
  bool stops = false;         // the parse ends after it (--help)
  std::string alias{};        // another spelling, not shown in the usage ("-h")
};

struct TOptionRules {
  // A value that starts with "--" is the next option, not this one's value; an empty value is
  // no value.
  bool strictValues = false;
  // An unknown option is named with its "=value" (which may be all the user sees of it).
  bool unknownWithValue = false;
};

class TOptionTable {
 public:
  TOptionTable(std::vector<TOption> options, TOptionRules rules)
      : options_(std::move(options)), rules_(rules) {}

  // Parses args from `from` on, up to the first argument that is not an option (a command, or
  // one the caller refuses); `next` is its index, or args.size(). False with the reason.
  bool Parse(const std::vector<std::string>& args, size_t from, size_t& next,
             std::string& error) const;

  const TOption* Find(const std::string& name) const;
  std::vector<std::string> Names() const;
  // "unknown option '--prot'; did you mean '--port'?"
  std::string Unknown(const std::string& arg) const;

  // The rows as a usage text: two columns, the help starting at `column`.
  std::string Usage(size_t column) const;

 private:
  bool TakeValue(const std::vector<std::string>& args, size_t& i, const TOption& option,
                 std::string& value, std::string& error) const;

  std::vector<TOption> options_;
  TOptionRules rules_;
};

}  // namespace host
