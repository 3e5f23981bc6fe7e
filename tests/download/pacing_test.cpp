// Polite fetching through the download engine: the site's Retry-After, pages that refuse the
// reader, back-off after failed connections, the rule's gap between requests, pause and stop
// during long waits, the request headers; and a whole book from nginx behind its rate limiter.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "book_site.h"
#include "engine_fixture.h"
#include "raw_servers.h"
#include "toc/chapter_list_fetch.h"

namespace qvtest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string ChapterBody(int n) {
  return qv::Utf8ToGbk("&nbsp;&nbsp;第" + std::to_string(n) + "章的正文，风过林梢。<br />灯影摇曳。");
}

class PacingTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ShowDefaultRule("笔趣阁");
    controls.SetChecked(Ctl::TxtCheck, true);
  }

  // A book of n chapters on `site`, its list fetched into the table.
  void FetchBook(BookSite& site, int n) {
    std::vector<std::string> titles, bodies;
    for (int i = 1; i <= n; ++i) {
      titles.push_back(qv::Utf8ToGbk("第" + std::to_string(i) + "章"));
      bodies.push_back(ChapterBody(i));
    }
    site.SetBook(G("天玄记"), G("张三"), titles, bodies);
    FetchList(site.IndexAddress());
  }
  void FetchList(const std::string& address) {
    controls.SetText(Ctl::AddressBox, address);
    qv::ChapterListFetch fetch(table, controls);
    fetch.Start();
    while (fetch.Running()) std::this_thread::sleep_for(2ms);
    ASSERT_GT(table.RowCount(), 0) << qv::GbkToUtf8(controls.GetText(Ctl::StatusLabel));
  }
  bool AllSaved() {
    for (int r = 0; r < table.RowCount(); ++r) {
      if (Status(r) != G("下载完毕")) return false;
    }
    return true;
  }
  bool Waited(int row) {
    const auto history = table.StatusHistory(row);
    return std::any_of(history.begin(), history.end(),
                       [](const Text& s) { return s.starts_with(G("等待重试 ")); });
  }
};

// A 503 with Retry-After: 2 keeps every request to the site back for two seconds (measured by
// the site), the chapter shows its wait counting down, and the book is complete; the progress
// says the site is being paced.
TEST_F(PacingTest, RetryAfterKeepsTheSiteRestingThenEveryChapterIsSaved) {
  BookSite site;
  controls.SetText(Ctl::MaxConnectionsBox, "1");  // one request at a time
  FetchBook(site, 3);
  site.Set("/book/1.html", {SiteAnswer{.body = "busy", .status = 503,
                                       .headers = {{"Retry-After", "2"}}},
                            SiteAnswer{.body = site.ChapterPage(1)}});
  Engine().StartDownload();
  EXPECT_TRUE(AllSaved());
  EXPECT_EQ(qv::TheDownloadState().failedCount->Get(), 0);
  const auto history = table.StatusHistory(0);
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
  EXPECT_EQ(controls.LastProgress().pacedConnections, 1);
  const auto labels = controls.TextHistory(Ctl::StatusLabel);
  const auto saidWhileWaiting = [&](const char* saved) {
    const Text said = qv::Utf8ToGbk(std::string(saved) + "个章节内容已下载，网站限速，已自动放慢：1 个连接");
    return std::find(labels.begin(), labels.end(), said) != labels.end();
  };
  EXPECT_TRUE(saidWhileWaiting("0") || saidWhileWaiting("1") || saidWhileWaiting("2"));
  EXPECT_NE(std::find(labels.begin(), labels.end(), G("3个章节内容已下载，网站限速，已自动放慢：1 个连接")),
            labels.end());
}

// A 200 page that holds a 拦截文字 phrase is a refusal: tried again, never saved as the
// chapter; one that keeps refusing is given up after ten tries with "访问受限".
TEST_F(PacingTest, APageWithABlockPhraseIsTriedAgainNotSaved) {
  BookSite site;
  controls.SetText(Ctl::BlockPhrasesBox, G("访问过于频繁|请稍后再试"));
  FetchBook(site, 3);
  const std::string refusal = G("<html><body>访问过于频繁，请稍后再试<div id=\"content\">广告</div></body></html>");
  site.Set("/book/2.html", {SiteAnswer{.body = refusal}, SiteAnswer{.body = site.ChapterPage(2)}});
  site.Serve("/book/3.html", SiteAnswer{.body = refusal});
  controls.SetChecked(Ctl::MergeCheck, false);
  Engine().StartDownload();

  EXPECT_EQ(Status(1), G("下载完毕"));
  EXPECT_TRUE(Waited(1));
  EXPECT_EQ(site.Requests("/book/2.html"), 2);
  EXPECT_NE(FileUtf8(Engine().ChapterFilePath(1)).find("风过林梢"), std::string::npos);
  EXPECT_EQ(Status(2), G("失败3次：访问受限"));
  EXPECT_EQ(site.Requests("/book/3.html"), 10);
  EXPECT_EQ(table.CheckState(2), qv::kChecked);
  EXPECT_FALSE(qv::RegularFileExists(Engine().ChapterFilePath(2)));
  EXPECT_EQ(qv::TheDownloadState().failedCount->Get(), 1);
}

