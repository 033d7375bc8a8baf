/*
 * Turns one line of text into an action on the virtual printer and a reply for whoever sent it.
 * The line is trimmed and compared with the fixed words first; whatever matches none of them is
 * parsed as a fault. Nothing is done to the printer until the whole line has been understood, so a
 * refused line leaves it unchanged.
 */
#include "Control.h"

#include <algorithm>
#include <cstdlib>

namespace vp {

namespace {

std::string_view TrimLine(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() &&
         (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\n'))
    line.remove_suffix(1);
  return line;
}

// "emit 16 16 41": the bytes, or false with the reason.
bool ParseEmit(std::string_view rest, TBytes& bytes, std::string& reply) {
  while (!rest.empty()) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    // For the last word find gives npos, which min cuts down to what is left.
    const size_t end = std::min(rest.find(' '), rest.size());
    if (end == 0) break;
    const std::string word(rest.substr(0, end));
    rest.remove_prefix(end);
    char* stop = nullptr;
    const unsigned long b = std::strtoul(word.c_str(), &stop, 16);
    // All three tests are needed: "041" is too long, and "1G" stops at the G.
    if (word.size() > 2 || *stop != '\0' || b > 0xFF) {
      reply = "emit: '" + word + "' is no hex byte";
      return false;
    }
    bytes.push_back(static_cast<uint8_t>(b));
  }
  if (bytes.empty()) {
    reply = "emit: no bytes";
    return false;
  }
  return true;
}

}  // namespace

bool ControlLine(TVirtualPrinter& printer, std::string_view line, std::string& reply) {
  line = TrimLine(line);
  reply.clear();
  if (line.empty() || line.front() == '#') return true;
  if (line == "clear-faults") {
    printer.ClearFaults();
    reply = "faults cleared";
    return true;
  }
  if (line == "faults") {
    for (const TFault& f : printer.Faults()) reply += FaultToString(f) + "\n";
    if (reply.empty()) reply = "no faults\n";
    return true;
  }
  if (line == "state") {
    reply = printer.DescribeState();
    return true;
  }
  // Trimming has removed trailing blanks, so a bare "emit" does not match here and is tried as a
  // fault.
  if (line.substr(0, 5) == "emit ") {
    TBytes bytes;
    if (!ParseEmit(line.substr(5), bytes, reply)) return false;
    printer.EmitNoise(bytes);
    reply = "ok emit " + std::to_string(bytes.size());
    return true;
  }
  std::string error;
  const auto fault = ParseFault(line, &error);
  if (!fault) {
    reply = error + " (or one of: clear-faults, faults, state, emit HEX...)";
    return false;
  }
  printer.AddFault(*fault);
  reply = "ok " + FaultToString(*fault);
  return true;
}

}  // namespace vp
