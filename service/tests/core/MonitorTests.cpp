// What monitoring reads without HTTP: the event hub's history and its bound, the driver's
// rotated logs kept in kovrad's folder, the access line, and the bounded route labels.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "DriverLogs.h"
#include "api/AccessLog.h"
#include "api/Metrics.h"
#include "core/Events.h"

namespace kovrad {
namespace {

namespace fs = std::filesystem;

TEST(EventHub, AStreamResumesAfterItsLastIdAndIsToldWhatDroppedOutOfTheHistory) {
  TEventHub hub;
  for (int i = 0; i < 3; ++i) hub.Publish("printer", {{"n", i}});
  std::vector<TServiceEvent> got;
  EXPECT_TRUE(hub.Next(1, got, std::chrono::milliseconds(0)));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, 2u);
  EXPECT_EQ(got[1].data, R"({"n":2})");
  EXPECT_EQ(hub.LostAfter(1), 0u);

  // A waiting stream wakes for the next event, not at its time-out.
  got.clear();
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    hub.Publish("document", {{"key", "k"}});
  });
  const auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(hub.Next(3, got, std::chrono::seconds(10)));
  later.join();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "document");

  for (size_t i = 0; i < TEventHub::kKept; ++i) hub.Publish("printer", {});
  EXPECT_EQ(hub.LostAfter(3), 4u);  // 4.. are gone
  hub.Stop();
  EXPECT_FALSE(hub.Next(hub.LastId(), got, std::chrono::seconds(10)));
}

TEST(EventHub, TakesABoundedNumberOfStreams) {
  TEventHub hub;
  for (int i = 0; i < TEventHub::kListeners; ++i) ASSERT_TRUE(hub.Listen());
  EXPECT_FALSE(hub.Listen());
  hub.Unlisten();
  EXPECT_TRUE(hub.Listen());
}

class DriverLogs : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kovrad-logs-" + std::to_string(std::random_device()()));
    fs::create_directories(dir_);
    old_ = (dir_ / "libkovrat5(1).OLD.LOG").string();
    kept_ = (dir_ / "kovrad" / "driver-logs").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The driver's rotation: the older file replaced by the log that grew past its size.
  void Rotate(const std::string& text, int secondsAgo) {
    std::ofstream(old_, std::ios::binary | std::ios::trunc) << text;
    fs::last_write_time(old_, fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir_;
  std::string old_, kept_;
};

TEST_F(DriverLogs, EachRotatedLogIsCopiedOnceAndTheCopiesStayWithinTheirBound) {
  EXPECT_EQ(DriverOldLogPath((dir_ / "libkovrat5.so").string(), 1), old_);
  std::string error;
  TDriverLogKeeper keeper(old_, kept_, {2500, std::chrono::hours(24)});
  EXPECT_TRUE(keeper.Check(error)) << error;  // nothing rotated yet
  EXPECT_TRUE(keeper.Copies().empty());

  Rotate(std::string(1000, 'a'), 30);
  ASSERT_TRUE(keeper.Check(error)) << error;
  ASSERT_TRUE(keeper.Check(error)) << error;  // the same file: no second copy
  ASSERT_EQ(keeper.Copies().size(), 1u);
  EXPECT_EQ(Read(keeper.Copies()[0]), std::string(1000, 'a'));

  // Three more rotations: 4000 bytes in all, over the bound; the oldest go first.
  for (char c : {'b', 'c', 'd'}) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a copy's name is its time
    Rotate(std::string(1000, c), 20 - (c - 'b'));
    ASSERT_TRUE(keeper.Check(error)) << error;
  }
  const auto copies = keeper.Copies();
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(Read(copies[0]), std::string(1000, 'c'));
  EXPECT_EQ(Read(copies[1]), std::string(1000, 'd'));

  // The next run finds its copy there and copies nothing again.
  TDriverLogKeeper again(old_, kept_, {2500, std::chrono::hours(24)});
  ASSERT_TRUE(again.Check(error)) << error;
  EXPECT_EQ(again.Copies().size(), 2u);
}

TEST_F(DriverLogs, CopiesPastTheirAgeAreDroppedButNeverTheNewest) {
  std::string error;
  TDriverLogKeeper keeper(old_, kept_, {1u << 30, std::chrono::hours(1)});
  Rotate("old", 3 * 3600);
  ASSERT_TRUE(keeper.Check(error)) << error;
  EXPECT_EQ(keeper.Copies().size(), 1u);  // old, but the only one
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Rotate("new", 10);
  ASSERT_TRUE(keeper.Check(error)) << error;
  ASSERT_EQ(keeper.Copies().size(), 1u);
  EXPECT_EQ(Read(keeper.Copies()[0]), "new");
}

TEST(AccessLog, ALineHoldsOnlyVisibleCharactersWhateverTheClientSent) {
  TAccessRecord r;
  r.at = "2026-12-26T04:18:30.194+02:00";
  r.client = "127.0.0.1";
  r.method = "POST";
  r.path = "/v1/printers/sim/receipt";
  r.status = 200;
  r.seconds = 0.2134;
  r.key = "pos7 1\nfake 200";
  r.printer = "sim";
  EXPECT_EQ(AccessLine(r),
            "2026-12-26T04:18:30.194+02:00 127.0.0.1 POST /v1/printers/sim/receipt 200 0.213 "
            "key=pos7%201%0Afake%20200 printer=sim");
  r.key.clear();
  r.printer = "Каса";
  EXPECT_EQ(AccessLine(r).substr(AccessLine(r).find(" key=")),
            " key=- printer=%D0%9A%D0%B0%D1%81%D0%B0");
}

TEST(Metrics, RouteLabelsAreBoundedWhateverThePath) {
  const struct {
    const char* path;
    int status;
    const char* route;
  } cases[] = {
      {"/v1/printers/till1/receipt", 200, "/v1/printers/{id}/receipt"},
      {"/v1/printers/till1", 200, "/v1/printers/{id}"},
      {"/v1/documents/pos-1", 404, "other"},
      {"/v1/documents/pos-1", 200, "/v1/documents/{key}"},
      {"/v1/no/such/path/123", 404, "other"},
      {"/v1/health", 503, "/v1/health"},
      {"/metrics", 200, "/metrics"},
      {"/console.js", 200, "console"},
  };
  for (const auto& c : cases) EXPECT_EQ(RouteLabel(c.path, c.status), c.route) << c.path;
}

}  // namespace
}  // namespace kovrad
