// The book session as every front end uses it: a list fetched into its rows, a run over the
// checked rows with its events, pause and stop, and books of several sites side by side.
#include <atomic>
#include <chrono>
#include <thread>

#include "book_site.h"
#include "session_fixture.h"

namespace qvtest {
namespace {

class BookSessionTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    UseDefaultRule("笔趣阁");
  }
  void MakeBook(BookSite& site, int chapters) {
    site.SetBook(G("天玄记"), G("张三"), Numbered("第%d章 远行", chapters),
                 Numbered("第%d章的正文，风过林梢。<br />灯影摇曳。", chapters));
  }
};

TEST_F(BookSessionTest, AListFetchedAndDownloadedComesOutAsTheMergedBook) {
  BookSite site;
  MakeBook(site, 12);
  const qv::ListResult list = FetchList(site.IndexAddress());
  ASSERT_TRUE(list.ok) << qv::GbkToUtf8(list.reason);
  EXPECT_EQ(list.title, G("天玄记"));
  EXPECT_EQ(list.author, G("张三"));
  EXPECT_EQ(list.rows, 12);
  ASSERT_EQ(session->RowCount(), 12);
  EXPECT_EQ(session->Row(0).title, G("第1章 远行"));
  EXPECT_EQ(Status(0), G("等待下载"));
  EXPECT_EQ(session->StatusLine(), G("小说章节名获取成功，请点击下载章节内容！"));

  const qv::RunResult run = Download();
  EXPECT_TRUE(run.started);
  EXPECT_FALSE(run.stopped);
  EXPECT_EQ(run.saved, 12);
  EXPECT_EQ(run.failed, 0);
  EXPECT_TRUE(run.merged);
  for (int r = 0; r < 12; ++r) {
    EXPECT_EQ(Status(r), G("下载完毕")) << r;
    EXPECT_FALSE(session->Row(r).checked) << r;
    EXPECT_EQ(site.Requests(r + 1), 1) << r;
  }
  EXPECT_EQ(session->StatusLine(), G("整本小说下载完毕"));
  ASSERT_FALSE(recorder->NoticeTexts().empty());
  EXPECT_EQ(recorder->NoticeTexts().back(), G("整本小说下载完毕"));
  const std::string book = FileUtf8(session->BookFile());
  EXPECT_NE(book.find("第12章的正文，风过林梢。"), std::string::npos);
  EXPECT_EQ(session->Progress().saved, 12);
  EXPECT_EQ(session->Activity(), qv::SessionActivity::kIdle);
  // Each row showed its way: waiting, fetching, saved.
  EXPECT_EQ(History(3), Gs({"等待下载", "正在下载", "下载完毕"}));
}

TEST_F(BookSessionTest, NothingCheckedStartsNothingAndSaysSo) {
  AddRow(G("第1章"), "http://127.0.0.1:9/1.html", false);
  EXPECT_FALSE(session->Download());
  EXPECT_EQ(session->StatusLine(), G("没有需要下载的章节"));
  EXPECT_EQ(recorder->NoticeTexts(), Gs({"没有需要下载的章节"}));
  EXPECT_FALSE(fs::exists(qv::FsPath(session->BookFolder())));
}

TEST_F(BookSessionTest, ARunWithAutoMergeAndNoFormatChosenClaimsNoMergeAndFreesTheMergeButton) {
  BookSite site;
  MakeBook(site, 2);
  SetOptions([](qv::SessionOptions& o) {
    o.autoMerge = true;
    o.formats = qv::BookFormats{false, false};
  });
  ASSERT_TRUE(FetchList(site.IndexAddress()).ok);
  const qv::RunResult run = Download();
  EXPECT_EQ(run.saved, 2);
  EXPECT_FALSE(run.merged);
  EXPECT_TRUE(run.autoMergeTakenBack);
  EXPECT_EQ(session->StatusLine(), G("未选择生成TXT或生成EPUB，没有合并小说"));
  ASSERT_FALSE(recorder->Notices().empty());
  EXPECT_EQ(recorder->Notices().back().text, G("未选择生成TXT或生成EPUB，没有合并小说"));
  EXPECT_FALSE(qv::RegularFileExists(session->BookFile()));
}

