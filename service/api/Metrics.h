// GET /metrics: kovrad's state in the Prometheus text format (exposition 0.0.4), made from
// what kovrad keeps in memory: a scrape reads no journal.
#pragma once

#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "Service.h"

namespace kovrad {

// Request durations by method, route and status, as a histogram.
class TRequestMetrics {
 public:
  static constexpr std::array<double, 12> kBounds = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                     0.5,   1,    2.5,   5,    10,  30};
  void Observe(const std::string& method, const std::string& route, int status, double seconds);
  // The histogram's lines.
  std::string Text();

 private:
  struct TSeries {
    std::array<uint64_t, kBounds.size()> buckets{};  // each bucket alone; summed when shown
    uint64_t count = 0;
    double sum = 0;
  };
  std::mutex lock_;
  std::map<std::tuple<std::string, std::string, int>, TSeries> series_;
};

// A bounded name for a request's path: printer ids and keys as placeholders, and whatever
// no route answered as "other", so that no client can make new series at will.
std::string RouteLabel(const std::string& path, int status);

std::string MetricsText(TService& s, TRequestMetrics& requests);

}  // namespace kovrad
