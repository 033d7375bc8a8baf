// --init-journal: the explicit step that makes a new journal (an installer's, or a person's
// before the first start), so that kovrad itself never has to guess whether a missing journal
// is a new installation or a lost record.
#pragma once

#include <string>

namespace kovrad {

// Creates an empty journal at path where no file is, and says so on stdout; refuses, and
// changes nothing, where a file (or its write-ahead log) is already there. The exit status.
int InitJournal(const std::string& pathUtf8);

}  // namespace kovrad
