// The speed and time-left meter on a clock the test sets: the speed of the last half minute,
// the time the rest takes at it, and the readings too early to tell.
#include "shell/speed_meter.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace qv {
namespace {

using Clock = SpeedMeter::Clock;
using std::chrono::seconds;

TEST(SpeedMeterTest, ReadsTheSpeedOfTheLastHalfMinuteAndTheTimeLeftAtIt) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> feeds;  // (second, chapters done)
    int readAt;                              // second
    int total;
    bool measured;
    double perSecond;
    long long secondsLeft;
  };
  const std::vector<Case> cases = {
      {"nothing fed", {}, 5, 100, false, 0, -1},
      {"only the start", {{0, 0}}, 5, 100, false, 0, -1},
      {"the start fed again without a chapter", {{0, 0}, {3, 0}}, 5, 100, false, 0, -1},
      {"a steady run", {{0, 0}, {2, 4}, {5, 10}}, 5, 100, true, 2.0, 45},
      // The slow patch shows at once: the first fast ten seconds have left the span.
      {"a fast start, then slow", {{0, 0}, {10, 60}, {40, 70}}, 40, 100, true, 10.0 / 30, 90},
      // No chapter since: the speed falls the longer nothing comes.
      {"a stall", {{0, 0}, {10, 10}}, 20, 30, true, 0.5, 40},
      {"a long stall keeps the last two counts",
       {{0, 0}, {10, 10}},
       110,
       30,
       true,
       10.0 / 110,
       220},
      {"every chapter done", {{0, 0}, {4, 8}}, 4, 8, true, 2.0, 0},
      {"a new run after a longer one", {{0, 0}, {10, 50}, {11, 0}, {15, 8}}, 15, 20, true, 2.0, 6},
  };
  const Clock::time_point t0{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpeedMeter meter;
    for (const auto& [at, done] : c.feeds) meter.Feed(t0 + seconds(at), done);
    EXPECT_EQ(meter.Started(), !c.feeds.empty());
    const SpeedMeter::Reading r = meter.Read(t0 + seconds(c.readAt), c.total);
    EXPECT_EQ(r.measured, c.measured);
    EXPECT_NEAR(r.perSecond, c.perSecond, 1e-9);
    EXPECT_EQ(r.secondsLeft, c.secondsLeft);
  }
}

TEST(SpeedMeterTest, AResetMeterStartsAgain) {
  SpeedMeter meter;
  const Clock::time_point t0{};
  meter.Feed(t0, 0);
  meter.Feed(t0 + seconds(1), 5);
  meter.Reset();
  EXPECT_FALSE(meter.Started());
  EXPECT_FALSE(meter.Read(t0 + seconds(2), 10).measured);
}

}  // namespace
}  // namespace qv
