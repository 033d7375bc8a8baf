// The copy of a receipt or return from the journal, for a customer whose receipt is lost or
// damaged: a non-fiscal slip with the original's time, items, totals and payments, marked as a
// copy and as no fiscal receipt. It is journaled under a key of its own, as any document.
#pragma once

#include <string>

#include "Journal.h"
#include "Kinds.h"
#include "Status.h"

namespace kovrad {

// The journal's kind of a copy.
inline constexpr const char* kCopyKind = "copy";

// The document that prints the copy of `original`; Conflict, saying why, when it has none:
// only a receipt or a return that is done (a copy of a document that may never have been
// recorded would pass for its receipt).
TStatus CopyDocument(const TKinds& kinds, const TJournalEntry& original, TDocument& doc);

}  // namespace kovrad
