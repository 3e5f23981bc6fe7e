// A site's browser check passed once for all its requests: the passer asked once per site and
// at most once a minute (on a clock the test moves), its cookies kept in the store and the
// cookie file, a give-up, no passer, a stop and a pause.
#include "pacing/site_checks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "rules/safe_file.h"
#include "web/http_fetch.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A passer whose passes end when the test says so.
class FakePasser : public CheckPasser {
 public:
  void PassCheck(const CheckPassRequest& request, std::function<void(CheckPassResult)> done) override {
    std::lock_guard lock(mu_);
    asks_.push_back(request);
    pending_.push_back(std::move(done));
    cv_.notify_all();
  }
  // Waits for the n-th ask (1-based).
  bool WaitAsked(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return asks_.size() >= n; });
  }
  void Finish(CheckPassResult result) {
    std::function<void(CheckPassResult)> done;
    {
      std::lock_guard lock(mu_);
      done = std::move(pending_.front());
      pending_.erase(pending_.begin());
    }
    done(result);
    done(CheckPassResult{});  // a second word on the same pass is ignored
  }
  std::vector<CheckPassRequest> Asks() {
    std::lock_guard lock(mu_);
    return asks_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<CheckPassRequest> asks_;
  std::vector<std::function<void(CheckPassResult)>> pending_;
};

class SiteChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    checks().ResetForTesting();
    ClearCookieStoreForTesting();
    checks().SetClockForTesting([this] { return now_.load(); });
    char pattern[] = "/tmp/qv_checks_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    checks().ResetForTesting();
    ClearCookieStoreForTesting();
    fs::remove_all(dir_);
  }
  static SiteChecks& checks() { return SiteChecks::Shared(); }
  std::future<CheckVerdict> Wait(const std::string& address, const PaceFlags& flags = {}) {
    const SiteChecks::Ticket ticket = checks().TicketFor(address);
    return std::async(std::launch::async,
                      [=] { return checks().Await(address, ticket, {}, flags); });
  }
  void Advance(std::chrono::seconds s) { now_.store(now_.load() + s); }

  std::atomic<SiteChecks::Clock::time_point> now_{SiteChecks::Clock::time_point{} + 1000h};
  fs::path dir_;
};

Cookie SiteCookie(const std::string& name, const std::string& domain, int64_t expires = 0) {
  Cookie c;
  c.name = name;
  c.value = "v-" + name;
  c.domain = domain;
  c.expires = expires;
  return c;
}

TEST_F(SiteChecksTest, OnePassForAllOfASitesRequestsItsCookiesKept) {
  FakePasser passer;
  checks().SetPasser(&passer);
  const fs::path file = dir_ / "cookies.txt";
  EXPECT_FALSE(checks().UseCookieFile(file).read);  // not there yet: nothing to read
  std::vector<std::future<CheckVerdict>> waits;
  for (int k = 1; k <= 3; ++k) waits.push_back(Wait("http://a.test:8080/" + std::to_string(k) + ".html"));
  ASSERT_TRUE(passer.WaitAsked(1));
  // The other site is asked about on its own.
  std::future<CheckVerdict> other = Wait("http://b.test/1.html");
  ASSERT_TRUE(passer.WaitAsked(2));
  const std::vector<CheckPassRequest> asks = passer.Asks();
  EXPECT_EQ(asks[0].host, "a.test");
  EXPECT_EQ(asks[0].site, "a.test:8080");
  EXPECT_EQ(asks[0].userAgent, BrowserUserAgent());
  EXPECT_TRUE(checks().TicketFor("http://a.test:8080/9.html").passing);
  EXPECT_EQ(waits[0].wait_for(50ms), std::future_status::timeout);

  CheckPassResult passed{true,
                         {SiteCookie("clearance", "a.test"), SiteCookie("old", "a.test", 1000),
                          SiteCookie("tracker", "ads.test")}};
  passer.Finish(passed);
  for (auto& w : waits) EXPECT_EQ(w.get(), CheckVerdict::kPassed);
  EXPECT_EQ(passer.Asks().size(), 2u);
  // The host's live cookie only, in the store and in the file (owner-only).
  EXPECT_EQ(CookieStoreContents(), std::vector<Cookie>{SiteCookie("clearance", "a.test")});
  EXPECT_EQ(ParseCookieFile(ReadFileBytes(file).value_or("")).cookies,
            std::vector<Cookie>{SiteCookie("clearance", "a.test")});
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  passer.Finish(CheckPassResult{false, {}});
  EXPECT_EQ(other.get(), CheckVerdict::kGivenUp);
}

