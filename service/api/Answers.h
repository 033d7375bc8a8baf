// kovrad's answers in JSON: errors, journal rows, printers, and the one table from an
// outcome or a status to the HTTP status that answers it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Journal.h"
#include "Printer.h"
#include "Status.h"
#include "core/PrintService.h"
#include "http/Message.h"

namespace kovrad {

void Send(http::TResponse& res, int status, const nlohmann::json& body);
void Error(http::TResponse& res, int status, const std::string& what,
           nlohmann::json extra = nlohmann::json::object());
void Error(http::TResponse& res, const TStatus& status);

nlohmann::json EntryJson(const TJournalEntry& e);
// What was sent under a key, as the journal keeps it.
nlohmann::json RequestJson(const std::string& canonical);
nlohmann::json PrinterJson(const TPrinterView& v);

// 503 for a printer that cannot take work now, with what it last said.
void NotTaken(http::TResponse& res, TRefusal why, const TPrinterView& v);
// warnings: what the request's body will do that its sender may not expect (TDocument's);
// the outcome's own are added.
void Answer(http::TResponse& res, const TOutcome& out,
            const std::vector<std::string>& warnings = {});

}  // namespace kovrad
