// Polite fetching through the book session: the site's Retry-After, pages that refuse the
// reader, back-off after failed connections, the rule's gap between requests, pause and stop
// during long waits, the request headers; and a whole book from nginx behind its rate limiter.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "book_site.h"
#include "raw_servers.h"
#include "session_fixture.h"

namespace qvtest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string ChapterBody(int n) {
  return qv::Utf8ToGbk("&nbsp;&nbsp;第" + std::to_string(n) + "章的正文，风过林梢。<br />灯影摇曳。");
}

class PacingTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    UseDefaultRule("笔趣阁");
  }

  // The rule's settings, changed by `change`.
  void Settings(const std::function<void(qv::RuleSettings&)>& change) {
    change(rule.settings);
    session->SetRule(rule);
  }

  // A book of n chapters on `site`, its list fetched into the session.
  void FetchBook(BookSite& site, int n) {
    std::vector<std::string> titles, bodies;
    for (int i = 1; i <= n; ++i) {
      titles.push_back(qv::Utf8ToGbk("第" + std::to_string(i) + "章"));
      bodies.push_back(ChapterBody(i));
    }
    site.SetBook(G("天玄记"), G("张三"), titles, bodies);
    FetchListOf(site.IndexAddress());
  }
  void FetchListOf(const std::string& address) {
    const qv::ListResult list = FetchList(address);
    ASSERT_TRUE(list.ok) << qv::GbkToUtf8(session->StatusLine());
    ASSERT_GT(session->RowCount(), 0);
  }
  bool AllSaved() {
    for (int r = 0; r < session->RowCount(); ++r) {
      if (Status(r) != G("下载完毕")) return false;
    }
    return true;
  }
  // The progress the run reported last while it ran.
  qv::BookProgress LastRunProgress() {
    const std::vector<qv::BookProgress> seen = recorder->ProgressHistory();
    for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
      if (it->runTotal > 0) return *it;
    }
    return {};
  }
  bool Waited(int row) {
    const auto history = History(row);
    return std::any_of(history.begin(), history.end(),
                       [](const Text& s) { return s.starts_with(G("等待重试 ")); });
  }
};

// A 503 with Retry-After: 2 keeps every request to the site back for two seconds (measured by
// the site), the chapter shows its wait counting down, and the book is complete; the progress
// says the site is being paced.
TEST_F(PacingTest, RetryAfterKeepsTheSiteRestingThenEveryChapterIsSaved) {
  BookSite site;
  Settings([](qv::RuleSettings& s) { s.maxConnections = "1"; });  // one request at a time
  FetchBook(site, 3);
  site.Set("/book/1.html", {SiteAnswer{.body = "busy", .status = 503,
                                       .headers = {{"Retry-After", "2"}}},
                            SiteAnswer{.body = site.ChapterPage(1)}});
  const qv::RunResult run = Download();
  EXPECT_TRUE(AllSaved());
  EXPECT_EQ(run.failed, 0);
  const auto history = History(0);
  EXPECT_NE(std::find(history.begin(), history.end(), G("等待重试 2秒")), history.end());
  EXPECT_NE(std::find(history.begin(), history.end(), G("等待重试 1秒")), history.end());

  const std::vector<SiteRequest> log = site.Log();
  const auto refusal = std::find_if(log.begin(), log.end(),
                                    [](const SiteRequest& r) { return r.path == "/book/1.html"; });
  ASSERT_NE(refusal, log.end());
  ASSERT_GT(log.end() - refusal, 1);
  for (auto it = refusal + 1; it != log.end(); ++it) {
    EXPECT_GE(it->at - refusal->at, 1950ms) << it->path;
  }
  EXPECT_EQ(site.Requests("/book/1.html"), 2);
  // The refusal slowed the site, and the status line said so from then on: at once, while
  // chapter 1 waited (the pool may have saved another chapter before it), and at the end.
  EXPECT_EQ(LastRunProgress().pacedConnections, 1);
  EXPECT_FALSE(recorder->PacedConnections().empty());
  const auto labels = recorder->StatusLines();
  const auto saidWhileWaiting = [&](const char* saved) {
    const Text said = qv::Utf8ToGbk(std::string(saved) + "个章节内容已下载，网站限速，已自动放慢：1 个连接");
    return std::find(labels.begin(), labels.end(), said) != labels.end();
  };
  EXPECT_TRUE(saidWhileWaiting("0") || saidWhileWaiting("1") || saidWhileWaiting("2"));
  EXPECT_NE(std::find(labels.begin(), labels.end(), G("3个章节内容已下载，网站限速，已自动放慢：1 个连接")),
            labels.end());
}

