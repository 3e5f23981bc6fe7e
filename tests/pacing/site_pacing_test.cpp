#include "pacing/site_pacing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pacing/rule_pace.h"
#include "text/encoding.h"

namespace qv {

void PrintTo(PaceResult result, std::ostream* os) {
  *os << (result == PaceResult::kSucceeded ? "succeeded"
          : result == PaceResult::kRefused ? "refused"
                                           : "failed");
}

void PrintTo(RefusalScope scope, std::ostream* os) {
  *os << (scope == RefusalScope::kSite ? "the site refuses" : "a broken page");
}

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class SitePacingTest : public ::testing::Test {
 protected:
  // Gaps widened by refusals stay small (the back-off base sets them).
  void SetUp() override {
    SitePacing::Shared().ResetForTesting();
    SetBackOffBaseForTesting(40);
  }
  void TearDown() override { SetBackOffBaseForTesting(0); }

  // Acquires a slot that must be free now.
  PaceSlot Take(const PaceLimits& limits) {
    PaceSlot slot;
    EXPECT_TRUE(SitePacing::Shared().Acquire(kSite, limits, {}, slot));
    return slot;
  }
  // Whether a slot can be had within `ms` (the try is stopped then).
  bool FreeWithin(const PaceLimits& limits, int ms, std::string_view address = kSite) {
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::thread stopper([&] {
      const auto until = Clock::now() + std::chrono::milliseconds(ms);
      while (!done && Clock::now() < until) std::this_thread::sleep_for(1ms);
      stop = true;
    });
    PaceSlot slot;
    const bool got = SitePacing::Shared().Acquire(address, limits, PaceFlags{&stop}, slot);
    done = true;
    stopper.join();
    return got;
  }
  int Allowed() { return SitePacing::Shared().View(kSite).allowed; }

  static constexpr const char* kSite = "http://pace.test:81/book/1.html";
};

TEST_F(SitePacingTest, RetryAfterIsReadAsSecondsOrADateAndCapped) {
  const auto now = std::chrono::system_clock::from_time_t(784111777);  // Sun, 06 Nov 1994 08:49:37 GMT
  struct Case {
    const char* headers;
    std::optional<std::chrono::milliseconds> wait;
  } const cases[] = {
      {"HTTP/1.1 503 x\r\nRetry-After: 2\r\n\r\n", 2000ms},
      {"HTTP/1.1 429 x\r\nretry-after:  17 \r\n\r\n", 17000ms},
      {"HTTP/1.1 503 x\r\nRetry-After: Sun, 06 Nov 1994 08:50:07 GMT\r\n\r\n", 30000ms},
      // Asking for no rest: the refusal back-off applies, never a try at once.
      {"HTTP/1.1 503 x\r\nRetry-After: Sun, 06 Nov 1994 08:00:00 GMT\r\n\r\n", std::nullopt},
      {"HTTP/1.1 503 x\r\nRetry-After: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n", std::nullopt},
      {"HTTP/1.1 503 x\r\nRetry-After: Mon, 01 Jan 1900 00:00:00 GMT\r\n\r\n", std::nullopt},
      {"HTTP/1.1 503 x\r\nRetry-After: 0\r\n\r\n", std::nullopt},
      {"HTTP/1.1 503 x\r\nRetry-After: 3600\r\n\r\n", 120000ms},  // one hour: capped
      {"HTTP/1.1 503 x\r\nRetry-After: 99999999999999\r\n\r\n", 120000ms},
      {"HTTP/1.1 503 x\r\nRetry-After: -5\r\n\r\n", std::nullopt},  // no wait of the site's
      // Dates: just within the cap, just past it, and past the years that the clock's
      // nanoseconds reach (2262): capped, never read as "now".
      {"HTTP/1.1 503 x\r\nRetry-After: Sun, 06 Nov 1994 08:51:36 GMT\r\n\r\n", 119000ms},
      {"HTTP/1.1 503 x\r\nRetry-After: Sun, 06 Nov 1994 08:51:38 GMT\r\n\r\n", 120000ms},
      {"HTTP/1.1 429 x\r\nRetry-After: Sat, 01 Jan 2300 00:00:00 GMT\r\n\r\n", 120000ms},
      {"HTTP/1.1 503 x\r\nRetry-After: Fri, 31 Dec 9999 23:59:59 GMT\r\n\r\n", 120000ms},
      {"HTTP/1.1 503 x\r\nRetry-After: Fri, 31 Dec 99999 23:59:59 GMT\r\n\r\n", 120000ms},
      {"HTTP/1.1 503 x\r\nRetry-After: soon\r\n\r\n", std::nullopt},
      {"HTTP/1.1 503 x\r\nRetry-After:\r\n\r\n", std::nullopt},
      {"HTTP/1.1 503 x\r\nX-Retry-After-Not: 5\r\n\r\n", std::nullopt},
      {"HTTP/1.1 503 x\r\n\r\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.headers)));
    EXPECT_EQ(RetryAfterOf(c.headers, now), c.wait);
  }
}

// What a fetch's outcome says to its site's pacing, and what reporting it does there: only 429
// and 503 answers slow the site down (the list fetch reports through this alone).
TEST_F(SitePacingTest, OnlyA429OrA503IsTheSiteRefusingTheReader) {
  struct Case {
    long status;
    FetchFailure failure;
    PaceResult result;
    const char* fault;  // what a wrong verdict would be
  } const cases[] = {
      {200, FetchFailure::kNone, PaceResult::kSucceeded, "a 200 page counted against the site"},
      {204, FetchFailure::kNone, PaceResult::kSucceeded, "a 2xx answer counted against the site"},
      {429, FetchFailure::kNone, PaceResult::kRefused, "429 not counted as a refusal"},
      {503, FetchFailure::kNone, PaceResult::kRefused,
       "503 not counted as a refusal: the site is not slowed down when it asks for rest"},
      {500, FetchFailure::kNone, PaceResult::kFailed, "a 500 taken for a refusal or a success"},
      {404, FetchFailure::kNone, PaceResult::kFailed, "a 404 taken for a refusal or a success"},
      {0, FetchFailure::kTimedOut, PaceResult::kFailed, "a time-out taken for a refusal"},
      {503, FetchFailure::kBroken, PaceResult::kFailed,
       "a broken transfer taken for the site's answer"},
  };
  const PaceLimits limits{.maxConnections = 8, .gapMs = 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "HTTP " << c.status << ": " << c.fault);
    const FetchOutcome outcome{.status = c.status, .failure = c.failure};
    EXPECT_EQ(PaceResultOf(outcome), c.result);
    SitePacing::Shared().ResetForTesting();
    PaceSlot slot = Take(limits);
    slot.Report(outcome, "HTTP/1.1 503 x\r\nRetry-After: 1\r\n\r\n");
    EXPECT_EQ(Allowed(), c.result == PaceResult::kRefused ? 4 : 8);
  }
}

// Whose fault a page's refusals are, after a sequence of outcomes at one host ("A-" page A
// refused, "B+" page B answered, "C!" page C failed otherwise), and what they left of the
// requests allowed in flight (8 at first; each refusal of the site's halves them here, since
// every request starts after the last cut).
TEST_F(SitePacingTest, RefusalsOfOnePageAmongAnsweredOnesAreABrokenPage) {
  struct Case {
    const char* outcomes;
    char page;
    RefusalScope scope;
    int allowed;
    const char* what;
  } const cases[] = {
      {"A-", 'A', RefusalScope::kSite, 4, "a first refusal, nothing known yet"},
      {"A- A-", 'A', RefusalScope::kSite, 2, "nothing else answered"},
      {"A- B! A-", 'A', RefusalScope::kSite, 2, "another page failed, none answered"},
      {"A- B+ A-", 'A', RefusalScope::kBrokenPage, 8, "refused again while B was answered"},
      {"A- B+ C+ A- D+ A-", 'A', RefusalScope::kBrokenPage, 8,
       "one page answering 503 forever among 200s"},
      {"A- B+ C- D+ A-", 'A', RefusalScope::kSite, 1,
       "a rate limiter refusing one of three: C was refused too"},
      {"A- B+ C+ D- E+ F+ A-", 'A', RefusalScope::kSite, 1, "D was refused after A's first"},
      {"C- A- B+ A-", 'A', RefusalScope::kBrokenPage, 4,
       "C's refusals began before A's: only later ones speak for the site"},
      {"A- B+ A+", 'A', RefusalScope::kSite, 4, "answered in the end: not being refused"},
      {"A- B+ A+ A-", 'A', RefusalScope::kSite, 2, "a new run of refusals starts over"},
      {"P- Q- B+ P- Q- B+ P- Q-", 'P', RefusalScope::kBrokenPage, 8,
       "two broken pages: Q, broken itself, does not speak for the site"},
      {"P- Q- B+ P- Q- B+ P- Q-", 'Q', RefusalScope::kBrokenPage, 8, "the other of the two"},
      {"B+", 'B', RefusalScope::kSite, 8, "a page never refused"},
  };
  const PaceLimits limits{.maxConnections = 8, .gapMs = 0};
  const auto page = [](char name) { return "http://pace.test:81/book/" + std::string(1, name); };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.outcomes << " (" << c.what << ")");
    SitePacing::Shared().ResetForTesting();
    std::istringstream steps(c.outcomes);
    for (std::string step; steps >> step;) {
      PaceSlot slot;
      ASSERT_TRUE(SitePacing::Shared().Acquire(page(step[0]), limits, {}, slot));
      slot.Report(step[1] == '+'   ? PaceResult::kSucceeded
                  : step[1] == '-' ? PaceResult::kRefused
                                   : PaceResult::kFailed);
    }
    EXPECT_EQ(SitePacing::Shared().Judge(page(c.page)), c.scope);
    EXPECT_EQ(Allowed(), c.allowed);
  }
}