TEST_F(SiteChecksTest, AtMostOnceAMinuteAGiveUpHoldsForIt) {
  FakePasser passer;
  checks().SetPasser(&passer);
  std::future<CheckVerdict> first = Wait("http://a.test/1.html");
  ASSERT_TRUE(passer.WaitAsked(1));
  passer.Finish(CheckPassResult{false, {}});
  EXPECT_EQ(first.get(), CheckVerdict::kGivenUp);
  // Within the minute: given up at once, nobody asked.
  EXPECT_EQ(Wait("http://a.test/2.html").get(), CheckVerdict::kGivenUp);
  EXPECT_EQ(passer.Asks().size(), 1u);
  Advance(61s);
  std::future<CheckVerdict> later = Wait("http://a.test/3.html");
  ASSERT_TRUE(passer.WaitAsked(2));
  passer.Finish(CheckPassResult{true, {}});
  EXPECT_EQ(later.get(), CheckVerdict::kPassed);

  // A check again right after a pass waits for the minute to end before the next ask.
  std::future<CheckVerdict> again = Wait("http://a.test/4.html");
  EXPECT_EQ(again.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(passer.Asks().size(), 2u);
  Advance(30s);
  EXPECT_EQ(again.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(passer.Asks().size(), 2u);
  Advance(31s);
  ASSERT_TRUE(passer.WaitAsked(3));
  passer.Finish(CheckPassResult{true, {}});
  EXPECT_EQ(again.get(), CheckVerdict::kPassed);
}

TEST_F(SiteChecksTest, ARequestSentBeforeThePassSettledGoesAgainAtOnce) {
  FakePasser passer;
  checks().SetPasser(&passer);
  const SiteChecks::Ticket before = checks().TicketFor("http://a.test/1.html");
  EXPECT_FALSE(before.passing);
  EXPECT_FALSE(checks().SettledSince("http://a.test/1.html", before));
  std::future<CheckVerdict> waiting = Wait("http://a.test/2.html");
  ASSERT_TRUE(passer.WaitAsked(1));
  passer.Finish(CheckPassResult{true, {}});
  EXPECT_EQ(waiting.get(), CheckVerdict::kPassed);
  EXPECT_EQ(checks().SettledSince("http://a.test/1.html", before), CheckVerdict::kPassed);
  EXPECT_EQ(checks().Await("http://a.test/1.html", before, {}, {}), CheckVerdict::kPassed);
  EXPECT_EQ(passer.Asks().size(), 1u);
}

TEST_F(SiteChecksTest, NoPasserAStopAndAPause) {
  EXPECT_EQ(Wait("http://a.test/1.html").get(), CheckVerdict::kNoPasser);
  FakePasser passer;
  checks().SetPasser(&passer);
  std::atomic<bool> stop{false};
  std::atomic<bool> pause{true};
  // Paused: the passer is not asked.
  std::future<CheckVerdict> paused = Wait("http://a.test/1.html", PaceFlags{&stop, &pause});
  EXPECT_EQ(paused.wait_for(100ms), std::future_status::timeout);
  EXPECT_TRUE(passer.Asks().empty());
  pause.store(false);
  ASSERT_TRUE(passer.WaitAsked(1));
  // A stop ends the wait; the pass goes on for the others.
  stop.store(true);
  EXPECT_EQ(paused.get(), CheckVerdict::kStopped);
  std::future<CheckVerdict> other = Wait("http://a.test/2.html");
  passer.Finish(CheckPassResult{true, {}});
  EXPECT_EQ(other.get(), CheckVerdict::kPassed);
}

TEST_F(SiteChecksTest, CookieFilesReadAtStartAnExtraOneIntoTheStoreOnly) {
  const fs::path file = dir_ / "cookies.txt";
  ASSERT_TRUE(ReplaceFileAtomically(
      file, FormatCookieFile({SiteCookie("kept", "a.test"), SiteCookie("gone", "a.test", 1000)})));
  const SiteChecks::CookieFileLoad load = checks().UseCookieFile(file);
  EXPECT_TRUE(load.read);
  EXPECT_EQ(load.cookies, 1);
  EXPECT_EQ(load.skipped, 1);
  const fs::path exported = dir_ / "browser.txt";
  ASSERT_TRUE(ReplaceFileAtomically(exported, FormatCookieFile({SiteCookie("bank", "bank.test")})));
  EXPECT_EQ(checks().AddCookieFile(exported).cookies, 1);
  EXPECT_EQ(CookieStoreContents().size(), 2u);
  // A login of a.test: the program's file keeps its own and the new cookie, never the
  // exported ones, and drops the expired.
  EXPECT_TRUE(checks().KeepCookies("A.test", {SiteCookie("session", "a.test")}));
  EXPECT_EQ(ParseCookieFile(ReadFileBytes(file).value_or("")).cookies,
            (std::vector<Cookie>{SiteCookie("kept", "a.test"), SiteCookie("session", "a.test")}));

  // A cookie file too large to read is left as it is.
  const fs::path large = dir_ / "large.txt";
  ASSERT_TRUE(ReplaceFileAtomically(large, std::string(kMaxCookieFileBytes + 1, '#')));
  EXPECT_FALSE(checks().UseCookieFile(large).read);
  EXPECT_FALSE(checks().KeepCookies("a.test", {SiteCookie("new", "a.test")}));
  EXPECT_EQ(fs::file_size(large), kMaxCookieFileBytes + 1);
}

}  // namespace
}  // namespace qv
