// Code page 1251: the driver's own texts, its messages and the printer's serial number come in
// it. (vprinter keeps a table of its own on purpose: it is the tests' independent reference.)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace common {

// The character of a byte; U+FFFD for 98, the one byte the code page leaves unassigned.
char16_t Cp1251ToUtf16(uint8_t byte);

std::string Cp1251ToUtf8(std::string_view text);

}  // namespace common