// A broken page's refusals take nothing from the site: what its first refusal took (requests
// in flight, the widened gap) comes back, and its Retry-After holds back no other page.
TEST_F(SitePacingTest, ABrokenPageDoesNotSlowTheSite) {
  const PaceLimits limits{.maxConnections = 8, .gapMs = 0};
  const std::string broken = "http://pace.test:81/book/broken.html";
  const auto report = [&](const std::string& address, PaceResult result,
                          std::optional<std::chrono::milliseconds> retryAfter = {}) {
    PaceSlot slot;
    ASSERT_TRUE(SitePacing::Shared().Acquire(address, limits, {}, slot));
    slot.Report(result, retryAfter);
  };
  report(broken, PaceResult::kRefused);
  EXPECT_EQ(Allowed(), 4);
  EXPECT_GT(SitePacing::Shared().View(kSite).gapMs, 0);
  report(kSite, PaceResult::kSucceeded);
  for (int i = 0; i < 5; ++i) {
    report(broken, PaceResult::kRefused, 120s);
    report(kSite, PaceResult::kSucceeded);
  }
  EXPECT_EQ(SitePacing::Shared().Judge(broken), RefusalScope::kBrokenPage);
  EXPECT_EQ(Allowed(), 8);
  EXPECT_EQ(SitePacing::Shared().View(kSite).gapMs, 0);
  EXPECT_FALSE(SitePacing::Shared().View(kSite).Slowed(limits));
  EXPECT_TRUE(FreeWithin(limits, 10000)) << "the broken page's Retry-After held the site back";
}

