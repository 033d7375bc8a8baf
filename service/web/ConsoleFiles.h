// The console's files as kovrad carries them: the table is generated from the list of files in
// Console.cmake.
#pragma once

#include <cstddef>

namespace kovrad {

struct TConsoleFile {
  const char* name;  // as in service/web/
  const unsigned char* bytes;
  const size_t* size;
};

extern const TConsoleFile kConsoleFiles[];
extern const size_t kConsoleFileCount;

}  // namespace kovrad
