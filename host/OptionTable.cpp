/*
 * Parses command-line options against a table and prints the help from that same table. Parse
 * looks each argument up with Find, gets its value from after "=" or through TakeValue, and hands
 * it to the option's set callback at once, so options before a faulty one have already taken
 * effect. It ends at the first argument without a leading "-" or after an option that stops, and
 * next tells the caller where to go on.
 */
#include "host/OptionTable.h"

#include "host/Text.h"

namespace host {

namespace {

std::string NeedsValue(const TOption& option) {
  return option.name + " needs a value" + (option.expected.empty() ? "" : ": " + option.expected);
}

}  // namespace

const TOption* TOptionTable::Find(const std::string& name) const {
  for (const TOption& o : options_) {
    // Without the check for an empty alias, an empty name would match the first option that has
    // none.
    if (o.name == name || (!o.alias.empty() && o.alias == name)) return &o;
  }
  return nullptr;
}

std::vector<std::string> TOptionTable::Names() const {
  std::vector<std::string> names;
  for (const TOption& o : options_) names.push_back(o.name);
  return names;
}

std::string TOptionTable::Unknown(const std::string& arg) const {
  // Compares only the part before "=", so that a long value does not hide a near match.
  const std::string near = Nearest(arg.substr(0, arg.find('=')), Names());
  return "unknown option '" + arg + "'" + (near.empty() ? "" : "; did you mean '" + near + "'?");
}

// On success i rests on the last argument used, and the loop in Parse steps past it.
bool TOptionTable::TakeValue(const std::vector<std::string>& args, size_t& i, const TOption& option,
                             std::string& value, std::string& error) const {
  const std::string needs = NeedsValue(option);
  if (option.value == TOptionValue::kOptional) {
    // A following argument that starts with "--" is left for the next round; one such as "-5" is
    // taken as the value.
    if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) value = args[++i];
    return true;
  }
  if (i + 1 >= args.size()) {
    error = needs;
    return false;
  }
  if (rules_.strictValues && !option.takesOptions && args[i + 1].rfind("--", 0) == 0) {
    // The next option, not this one's value.
    error = needs + "; '" + args[i + 1] + "' is an option";
    return false;
  }
  value = args[++i];
  return true;
}

bool TOptionTable::Parse(const std::vector<std::string>& args, size_t from, size_t& next,
                         std::string& error) const {
  size_t i = from;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.empty() || arg[0] != '-') break;
    // --name=value as well as --name value.
    const size_t eq = arg.find('=');
    // The first "=" splits, so "--text=a=b" has the value "a=b". An argument with a single dash,
    // such as "-t=a", is looked up whole.
    const bool split = arg.rfind("--", 0) == 0 && eq != std::string::npos;
    const TOption* option = Find(split ? arg.substr(0, eq) : arg);
    // An optional value is accepted only as a separate argument, so its "=" form is reported as
    // unknown.
    if (!option || (split && option->value == TOptionValue::kOptional)) {
      error = Unknown(split && !rules_.unknownWithValue ? arg.substr(0, eq) : arg);
      return false;
    }
    std::string value;
    if (split) {
      if (option->value == TOptionValue::kNone) {
        error = option->name + " takes no value";
        return false;
      }
      value = arg.substr(eq + 1);
    } else if (option->value != TOptionValue::kNone && !TakeValue(args, i, *option, value, error)) {
      return false;
    }
    // Catches "--name=" as well as an empty argument after the name.
    if (rules_.strictValues && option->value == TOptionValue::kRequired && value.empty()) {
      error = NeedsValue(*option);
      return false;
    }
    if (option->set && !option->set(value, error)) return false;
    if (option->stops) {
      ++i;
      break;
    }
  }
  // Set on success alone; after an error the caller's next is unchanged.
  next = i;
  return true;
}

std::string TOptionTable::Usage(size_t column) const {
  std::string out;
  for (const TOption& o : options_) {
    std::string left = "  " + o.name + (o.metavar.empty() ? "" : " " + o.metavar);
    // Pads to the column but leaves at least one space: with column 20, a left part of 25
    // characters becomes 26.
    left.resize(column > left.size() + 1 ? column : left.size() + 1, ' ');
    size_t from = 0;
    // The body runs once even for an empty help text, so the option is still listed. A line break
    // at the very end adds no blank line.
    do {
      const size_t end = o.help.find('\n', from);
      out += (from == 0 ? left : std::string(column, ' ')) +
             o.help.substr(from, end == std::string::npos ? std::string::npos : end - from) + "\n";
      from = end == std::string::npos ? std::string::npos : end + 1;
    } while (from != std::string::npos && from < o.help.size());
  }
  return out;
}

}  // namespace host