TEST_F(SitePacingTest, BackOffsGrowFromTheBaseWithJitterAndAreCapped) {
  SetBackOffBaseForTesting(1000);
  EXPECT_EQ(FailureBackOff(1), 1000ms);
  EXPECT_EQ(FailureBackOff(2), 2000ms);
  for (int n = 1; n <= 12; ++n) {
    SCOPED_TRACE(n);
    const double expected = std::min(1000.0 * (1 << (n - 1)), 120000.0);
    for (int i = 0; i < 20; ++i) {
      const auto wait = RefusalBackOff(n).count();
      EXPECT_GE(wait, expected * 0.75 - 1);
      EXPECT_LE(wait, std::min(expected * 1.25 + 1, 120000.0));
    }
  }
}

// Refusals halve the requests allowed in flight (once per overload), down to one, and widen
// the gap; runs of successes raise them again by one, up to the site's own limit.
TEST_F(SitePacingTest, RefusalsHalveTheRequestsInFlightAndSuccessesRaiseThemAgain) {
  const PaceLimits limits{.maxConnections = 8, .gapMs = 0};
  std::vector<PaceSlot> slots;
  for (int i = 0; i < 8; ++i) slots.push_back(Take(limits));
  EXPECT_FALSE(FreeWithin(limits, 60));  // the ninth waits

  slots[0].Report(PaceResult::kRefused);
  EXPECT_EQ(Allowed(), 4);
  EXPECT_GT(SitePacing::Shared().View(kSite).gapMs, 0);
  EXPECT_TRUE(SitePacing::Shared().View(kSite).Slowed(limits));
  // The other requests of the same burst say nothing new.
  slots[1].Report(PaceResult::kRefused);
  slots[2].Report(PaceResult::kRefused);
  EXPECT_EQ(Allowed(), 4);
  // Five still in flight, four allowed: nothing starts until two more end.
  EXPECT_FALSE(FreeWithin(limits, 60));
  slots[3].Report(PaceResult::kFailed);  // a failure is no refusal
  slots[4].Report(PaceResult::kFailed);
  EXPECT_EQ(Allowed(), 4);
  ASSERT_TRUE(FreeWithin(limits, 2000));
  PaceSlot later = Take(limits);
  later.Report(PaceResult::kRefused);  // started after the cut: halves again
  EXPECT_EQ(Allowed(), 2);
  slots.clear();  // given back without a verdict

  for (int i = 0; i < 3; ++i) {
    PaceSlot s = Take(limits);
    s.Report(PaceResult::kRefused);
  }
  EXPECT_EQ(Allowed(), 1);  // never below one

  // A run of successes (at least four, or as many as allowed) adds one.
  auto succeed = [&](int n) {
    for (int i = 0; i < n; ++i) {
      PaceSlot s;
      ASSERT_TRUE(SitePacing::Shared().Acquire(kSite, limits, {}, s));
      s.Report(PaceResult::kSucceeded);
    }
  };
  succeed(3);
  EXPECT_EQ(Allowed(), 1);
  succeed(1);
  EXPECT_EQ(Allowed(), 2);
  succeed(200);
  EXPECT_EQ(Allowed(), 8);  // up to the site's own limit, no further
  EXPECT_EQ(SitePacing::Shared().View(kSite).gapMs, 0);
  EXPECT_FALSE(SitePacing::Shared().View(kSite).Slowed(limits));
}

