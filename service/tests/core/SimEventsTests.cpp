// A virtual printer's event file followed as it grows: lines that come while the follower is
// asleep reach it, also in a file that is made only after it started, and Stop ends it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "SimEvents.h"

namespace kovrad {
namespace {

void Append(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text << std::flush;
}

TEST(SimEvents, LinesWrittenWhileIdleArriveInAFileMadeAfterTheStart) {
  char folder[] = "/tmp/kovrad-events-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/events";
  TSimEvents events;
  events.Start(path);
  std::vector<TSimEvent> got;
  // Nothing yet: the follower waits, and then is idle.
  EXPECT_TRUE(events.Next(0, got, std::chrono::milliseconds(100)));
  EXPECT_TRUE(got.empty());
  Append(path, "tape Хліб\ndisplay 1 Разом 24.50\n");
  while (got.size() < 2 &&
         events.Next(got.empty() ? 0 : got.back().id, got, std::chrono::seconds(10))) {
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].type, "tape");
  EXPECT_EQ(got[0].data, R"({"text":"Хліб"})");
  EXPECT_EQ(events.Display()[1], "Разом 24.50");
  // A line written in two pieces, the second after a pause, is one event.
  Append(path, "dra");
  EXPECT_TRUE(events.Next(2, got, std::chrono::milliseconds(100)));
  Append(path, "wer\n");
  got.clear();
  EXPECT_TRUE(events.Next(2, got, std::chrono::seconds(10)));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, "drawer");
  events.Stop();  // returns: the asleep follower is woken for it
  got.clear();
  EXPECT_FALSE(events.Next(3, got, std::chrono::seconds(10)));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kovrad