// A closed port is tried again after 1 and 2 back-off bases, not three times at once.
TEST_F(PacingTest, AClosedPortBacksOffBetweenAttempts) {
  qv::SetBackOffBaseForTesting(200);
  AddRow(G("第1章"), "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/1.html");
  const auto start = Clock::now();
  Engine().StartDownload();
  EXPECT_GE(Clock::now() - start, 600ms);
  EXPECT_EQ(table.StatusHistory(0), std::vector<Text>({G("等待下载"), G("正在下载"), G("等待重试 1秒"),
                                           G("重试下载2"), G("等待重试 1秒"), G("重试下载3"),
                                           G("失败3次：无法连接")}));
}

// The rule's 请求间隔 spaces the starts of requests to the site: in the schedule the pacing
// decided (when requests reach the site on a loaded machine is not what the program decides).
TEST_F(PacingTest, TheRequestGapSpacesRequestStarts) {
  BookSite site;
  controls.SetText(Ctl::RequestGapBox, "200");
  FetchBook(site, 5);
  Engine().StartDownload();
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
  int state = 0;
  Clock::time_point mark;
  Clock::duration pauseTook{}, stopTook{};
  int requestsAtPause = 0;
  OnPump([&] {
    const Clock::time_point now = Clock::now();
    switch (state) {
      case 0:
        if (Status(0).starts_with(G("等待重试 "))) {
          Engine().TogglePause();
          mark = now;
          requestsAtPause = site.TotalRequests();
          state = 1;
        }
        break;
      case 1:
        if (Status(0) == G("等待下载")) {
          pauseTook = now - mark;
          mark = now;
          state = 2;
        }
        break;
      case 2:
        if (now - mark > 300ms) {
          EXPECT_EQ(site.TotalRequests(), requestsAtPause);  // nothing sent while paused
          Engine().TogglePause();  // the site's Retry-After still holds the next try back
          mark = now;
          state = 3;
        }
        break;
      case 3:
        if (now - mark > 200ms) {
          Engine().StopDownload();
          mark = now;
          state = 4;
        }
        break;
    }
  });
  const auto start = Clock::now();
  Engine().StartDownload();
  stopTook = Clock::now() - mark;
  ASSERT_EQ(state, 4);
  // The waits look at the flags every 20 ms (see pacing_test); the whole way from the button to
  // the row, through the task's thread, stays well within a quarter second even under load.
  EXPECT_LT(pauseTook, 250ms);
  EXPECT_LT(stopTook, 1s);
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_EQ(site.Requests("/book/1.html"), 1);
  EXPECT_EQ(Status(0), G("等待下载"));
  EXPECT_EQ(table.CheckState(0), qv::kChecked);
  EXPECT_EQ(qv::TheDownloadState().failedCount->Get(), 0);
}

// Chapters go out with a browser's header lines and the chapter list as their Referer.
TEST_F(PacingTest, RequestsCarryABrowsersHeaders) {
  BookSite site;
  FetchBook(site, 2);
  Engine().StartDownload();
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
  FetchList(nginx.HttpUrl("/book/index.html"));
  ASSERT_EQ(table.RowCount(), kChapters);

  const auto start = Clock::now();
  Engine().StartDownload();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  int saved = 0;
  for (int r = 0; r < kChapters; ++r) {
    if (Status(r) != G("下载完毕")) {
      ADD_FAILURE() << "row " << r << ": " << qv::GbkToUtf8(Status(r));
      continue;
    }
    ++saved;
    EXPECT_NE(FileUtf8(Engine().ChapterFilePath(r)).find("第" + std::to_string(r + 1) + "章的正文"),
              std::string::npos);
  }
  EXPECT_EQ(saved, kChapters);
  EXPECT_EQ(qv::TheDownloadState().failedCount->Get(), 0);
  EXPECT_EQ(controls.GetText(Ctl::StatusLabel), G("整本小说下载完毕"));
  // The time is reported, not judged: the floor is 300 / 30 = 10 s.
  std::printf("300 chapters behind limit_req 30 r/s: %.1f s (%.2f x the floor)\n", seconds,
              seconds / 10.0);
}

}  // namespace
}  // namespace qvtest