// The schedule the pacing decided (not when requests happened to run on a loaded machine):
// every start at least the gap then in force after the one before, none before the end of the
// site's Retry-After.
TEST_F(SitePacingTest, StartsKeepTheGapAndTheSitesRetryAfter) {
  const PaceLimits limits{.maxConnections = 4, .gapMs = 150};
  for (int i = 0; i < 3; ++i) Take(limits).Report(PaceResult::kSucceeded);
  Take(limits).Report(PaceResult::kRefused);  // widens the gap
  for (int i = 0; i < 2; ++i) Take(limits).Report(PaceResult::kSucceeded);
  std::vector<PaceGrant> grants = SitePacing::Shared().GrantedStarts(kSite);
  ASSERT_EQ(grants.size(), 6u);
  for (size_t i = 1; i < grants.size(); ++i) {
    EXPECT_GE(grants[i].gapMs, 150) << i;
    EXPECT_GE(grants[i].start - grants[i - 1].start, std::chrono::milliseconds(grants[i].gapMs))
        << "start " << i << " came sooner than the gap after the one before";
  }
  EXPECT_EQ(grants[3].gapMs, 150);
  EXPECT_GT(grants[4].gapMs, 150);  // after the refusal

  // A Retry-After holds every request to the host back until then.
  const auto beforeRefusal = Clock::now();
  Take({}).Report(PaceResult::kRefused, 400ms);
  Take({}).Report(PaceResult::kSucceeded);
  grants = SitePacing::Shared().GrantedStarts(kSite);
  ASSERT_EQ(grants.size(), 8u);
  EXPECT_GE(grants.back().start - beforeRefusal, 400ms);

  // Held back for two minutes, the host gives no slot; another host is not held back.
  Take({}).Report(PaceResult::kRefused, 120s);
  EXPECT_TRUE(FreeWithin({}, 10000, "http://other.test/"));
  EXPECT_FALSE(FreeWithin({}, 50));
}