// A 200 page that holds a 拦截文字 phrase is a refusal: tried again, never saved as the
// chapter; one that keeps refusing is given up with "访问受限" — after its three tries once the
// site is seen serving its other pages (a broken page), at the latest after ten refusals in a row
// while another page's refusals leave it open whether the site refuses the reader.
TEST_F(PacingTest, APageWithABlockPhraseIsTriedAgainNotSaved) {
  BookSite site;
  Settings([](qv::RuleSettings& s) { s.blockPhrases = G("访问过于频繁|请稍后再试"); });
  FetchBook(site, 3);
  const std::string refusal = G("<html><body>访问过于频繁，请稍后再试<div id=\"content\">广告</div></body></html>");
  site.Set("/book/2.html", {SiteAnswer{.body = refusal}, SiteAnswer{.body = site.ChapterPage(2)}});
  site.Serve("/book/3.html", SiteAnswer{.body = refusal});
  SetOptions([](qv::SessionOptions& o) { o.autoMerge = false; });
  const qv::RunResult run = Download();

  EXPECT_EQ(Status(1), G("下载完毕"));
  EXPECT_TRUE(Waited(1));
  EXPECT_EQ(site.Requests("/book/2.html"), 2);
  EXPECT_NE(FileUtf8(session->ChapterFile(1)).find("风过林梢"), std::string::npos);
  EXPECT_EQ(Status(2), G("失败3次：访问受限"));
  EXPECT_GE(site.Requests("/book/3.html"), 3);
  EXPECT_LE(site.Requests("/book/3.html"), 10);
  EXPECT_TRUE(session->Row(2).checked);
  EXPECT_FALSE(qv::RegularFileExists(session->ChapterFile(2)));
  EXPECT_EQ(run.failed, 1);
}

// A closed port is tried again after 1 and 2 back-off bases, not three times at once.
TEST_F(PacingTest, AClosedPortBacksOffBetweenAttempts) {
  qv::SetBackOffBaseForTesting(200);
  AddRow(G("第1章"), "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/1.html");
  const auto start = Clock::now();
  Download();
  EXPECT_GE(Clock::now() - start, 600ms);
  EXPECT_EQ(History(0), std::vector<Text>({G("等待下载"), G("正在下载"), G("等待重试 1秒"),
                                           G("重试下载2"), G("等待重试 1秒"), G("重试下载3"),
                                           G("失败3次：无法连接")}));
}

// The rule's 请求间隔 spaces the starts of requests to the site: in the schedule the pacing
// decided (when requests reach the site on a loaded machine is not what the program decides).
TEST_F(PacingTest, TheRequestGapSpacesRequestStarts) {
  BookSite site;
  Settings([](qv::RuleSettings& s) { s.requestGap = "200"; });
  FetchBook(site, 5);
  Download();
  EXPECT_TRUE(AllSaved());
  EXPECT_EQ(site.TotalRequests(), 6);  // the list and five chapters
  const std::vector<qv::PaceGrant> grants =
      qv::SitePacing::Shared().GrantedStarts(site.IndexAddress());
  ASSERT_EQ(grants.size(), 6u);
  for (size_t i = 1; i < grants.size(); ++i) {
    EXPECT_EQ(grants[i].gapMs, 200) << i;
    EXPECT_GE(grants[i].start - grants[i - 1].start, 200ms) << "start " << i;
  }
}