TEST_F(BookSessionTest, AStopDropsTheChaptersNotTakenOnAndTheNextRunFetchesThem) {
  BookSite site;
  MakeBook(site, 30);
  ASSERT_TRUE(FetchList(site.IndexAddress()).ok);
  SetRule([&] {
    qv::Rule r = rule;
    r.settings.maxConnections = "2";
    return r;
  }());
  std::atomic<bool> stopped{false};
  recorder->onRowTaken = [&](int) {
    if (!stopped.exchange(true)) session->Stop();
  };
  const qv::RunResult first = Download();
  EXPECT_TRUE(first.stopped);
  EXPECT_FALSE(first.merged);
  EXPECT_LE(first.saved, 2);
  int waiting = 0;
  for (int r = 0; r < 30; ++r) waiting += session->Row(r).checked ? 1 : 0;
  EXPECT_EQ(waiting, 30 - first.saved);
  EXPECT_EQ(session->StatusLine(), G("已停止：已下载 ") + qv::Decimal(first.saved) + G(" 个章节，失败 0 个"));
  EXPECT_FALSE(fs::exists(qv::FsPath(session->BookFile())));

  recorder->onRowTaken = {};
  const qv::RunResult second = Download();
  EXPECT_EQ(second.saved, 30 - first.saved);
  EXPECT_TRUE(second.merged);
  for (int n = 1; n <= 30; ++n) EXPECT_EQ(site.Requests(n), 1) << n;
}

TEST_F(BookSessionTest, NothingIsAskedWhilePausedAndTheRunGoesOnWhenResumed) {
  BookSite site;
  MakeBook(site, 10);
  ASSERT_TRUE(FetchList(site.IndexAddress()).ok);
  SetRule([&] {
    qv::Rule r = rule;
    r.settings.maxConnections = "1";
    return r;
  }());
  std::atomic<int> requestsAtPause{-1};
  recorder->onRowStatus = [&](int row, const Text& status) {
    if (row == 2 && status == G("下载完毕") && requestsAtPause.load() < 0) {
      session->Pause();
      requestsAtPause = site.ChapterRequests();
    }
  };
  ASSERT_TRUE(session->Download());
  // Paused: the run holds still however long it waits.
  for (int i = 0; i < 100 && requestsAtPause.load() < 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(requestsAtPause.load(), 3);
  EXPECT_TRUE(session->Paused());
  EXPECT_EQ(session->StatusLine(), G("已暂停：已下载 3 个章节，点击继续下载"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LE(site.ChapterRequests(), requestsAtPause.load() + 1);
  EXPECT_EQ(session->Activity(), qv::SessionActivity::kDownloading);
  session->Resume();
  const qv::RunResult run = session->WaitForRun();
  EXPECT_EQ(run.saved, 10);
  EXPECT_TRUE(run.merged);
}

// One page answering 503 forever while the site serves every other chapter is a broken page, not
// a site refusing the reader: it gets its three tries with the failure back-off and is given up
// with its reason, the rest of the book is saved and the run ends, and the site is not slowed.
TEST_F(BookSessionTest, APageThatAlwaysAnswers503AmongHealthyOnesIsGivenUpAfterThreeTries) {
  BookSite site;
  MakeBook(site, 20);
  site.Set("/book/7.html", {qvtest::SiteAnswer{.body = "busy", .status = 503}});
  ASSERT_TRUE(FetchList(site.IndexAddress()).ok);
  const qv::RunResult run = Download();
  EXPECT_EQ(run.saved, 19);
  EXPECT_EQ(run.failed, 1);
  EXPECT_EQ(run.firstFailedRow, 6);
  EXPECT_EQ(Status(6), G("失败3次：HTTP 503"));
  // One refusal before the site is seen answering the others, then three failed tries.
  EXPECT_LE(site.Requests("/book/7.html"), 4);
  EXPECT_GE(site.Requests("/book/7.html"), 3);
  const qv::PaceView pace = qv::SitePacing::Shared().View(site.IndexAddress());
  EXPECT_EQ(pace.allowed, pace.maxConnections) << "a broken page slowed the site down";
}

}  // namespace
}  // namespace qvtest