TEST_F(SitePacingTest, WaitsEndAtOnceOnStopAndPause) {
  PaceSlot held = Take({.maxConnections = 1});
  std::atomic<bool> stop{false};
  std::atomic<bool> pause{false};
  std::thread flags([&] {
    std::this_thread::sleep_for(100ms);
    stop = true;
  });
  // The slot is held for good: only the stop flag ends the wait. How soon after the flag is not
  // measured (a loaded machine delays any thread); the bound only tells an end from no end.
  const auto start = Clock::now();
  PaceSlot slot;
  EXPECT_FALSE(SitePacing::Shared().Acquire(kSite, {.maxConnections = 1}, {&stop, &pause}, slot));
  EXPECT_FALSE(slot.Held());
  EXPECT_LT(Clock::now() - start, 10s);
  flags.join();

  // A paused acquire starts nothing, even with room, until the pause ends.
  held = PaceSlot();
  stop = false;
  pause = true;
  std::atomic<bool> got{false};
  std::thread taker([&] {
    PaceSlot s;
    got = SitePacing::Shared().Acquire(kSite, {}, {&stop, &pause}, s);
  });
  std::this_thread::sleep_for(150ms);
  EXPECT_FALSE(got);
  pause = false;
  taker.join();
  EXPECT_TRUE(got);

  // A wait: ticks once a second, ends on stop or pause.
  std::vector<int> ticks;
  EXPECT_EQ(PacedWait(1500ms, {}, [&](int s) { ticks.push_back(s); }), PaceWaitEnd::kElapsed);
  EXPECT_EQ(ticks, (std::vector<int>{2, 1}));
  pause = true;
  EXPECT_EQ(PacedWait(120s, {&stop, &pause}), PaceWaitEnd::kPaused);
  pause = false;
  stop = true;
  const auto waitStart = Clock::now();
  EXPECT_EQ(PacedWait(120s, {&stop, &pause}), PaceWaitEnd::kStopped);
  EXPECT_LT(Clock::now() - waitStart, 10s);
}

TEST_F(SitePacingTest, TheRulesSettingsGiveTheLimitsAndBlockPhrases) {
  RuleSettings settings;
  EXPECT_EQ(RulePaceOf(settings).limits, PaceLimits{});
  settings.maxConnections = "3";
  settings.requestGap = "250";
  settings.blockPhrases = Utf8ToGbk("访问过于频繁|请稍后再试");
  const RulePace pace = RulePaceOf(settings);
  EXPECT_EQ(pace.limits, (PaceLimits{.maxConnections = 3, .gapMs = 250}));
  EXPECT_TRUE(HoldsBlockPhrase(Utf8ToGbk("<p>访问过于频繁</p>"), pace.blockPhrases));
  EXPECT_FALSE(HoldsBlockPhrase(Utf8ToGbk("<p>正文</p>"), pace.blockPhrases));
  // A value that is no valid number leaves the default.
  settings.maxConnections = "0";
  settings.requestGap = "abc";
  EXPECT_EQ(RulePaceOf(settings).limits, PaceLimits{});
}

}  // namespace
}  // namespace qv
