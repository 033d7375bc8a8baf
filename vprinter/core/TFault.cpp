/*
 * Parses the short texts that describe faults and writes faults back as such text. A table gives
 * each kind its name and says which parts it accepts; the text is split into parts, the kind is
 * looked up, and argument, trigger and count are then checked against its row. The checking
 * functions return an empty string for success or the reason for refusal, and the first reason
 * becomes the message. Writing uses the same table, so that its output keeps to the syntax the
 * parser takes.
 */
#include "TFault.h"

#include <cctype>
#include <cstdio>

namespace vp {

namespace {

// Count is an optional number of repeats after the colon and goes to fault.count. Required is a
// value the kind cannot do without and goes to fault.value.
enum class TArg { None, Count, Required };

struct TKindInfo {
  const char* name;
  TFaultKind kind;
  TArg arg;             // what ":arg" means
  bool takesTrigger;    // "@..." allowed
  bool takesCount;      // "*N" allowed
  const char* argHelp;  // for the message when a required argument is missing
};

// Names must be in lower case, because the typed kind is lowered before the lookup. The order
// shows in the message for an unknown kind, and a Required row needs its argHelp, which is joined
// into the message.
const TKindInfo kKinds[] = {
    {"nak", TFaultKind::Nak, TArg::Count, true, true, nullptr},
    {"silence", TFaultKind::Silence, TArg::Count, true, true, nullptr},
    {"foreign", TFaultKind::Foreign, TArg::Count, true, true, nullptr},
    {"noreply", TFaultKind::NoReply, TArg::Count, true, true, nullptr},
    {"syn", TFaultKind::Syn, TArg::Required, true, true, "a duration in ms, as in syn:2000"},
    {"delay", TFaultKind::Delay, TArg::Required, true, true, "a duration in ms, as in delay:1500"},
    {"badcs", TFaultKind::BadChecksum, TArg::Count, true, true, nullptr},
    {"toolong", TFaultKind::TooLong, TArg::Count, true, true, nullptr},
    {"status", TFaultKind::Status, TArg::Required, true, true,
     "StatusByte bits, as in status:0x02"},
    {"error", TFaultKind::Error, TArg::Required, true, true,
     "a printer error number, as in error:21"},
    {"power-off", TFaultKind::PowerOff, TArg::None, true, false, nullptr},
    {"power-off-after", TFaultKind::PowerOffAfter, TArg::Required, false, false,
     "a number of frames, as in power-off-after:5"},
    {"power-on", TFaultKind::PowerOn, TArg::None, false, false, nullptr},
    {"paper-out", TFaultKind::PaperOut, TArg::None, true, false, nullptr},
    {"paper-in", TFaultKind::PaperIn, TArg::None, true, false, nullptr},
};

const TKindInfo* FindKind(std::string_view name) {
  for (const auto& k : kKinds)
    if (name == k.name) return &k;
  return nullptr;
}

const TKindInfo& InfoOf(TFaultKind kind) {
  for (const auto& k : kKinds)
    if (k.kind == kind) return k;
  // A kind without a row would be written out under the first name in the table, so every new
  // TFaultKind needs its row.
  return kKinds[0];
}

// The casts to unsigned char are needed because isspace is undefined for negative values, which
// plain char can give for bytes above 127.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Decimal or 0x hex, no sign, at most 32 bits.
bool ParseNumber(std::string_view s, uint32_t& value) {
  s = Trim(s);
  unsigned base = 10;
  // More than two characters are asked for, so a bare 0x stays decimal and fails at the x.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    v = v * base + d;
    // Checked after every digit: v is at most 32 bits before it is multiplied by 10 or 16, so the
    // 64-bit sum cannot wrap however long the text is.
    if (v > 0xFFFFFFFFull) return false;
  }
  value = static_cast<uint32_t>(v);
  return true;
}

bool ParseCount(std::string_view s, uint32_t& count) {
  if (Lower(Trim(s)) == "forever") {
    count = TFault::kForever;
    return true;
  }
  // The number that stands for forever is refused when written as digits, so endless repeats have
  // to be asked for by word. count may have been overwritten even when this returns false.
  return ParseNumber(s, count) && count > 0 && count != TFault::kForever;
}

// Always false, so a caller can store the message and return in one expression; a null error just
// drops the message.
bool Fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// The parts of a fault text: kind[:arg][@trigger][*count].
struct TFaultParts {
  // Views into the text given to SplitFault, which has to outlive them. The flags tell an empty
  // part from an absent one: "nak:" is refused for a bad count, while "nak" is fine.
  std::string_view kind, arg, trigger, count;
  bool hasArg = false, hasTrigger = false, hasCount = false;
};

// Cuts from the right: syn:2000@cmd=7*2 loses the count 2, then the trigger cmd=7, then the
// argument 2000, and syn is left. Parts in another order do not pass: nak*2@cmd=7 gives the count
// 2@cmd=7, which is not a number.
TFaultParts SplitFault(std::string_view rest) {
  TFaultParts parts;
  if (size_t star = rest.find('*'); star != std::string_view::npos) {
    parts.count = rest.substr(star + 1);
    rest = rest.substr(0, star);
    parts.hasCount = true;
  }
  if (size_t at = rest.find('@'); at != std::string_view::npos) {
    parts.trigger = rest.substr(at + 1);
    rest = rest.substr(0, at);
    parts.hasTrigger = true;
  }
  if (size_t colon = rest.find(':'); colon != std::string_view::npos) {
    parts.arg = rest.substr(colon + 1);
    rest = rest.substr(0, colon);
    parts.hasArg = true;
  }
  parts.kind = rest;
  return parts;
}

// The ":arg" part and the limits of the value it gives; empty when it is fine, else why not.
std::string ParseArgument(const TKindInfo& info, const TFaultParts& parts, TFault& fault) {
  if (parts.hasArg) {
    switch (info.arg) {
      case TArg::None: return "'" + std::string(info.name) + "' takes no ':' argument";
      case TArg::Count:
        if (!ParseCount(parts.arg, fault.count))
          return "bad count '" + std::string(Trim(parts.arg)) + "' (a number from 1, or 'forever')";
        break;
      case TArg::Required:
        if (!ParseNumber(parts.arg, fault.value))
          return "bad number '" + std::string(Trim(parts.arg)) + "'";
        break;
    }
  } else if (info.arg == TArg::Required) {
    return "'" + std::string(info.name) + "' needs " + info.argHelp;
  }
  // The limits depend on the kind and are applied after the number has been read. Kinds whose
  // argument is a count skip them, as ParseCount has already refused 0.
  const TFaultKind kind = fault.kind;
  if ((kind == TFaultKind::Status || kind == TFaultKind::Error) && fault.value > 0xFF)
    return "the value must fit in a byte (0 to 255)";
  if (kind == TFaultKind::Status && fault.value == 0) return "status bits must not be 0";
  if (kind == TFaultKind::Error && fault.value == 0) return "error 0 means no error; give 1 to 255";
  if (kind == TFaultKind::PowerOffAfter && fault.value == 0)
    return "power-off-after needs at least 1 frame (use power-off for now)";
  if ((kind == TFaultKind::Syn || kind == TFaultKind::Delay) && fault.value == 0)
    return "the duration must be at least 1 ms";
  return {};
}

// The "@trigger" part; empty when it is fine, else why not.
std::string ParseTrigger(const TKindInfo& info, std::string_view text, TFault& fault) {
  if (!info.takesTrigger) {
    if (fault.kind == TFaultKind::PowerOn)
      return "power-on takes no trigger: a printer that is off counts no frames";
    return "'" + std::string(info.name) + "' takes no '@' trigger";
  }
  const std::string trig = Lower(Trim(text));
  const size_t eq = trig.find('=');
  const std::string key = eq == std::string::npos ? trig : trig.substr(0, eq);
  uint32_t n = 0;
  // A missing sign and a bad number end up here together, so cmd and cmd=x both get the hint with
  // an example, while an unknown word gets the list of triggers.
  if (eq == std::string::npos || !ParseNumber(std::string_view(trig).substr(eq + 1), n)) {
    if (key == "cmd" || key == "frame")
      return "trigger '" + trig + "' needs a number, as in " + key + "=7";
    return "unknown trigger '" + trig + "' (cmd=N or frame=N)";
  }
  if (key == "cmd") {
    if (n > 255) return "command codes go from 0 to 255";
    fault.trigger = TFaultTrigger::Command;
  } else if (key == "frame") {
    if (n == 0) return "frames are counted from 1 (the next frame)";
    fault.trigger = TFaultTrigger::Frame;
  } else {
    return "unknown trigger '" + trig + "' (cmd=N or frame=N)";
  }
  fault.triggerValue = n;
  return {};
}

// The "*count" part; empty when it is fine, else why not.
std::string ParseCountPart(const TKindInfo& info, const TFaultParts& parts, TFault& fault) {
  if (!info.takesCount) return "'" + std::string(info.name) + "' takes no '*' count";
  // Both forms set fault.count, so nak:3*2 is refused rather than letting the second number win.
  if (parts.hasArg && info.arg == TArg::Count) return "give the count once, either ':N' or '*N'";
  if (!ParseCount(parts.count, fault.count))
    return "bad count '" + std::string(Trim(parts.count)) + "' (a number from 1, or 'forever')";
  return {};
}

bool Parse(std::string_view text, TFault& fault, std::string* error) {
  // A copy that lives until the function returns, because the parts are views into it.
  const std::string whole(Trim(text));
  if (whole.empty()) return Fail(error, "empty fault text");
  const std::string quoted = "fault '" + whole + "': ";
  const TFaultParts parts = SplitFault(whole);
  const std::string kindName = Lower(Trim(parts.kind));
  const TKindInfo* info = FindKind(kindName);
  if (!info) {
    std::string known;
    for (const auto& k : kKinds) known += std::string(known.empty() ? "" : ", ") + k.name;
    return Fail(error, quoted + "unknown kind '" + kindName + "' (known: " + known + ")");
  }
  // Reset once the kind is known, so nothing from the caller's earlier fault survives. After a
  // failure the fault may be partly filled; ParseFault then returns nullopt instead of it.
  fault = TFault{};
  fault.kind = info->kind;
  std::string why = ParseArgument(*info, parts, fault);
  // Each step runs if nothing has failed so far, so the message gives the first problem in the
  // order argument, trigger, count.
  if (why.empty() && parts.hasTrigger) why = ParseTrigger(*info, parts.trigger, fault);
  if (why.empty() && parts.hasCount) why = ParseCountPart(*info, parts, fault);
  // On success Fail is not called and the caller's error string stays as it was.
  return why.empty() || Fail(error, quoted + why);
}

}  // namespace

