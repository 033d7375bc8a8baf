#include <atomic>
#include <cstdio>

#include "Platform.h"

namespace ufrctl {

namespace {

// Two buffers: the handler reads the one published last while the next is being written.
char gNotes[2][1024];
std::atomic<const char*> gNote{""};
int gNext = 0;

}  // namespace

void SetInterruptNote(const std::string& text) {
  char* buffer = gNotes[gNext];
  gNext ^= 1;
  std::snprintf(buffer, sizeof gNotes[0], "%s", text.c_str());
  gNote.store(buffer);
}

const char* InterruptNote() {
  return gNote.load();
}

}  // namespace ufrctl
