// The printer's code page (866 with Ґ ґ at F6 F7) to and from UTF-8, for the paper tape,
// the serial number given on a command line, and test texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vp {

// Bytes the printer cannot show (B0-DF, F8-FF, control characters) come out as '?'.
std::string PrinterTextToUtf8(std::string_view printerText);

// Characters without a printer byte become a blank, as the driver's own encoder does.
std::string Utf8ToPrinterText(std::string_view utf8);

// Number of characters (code points) in a UTF-8 text, for laying out tape columns.
size_t Utf8Length(std::string_view utf8);

}  // namespace vp