// Pause ends a long wait at once and sends nothing; stop during a 120 s wait ends the run at
// once, and the chapter is neither saved nor given up.
TEST_F(PacingTest, PauseAndStopEndLongWaitsAtOnce) {
  BookSite site;
  FetchBook(site, 1);
  site.Serve("/book/1.html", SiteAnswer{.body = "busy", .status = 503,
                                        .headers = {{"Retry-After", "120"}}});
  const auto start = Clock::now();
  ASSERT_TRUE(session->Download());
  ASSERT_TRUE(WaitUntil([&] { return Status(0).starts_with(G("等待重试 ")); }));
  session->Pause();
  Clock::time_point mark = Clock::now();
  const int requestsAtPause = site.TotalRequests();
  ASSERT_TRUE(WaitUntil([&] { return Status(0) == G("等待下载"); }));
  const Clock::duration pauseTook = Clock::now() - mark;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(site.TotalRequests(), requestsAtPause);  // nothing sent while paused
  session->Resume();  // the site's Retry-After still holds the next try back
  std::this_thread::sleep_for(200ms);
  session->Stop();
  mark = Clock::now();
  const qv::RunResult run = session->WaitForRun();
  const Clock::duration stopTook = Clock::now() - mark;
  // The waits look at the flags every 20 ms (see pacing_test); the whole way from the button to
  // the row, through the task's thread, stays well within a quarter second even under load.
  EXPECT_LT(pauseTook, 250ms);
  EXPECT_LT(stopTook, 1s);
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_EQ(site.Requests("/book/1.html"), 1);
  EXPECT_EQ(Status(0), G("等待下载"));
  EXPECT_TRUE(session->Row(0).checked);
  EXPECT_TRUE(run.stopped);
  EXPECT_EQ(run.failed, 0);
}

// Chapters go out with a browser's header lines and the chapter list as their Referer.
TEST_F(PacingTest, RequestsCarryABrowsersHeaders) {
  BookSite site;
  FetchBook(site, 2);
  Download();
  ASSERT_TRUE(AllSaved());
  for (const SiteRequest& r : site.Log()) {
    SCOPED_TRACE(r.path);
    EXPECT_TRUE(r.Header("User-Agent").starts_with("Mozilla/5.0 (Windows NT 10.0"));
    EXPECT_TRUE(r.Header("Accept").starts_with("text/html"));
    EXPECT_TRUE(r.Header("Accept-Language").starts_with("zh-CN"));
    EXPECT_EQ(r.Header("Content-Type"), "");
    if (r.path != "/book/index.html") {
      EXPECT_EQ(r.Header("Referer"), site.IndexAddress());
    }
  }
}

// With its default settings the program brings a whole book from nginx behind limit_req (30
// requests a second, burst 10, 503 beyond): every chapter saved with its text, none failed.
TEST_F(PacingTest, AWholeBookFromARateLimitedNginx) {
  qv::SetBackOffBaseForTesting(0);  // the real back-off
  LocalNginx nginx("  limit_req_zone $binary_remote_addr zone=pace:1m rate=30r/s;",
                   "    location /book/ { limit_req zone=pace burst=10; }");
  ASSERT_TRUE(nginx.ok()) << nginx.ErrorLog();
  constexpr int kChapters = 300;
  BookSite pages;  // renders the pages nginx serves
  std::vector<std::string> titles, bodies;
  for (int i = 1; i <= kChapters; ++i) {
    titles.push_back(qv::Utf8ToGbk("第" + std::to_string(i) + "章"));
    bodies.push_back(ChapterBody(i));
  }
  pages.SetBook(G("天玄记"), G("张三"), titles, bodies);
  fs::create_directories(nginx.www() / "book");
  std::ofstream(nginx.www() / "book" / "index.html", std::ios::binary) << pages.IndexPage();
  for (int i = 1; i <= kChapters; ++i) {
    std::ofstream(nginx.www() / "book" / (std::to_string(i) + ".html"), std::ios::binary)
        << pages.ChapterPage(i);
  }
  FetchListOf(nginx.HttpUrl("/book/index.html"));
  ASSERT_EQ(session->RowCount(), kChapters);

  const auto start = Clock::now();
  const qv::RunResult run = Download();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  int saved = 0;
  for (int r = 0; r < kChapters; ++r) {
    if (Status(r) != G("下载完毕")) {
      ADD_FAILURE() << "row " << r << ": " << qv::GbkToUtf8(Status(r));
      continue;
    }
    ++saved;
    EXPECT_NE(FileUtf8(session->ChapterFile(r)).find("第" + std::to_string(r + 1) + "章的正文"),
              std::string::npos);
  }
  EXPECT_EQ(saved, kChapters);
  EXPECT_EQ(run.failed, 0);
  EXPECT_TRUE(run.merged);
  EXPECT_EQ(session->StatusLine(), G("整本小说下载完毕"));
  // The time is reported, not judged: the floor is 300 / 30 = 10 s.
  std::printf("300 chapters behind limit_req 30 r/s: %.1f s (%.2f x the floor)\n", seconds,
              seconds / 10.0);
}

}  // namespace
}  // namespace qvtest