std::optional<TFault> ParseFault(std::string_view text, std::string* error) {
  TFault fault;
  if (!Parse(text, fault, error)) return std::nullopt;
  return fault;
}

// Builds the parts in the order SplitFault expects and leaves out a count of 1. Three naks on
// command 13 come out as nak:3@cmd=13, and a delay of 1500 played twice as delay:1500*2.
std::string FaultToString(const TFault& fault) {
  const TKindInfo& info = InfoOf(fault.kind);
  std::string out = info.name;
  char buf[32];
  const auto countText = [](uint32_t c) {
    return c == TFault::kForever ? std::string("forever") : std::to_string(c);
  };
  switch (info.arg) {
    case TArg::None: break;
    case TArg::Count:
      if (fault.count != 1) out += ":" + countText(fault.count);
      break;
    case TArg::Required:
      if (fault.kind == TFaultKind::Status) {
        std::snprintf(buf, sizeof buf, ":0x%02X", fault.value);
        out += buf;
      } else {
        out += ":" + std::to_string(fault.value);
      }
      break;
  }
  if (fault.trigger == TFaultTrigger::Command) out += "@cmd=" + std::to_string(fault.triggerValue);
  if (fault.trigger == TFaultTrigger::Frame) out += "@frame=" + std::to_string(fault.triggerValue);
  // Kinds with a Count argument have their number after the colon already; writing it again would
  // produce a text that ParseCountPart refuses.
  if (info.arg != TArg::Count && info.takesCount && fault.count != 1)
    out += "*" + countText(fault.count);
  return out;
}

bool IsStateFault(TFaultKind kind) {
  switch (kind) {
    case TFaultKind::PowerOff:
    case TFaultKind::PowerOffAfter:
    case TFaultKind::PowerOn:
    case TFaultKind::PaperOut:
    case TFaultKind::PaperIn: return true;
    // A kind added later counts as not being a state fault until it is listed above.
    default: return false;
  }
}

// Written by hand, apart from the table: a kind added to kKinds or a changed argument has to be
// entered here as well.
const char* FaultSyntaxHelp() {
  return "fault := kind[:arg][@cmd=N|@frame=N][*count|*forever]\n"
         "  nak[:N] silence[:N] foreign[:N] noreply[:N] badcs[:N] toolong[:N]\n"
         "  syn:MS delay:MS status:BITS error:N\n"
         "  power-off power-off-after:N power-on paper-out paper-in\n"
         "examples: nak:3  nak:3@cmd=13  silence:2  syn:2000  badcs:forever\n"
         "          status:0x02@cmd=39  error:21@cmd=9  paper-out@frame=7  power-off-after:5\n";
}

}  // namespace vp
