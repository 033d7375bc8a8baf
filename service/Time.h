// Time stamps of the journal: Unix milliseconds and ISO 8601 in local time with its offset
// ("2026-12-24T10:15:02.113+02:00").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kovrad {

int64_t NowMs();
std::string IsoLocal(int64_t unixMs);

// "2026-12-24", "2026-12-24T10:15", "2026-12-24T10:15:02", with ".mmm" and "Z" or "+02:00"
// optional; without an offset the time is local. Nothing when the text is not such a time.
std::optional<int64_t> ParseIsoTime(std::string_view text);

}  // namespace kovrad
