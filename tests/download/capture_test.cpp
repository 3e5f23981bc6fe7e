// Page capture through a browser that loads pages from memory: a book session whose rule
// captures pages, reading them through the page loader the window gives it, with the browser
// on a thread of its own as the window's is.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "session_fixture.h"

namespace qvtest {
namespace {

using Clock = std::chrono::steady_clock;

// A thread that runs the work posted to it in turn, as a window thread runs its queued calls.
class BrowserThread {
 public:
  BrowserThread() : thread_([this] { Loop(); }) {}
  // Runs what was posted, then ends.
  ~BrowserThread() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  BrowserThread(const BrowserThread&) = delete;
  BrowserThread& operator=(const BrowserThread&) = delete;

  void Post(std::function<void()> work) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(work));
    }
    cv_.notify_all();
  }
  // Returns once everything posted before has run: what it did is seen by the caller.
  void Sync() {
    std::promise<void> ran;
    Post([&ran] { ran.set_value(); });
    ran.get_future().wait();
  }

 private:
  void Loop() {
    for (;;) {
      std::function<void()> work;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return done_ || !queue_.empty(); });
        if (queue_.empty()) return;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool done_ = false;
  std::thread thread_;
};

// Loads from a map: each address has the texts of its successive loads (the last repeats);
// std::nullopt is a load that never finishes. Called on the browser thread only; the test reads
// and sets its fields between runs, after BrowserThread::Sync.
class FakeBrowser : public qv::PageBrowser {
 public:
  std::map<Text, std::vector<std::optional<Text>>> pages;
  std::vector<Text> navigations;
  int stops = 0;
  int markupReads = 0;
  std::map<Text, Text> problems;  // the load problem reported for an address
  std::map<Text, Text> markup;    // the markup of an address's page; none: the browser gives none
  // Called after each navigation has begun (and a page that loads at once has loaded).
  std::function<void(const Text& address)> onNavigate;

  void Navigate(const Text& address) override {
    navigations.push_back(address);
    const auto& loads = pages[address];
    const size_t k = loadCount_[address]++;
    current_.clear();
    const std::optional<Text> load =
        loads.empty() ? std::optional<Text>(Text()) : loads[std::min(k, loads.size() - 1)];
    if (load) {
      current_ = *load;
      if (handler_) handler_();
    }
    if (onNavigate) onNavigate(address);
  }
  void StopLoading() override { ++stops; }
  Text PageText() override { return current_; }
  Text PageMarkup() override {
    markupReads++;
    const auto it = navigations.empty() ? markup.end() : markup.find(navigations.back());
    return it == markup.end() ? Text() : it->second;
  }
  Text LoadProblem() override {
    return navigations.empty() ? Text() : problems[navigations.back()];
  }
  void SetLoadFinishedHandler(std::function<void()> handler) override {
    handler_ = std::move(handler);
  }
  void Forget() {
    pages.clear();
    navigations.clear();
    loadCount_.clear();
  }
  int NavigationsTo(const Text& address) {
    return static_cast<int>(std::count(navigations.begin(), navigations.end(), address));
  }

 private:
  std::map<Text, size_t> loadCount_;
  Text current_;
  std::function<void()> handler_;
};

// The page loader the session is given: the browser's, noting when each load was asked for.
class TimedLoader : public qv::PageLoader {
 public:
  explicit TimedLoader(qv::PageLoader& inner) : inner_(inner) {}
  Page Load(const Text& address, bool wantMarkup, std::chrono::milliseconds limit,
            const qv::PaceFlags& flags) override {
    {
      std::lock_guard lock(mu_);
      starts_.push_back(Clock::now());
    }
    return inner_.Load(address, wantMarkup, limit, flags);
  }
  std::vector<Clock::time_point> Starts() {
    std::lock_guard lock(mu_);
    return starts_;
  }

 private:
  qv::PageLoader& inner_;
  std::mutex mu_;
  std::vector<Clock::time_point> starts_;
};

// The markers of the rule 2345小说（仅测试）.
const char* kLeft = "正在玩命为您加载中，请稍后！";
const char* kRight = "上一章";

class CaptureTest : public SessionTest {
 protected:
  void SetUp() override {
    browserLoader = std::make_unique<qv::BrowserPageLoader>(
        browser, [this](std::function<void()> work) { browserThread.Post(std::move(work)); });
    timedLoader = std::make_unique<TimedLoader>(*browserLoader);
    loader = timedLoader.get();
    SessionTest::SetUp();
    qv::Rule r;
    r.name = G("2345小说（仅测试）");
    r.pageCapture = true;
    r.leftMarker = G(kLeft);
    r.rightMarker = G(kRight);
    SetRule(r);
    SetOptions([](qv::SessionOptions& o) { o.autoMerge = false; });
  }
  void TearDown() override {
    SessionTest::TearDown();
    timedLoader.reset();
    browserLoader.reset();
    browserThread.Sync();
  }

  void SetPagePattern(const Text& pattern) {
    qv::Rule r = rule;
    r.settings.pagePattern = pattern;
    SetRule(r);
  }

  // A checked row whose link is `link` on the site "http://novel.test/".
  Text AddLinkRow(const char* title, const Text& link) {
    std::vector<qv::BookRow> rows = session->Rows();
    qv::BookRow row;
    row.number = qv::RowNumberText(static_cast<int>(rows.size()));
    row.title = G(title);
    row.link = link;
    row.address = "http://novel.test/" + link;
    rows.push_back(row);
    session->SetRows(std::move(rows));
    return row.address;
  }
  // A checked row whose page shows `body` (UTF-8) between the markers.
  Text AddCapturedRow(const char* title, std::vector<std::optional<std::string>> bodies) {
    const Text address = AddLinkRow(title, "c" + qv::Decimal(session->RowCount() + 1) + ".html");
    auto& loads = browser.pages[address];
    for (const auto& b : bodies) {
      if (!b) {
        loads.push_back(std::nullopt);
      } else {
        loads.push_back(G("菜单 ") + G(kLeft) + G(b->c_str()) + G(kRight) + G(" 下一章"));
      }
    }
    return address;
  }

  // Downloads the checked rows and waits for the run's end and for the browser's last call.
  qv::RunResult Capture() {
    const qv::RunResult run = Download();
    browserThread.Sync();
    return run;
  }
  // Waits for the run under way to end, and for the browser's last call.
  qv::RunResult Finish() {
    const qv::RunResult run = session->WaitForRun();
    browserThread.Sync();
    return run;
  }

  // The next time `row` shows `status` (UTF-8), on the thread that shows it, `then` runs once.
  std::future<void> OnStatus(int row, const char* status, std::function<void()> then = {}) {
    auto reached = std::make_shared<std::promise<void>>();
    auto fired = std::make_shared<bool>(false);
    recorder->onRowStatus = [=, want = G(status)](int r, const Text& s) {
      if (r != row || s != want || *fired) return;
      *fired = true;
      if (then) then();
      reached->set_value();
    };
    return reached->get_future();
  }
  // At the first navigation from now on, on the browser thread, `then` runs.
  void OnFirstNavigation(std::function<void()> then) {
    browser.onNavigate = [then, fired = false](const Text&) mutable {
      if (!fired) then();
      fired = true;
    };
  }

  FakeBrowser browser;
  BrowserThread browserThread;
  std::unique_ptr<qv::BrowserPageLoader> browserLoader;
  std::unique_ptr<TimedLoader> timedLoader;
};

// A chapter split over pages: the next-page link is looked for in the page's markup (the text
// the page shows has no links), joined to the page's address, and the texts of the pages are
// saved as one chapter. A browser that gives no markup has the link looked for in the text.
TEST_F(CaptureTest, SplitChaptersFollowTheLinksInThePagesMarkup) {
  SetPagePattern(G("<a href=\"([^\"]+)\">下一页</a>"));
  const Text text1 = G(kLeft) + G("<p>第一页的正文，足够长了吧</p>") + G(kRight);
  const Text text2 = G(kLeft) + G("<p>第二页的正文，足够长了吧</p>") + G(kRight);
  const char* want = "一\r\n  第一页的正文，足够长了吧\r\n  第二页的正文，足够长了吧\r\n";
  AddLinkRow("一", "book/1.html");
  browser.pages["http://novel.test/book/1.html"] = {text1};
  browser.markup["http://novel.test/book/1.html"] =
      G("<body>") + text1 + G("<a href=\"1_2.html\">下一页</a></body>");
  browser.pages["http://novel.test/book/1_2.html"] = {text2};
  browser.markup["http://novel.test/book/1_2.html"] = G("<body>") + text2 + G("</body>");
  // Text only: the link shows in the text.
  AddLinkRow("一", "book/2.html");
  browser.pages["http://novel.test/book/2.html"] = {text1 + G("<a href=\"/book/2_2.html\">下一页</a>")};
  browser.pages["http://novel.test/book/2_2.html"] = {text2};
  const qv::RunResult run = Capture();

  EXPECT_EQ(run.saved, 2);
  EXPECT_EQ(History(0), Gs({"等待下载", "正在下载", "正在下载 第2页", "下载完毕"}));
  EXPECT_EQ(FileUtf8(G("天玄记/1.txt")), want);
  EXPECT_EQ(History(1).back(), G("下载完毕"));
  EXPECT_EQ(FileUtf8(G("天玄记/2.txt")), want);
  EXPECT_EQ(browser.navigations,
            (std::vector<Text>{"http://novel.test/book/1.html", "http://novel.test/book/1_2.html",
                               "http://novel.test/book/2.html", "http://novel.test/book/2_2.html"}));
}

// A second page that fails fails the chapter with that page named; the first page's text is
// not saved as the chapter. Without the setting the markup is not even read.
TEST_F(CaptureTest, ASplitChapterWhoseSecondPageFailsIsGivenUp) {
  SetPagePattern(G("<a href=\"([^\"]+)\">下一页</a>"));
  const Text text1 = G(kLeft) + G("<p>第一页的正文，足够长了吧</p>") + G(kRight);
  AddLinkRow("一", "1.html");
  browser.pages["http://novel.test/1.html"] = {text1};
  browser.markup["http://novel.test/1.html"] = text1 + G("<a href=\"1_2.html\">下一页</a>");
  browser.problems["http://novel.test/1_2.html"] = "HTTP 503";
  Capture();
  EXPECT_EQ(History(0).back(), G("失败3次：第2页 HTTP 503"));
  EXPECT_EQ(browser.NavigationsTo("http://novel.test/1_2.html"), 5);
  EXPECT_TRUE(session->Row(0).checked);
  EXPECT_FALSE(qv::RegularFileExists(G("天玄记/1.txt")));

  SetPagePattern("");
  browser.Forget();
  browser.markupReads = 0;
  browser.pages["http://novel.test/1.html"] = {text1};
  Capture();
  EXPECT_EQ(History(0).back(), G("下载完毕"));
  EXPECT_EQ(browser.navigations, std::vector<Text>{"http://novel.test/1.html"});
  EXPECT_EQ(browser.markupReads, 0);
}

TEST_F(CaptureTest, AcceptsTwentyBytesBesidesSpacesAndRefusesNineteen) {
  // 19 bytes once spaces (ASCII and full-width) are removed; tabs and line ends count.
  const Text shortRow = AddCapturedRow("短", {"  一二三四五六七八九 　 x  　"});
  AddCapturedRow("长", {"  一二三四五六七八九 　 xy  　"});
  AddCapturedRow("行", {"一二三四五六七八九\r\n"});
  const qv::RunResult run = Capture();

  EXPECT_EQ(History(0), Gs({"等待下载", "正在下载", "重试下载2", "重试下载3", "重试下载4",
                            "重试下载5", "失败3次：未找到正文"}));
  EXPECT_TRUE(session->Row(0).checked);
  EXPECT_FALSE(session->Row(0).highlighted);
  EXPECT_EQ(browser.navigations.size(), 5u + 1u + 1u);
  EXPECT_EQ(browser.NavigationsTo(shortRow), 5);
  EXPECT_FALSE(qv::RegularFileExists(G("天玄记/1.txt")));

  EXPECT_EQ(History(1), Gs({"等待下载", "正在下载", "下载完毕"}));
  EXPECT_EQ(FileUtf8(G("天玄记/2.txt")), "长\r\n  一二三四五六七八九 　 xy  　");
  EXPECT_EQ(History(2).back(), G("下载完毕"));
  EXPECT_EQ(run.failed, 1);
  EXPECT_EQ(run.firstFailedRow, 0);
  // The run's bar reached its end; the book's bar keeps the saved and the given-up row apart.
  const auto progress = recorder->ProgressHistory();
  EXPECT_NE(std::find(progress.begin(), progress.end(),
                      qv::BookProgress{.saved = 2, .failed = 1, .total = 3, .runDone = 3, .runTotal = 3}),
            progress.end());
  EXPECT_EQ(session->Progress(), (qv::BookProgress{.saved = 2, .failed = 1, .total = 3}));
  EXPECT_EQ(session->StatusLine(), G("有1个章节的内容下载失败，请点击继续下载，或直接手动合并小说"));
}

TEST_F(CaptureTest, ASuccessAtTheFifthAttemptIsSavedAndNotAFailure) {
  SetOptions([](qv::SessionOptions& o) { o.autoMerge = true; });
  const Text row =
      AddCapturedRow("第五次", {"", "短", "", "短短", "<p>第五次才等到的正文，足够长了</p>"});
  const qv::RunResult run = Capture();
  EXPECT_EQ(History(0), Gs({"等待下载", "正在下载", "重试下载2", "重试下载3", "重试下载4",
                            "重试下载5", "下载完毕"}));
  EXPECT_EQ(browser.NavigationsTo(row), 5);
  EXPECT_EQ(FileUtf8(G("天玄记/1.txt")), "第五次\r\n  第五次才等到的正文，足够长了\r\n");
  EXPECT_EQ(run.failed, 0);
  EXPECT_TRUE(run.merged);
  EXPECT_EQ(session->StatusLine(), G("整本小说下载完毕"));
  EXPECT_EQ(FileUtf8(G("天玄记(张三).txt")), "第五次\r\n  第五次才等到的正文，足够长了\r\n");
}

TEST_F(CaptureTest, UndecodedUtf8PagesAreConvertedAndCp936PagesLeftAlone) {
  const std::string body = "中文正文一二三四五六七八九十";
  struct Case {
    const char* name;
    std::string pageText;  // as the browser hands it over
    bool read;
  };
  const Case cases[] = {
      {"charset=utf-8 in UTF-8 bytes",
       "x charset=utf-8 " + std::string(kLeft) + body + kRight, true},
      {"CHARSET=UTF-8 in capitals, right after a UTF-8 character",
       std::string("中CHARSET=UTF-8 ") + kLeft + body + kRight, true},
      {"charset=\"utf-8 quoted", "charset=\"UTF-8\" " + std::string(kLeft) + body + kRight, true},
      {"declared UTF-8 but already CP936",
       G("charset=utf-8 ") + G(kLeft) + G(body.c_str()) + G(kRight), true},
      {"CP936 without a declaration", G(kLeft) + G(body.c_str()) + G(kRight), true},
      // UTF-8 bytes without the declaration stay as they are: the markers are not found.
      {"UTF-8 without a declaration", std::string(kLeft) + body + kRight, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session->SetRows({});
    AddLinkRow("章", "p.html");
    browser.pages["http://novel.test/p.html"] = {c.pageText};
    Capture();
    if (c.read) {
      EXPECT_EQ(Status(0), G("下载完毕"));
      EXPECT_EQ(FileUtf8(G("天玄记/1.txt")), "章\r\n" + body);
    } else {
      EXPECT_EQ(Status(0), G("失败3次：未找到正文"));
    }
  }
}

// A stop while a row is under way gives that row up at once: no further load is begun for it,
// and no further row.
TEST_F(CaptureTest, StopDuringARowEndsTheLoopAfterThatRow) {
  struct Case {
    const char* name;
    bool hangs;  // the first load never finishes: the stop comes while it loads
    std::vector<Text> history;
  };
  const Case cases[] = {
      {"stopped between two tries", false, Gs({"等待下载", "正在下载", "重试下载2", "失败3次：已停止"})},
      {"stopped while the page loads", true, Gs({"等待下载", "正在下载", "失败3次：已停止"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session->SetRows({});
    browser.Forget();
    browser.onNavigate = {};
    recorder->onRowStatus = {};
    const size_t noticesBefore = recorder->Notices().size();
    std::optional<std::string> firstLoad;
    if (!c.hangs) firstLoad = "";
    const Text first = AddCapturedRow("一", {firstLoad, "<p>第一章的正文，足够长了吧</p>"});
    const Text second = AddCapturedRow("二", {"<p>第二章的正文，足够长了吧</p>"});
    if (c.hangs) {
      OnFirstNavigation([&] { session->Stop(); });
    } else {
      OnStatus(0, "重试下载2", [&] { session->Stop(); });
    }
    const qv::RunResult run = Capture();
    EXPECT_TRUE(run.stopped);
    EXPECT_EQ(browser.NavigationsTo(first), 1);
    EXPECT_EQ(History(0), c.history);
    EXPECT_TRUE(session->Row(0).checked);
    // The next row was not begun, and nothing is announced for a stopped run.
    EXPECT_EQ(browser.NavigationsTo(second), 0);
    EXPECT_EQ(History(1), Gs({"等待下载"}));
    EXPECT_EQ(recorder->Notices().size(), noticesBefore);
    EXPECT_EQ(session->Activity(), qv::SessionActivity::kIdle);
    EXPECT_TRUE(session->RowsEditable());
  }
}

TEST_F(CaptureTest, AStopWhileAPageHangsGivesTheRowUpAndTheNextRunFetchesBoth) {
  const Text first = AddCapturedRow("一", {std::nullopt});
  const Text second = AddCapturedRow("二", {"第二章的正文，足够长了吧"});
  OnFirstNavigation([&] { session->Stop(); });
  const qv::RunResult run = Capture();
  EXPECT_TRUE(run.stopped);
  // The row under way ends (its page never came: given up, still checked); no next row.
  EXPECT_EQ(History(0), Gs({"等待下载", "正在下载", "失败3次：已停止"}));
  EXPECT_TRUE(session->Row(0).checked);
  EXPECT_EQ(browser.NavigationsTo(first), 1);
  EXPECT_EQ(browser.NavigationsTo(second), 0);
  EXPECT_EQ(History(1), Gs({"等待下载"}));
  EXPECT_TRUE(recorder->Notices().empty());
  EXPECT_EQ(session->Activity(), qv::SessionActivity::kIdle);

  // The next run fetches both, the given-up row with its page's new text.
  browser.onNavigate = {};
  browser.pages[first] = {G("菜单 ") + G(kLeft) + G("第一章的正文，这次加载完了") + G(kRight)};
  const qv::RunResult again = Capture();
  EXPECT_EQ(again.saved, 2);
  EXPECT_EQ(FileUtf8(session->ChapterFile(0)), "一\r\n第一章的正文，这次加载完了");
  EXPECT_EQ(FileUtf8(session->ChapterFile(1)), "二\r\n第二章的正文，足够长了吧");
}

TEST_F(CaptureTest, PauseTakesEffectBeforeTheNextRowAndStopEndsAPause) {
  AddCapturedRow("一", {"<p>第一章的正文，足够长了吧</p>"});
  const Text second = AddCapturedRow("二", {"<p>第二章的正文，足够长了吧</p>"});
  const Text third = AddCapturedRow("三", {"<p>第三章的正文，足够长了吧</p>"});
  // Paused during the first row: that row finishes, and no row begins while paused.
  OnFirstNavigation([&] { session->Pause(); });
  std::future<void> firstSaved = OnStatus(0, "下载完毕");
  ASSERT_TRUE(session->Download());
  firstSaved.wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  browserThread.Sync();
  EXPECT_EQ(browser.navigations.size(), 1u);
  EXPECT_TRUE(session->Paused());
  EXPECT_EQ(Status(1), G("等待下载"));
  session->Resume();
  const qv::RunResult run = Finish();
  EXPECT_FALSE(run.stopped);
  EXPECT_EQ(run.saved, 3);
  using A = qv::SessionActivity;
  EXPECT_EQ(recorder->Activities(),
            (std::vector<std::pair<A, bool>>{{A::kDownloading, false}, {A::kDownloading, true},
                                             {A::kDownloading, false}, {A::kIdle, false}}));
  EXPECT_EQ(History(0), Gs({"等待下载", "正在下载", "下载完毕"}));
  EXPECT_EQ(Status(1), G("下载完毕"));
  EXPECT_EQ(Status(2), G("下载完毕"));
  EXPECT_EQ(browser.NavigationsTo(second), 1);
  EXPECT_EQ(browser.NavigationsTo(third), 1);
  ASSERT_EQ(recorder->Notices().size(), 1u);

  // Stop while paused: the pause ends, no further row.
  for (int r = 0; r < 3; ++r) SetChecked(r, true);
  browser.navigations.clear();
  OnFirstNavigation([&] { session->Pause(); });
  std::future<void> savedAgain = OnStatus(0, "下载完毕");
  ASSERT_TRUE(session->Download());
  savedAgain.wait();
  EXPECT_TRUE(session->Paused());
  session->Stop();
  const qv::RunResult stopped = Finish();
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(stopped.saved, 1);
  EXPECT_EQ(browser.navigations.size(), 1u);
  EXPECT_FALSE(session->Paused());
  EXPECT_EQ(recorder->Activities().back(), std::make_pair(A::kIdle, false));
  EXPECT_TRUE(session->Row(1).checked);
  EXPECT_EQ(recorder->Notices().size(), 1u);  // from the first run only
}

TEST_F(CaptureTest, WithoutACheckedRowNothingChanges) {
  AddCapturedRow("一", {"<p>第一章的正文，足够长了吧</p>"});
  AddCapturedRow("二", {"<p>第二章的正文，足够长了吧</p>"});
  SetChecked(0, false);
  SetChecked(1, false);
  session->SetHighlighted({1});
  const std::vector<qv::BookRow> before = session->Rows();
  EXPECT_FALSE(session->Download());
  browserThread.Sync();
  EXPECT_EQ(session->Rows(), before);
  EXPECT_TRUE(browser.navigations.empty());
  EXPECT_EQ(session->StatusLine(), G("没有需要下载的章节"));
}

// A page the browser reports as failed is no chapter, though its text would pass the threshold.
TEST_F(CaptureTest, APageThatFailedToLoadIsGivenUpWithTheBrowsersReason) {
  const Text gone = AddCapturedRow("缺", {"<p>第一章的正文，足够长了吧</p>"});
  const Text broken = AddCapturedRow("断", {"<p>第二章的正文，足够长了吧</p>"});
  browser.problems[gone] = "HTTP 404";
  browser.problems[broken] = G("页面加载失败");
  const qv::RunResult run = Capture();
  EXPECT_EQ(Status(0), G("失败3次：HTTP 404"));
  EXPECT_EQ(Status(1), G("失败3次：页面加载失败"));
  for (int row : {0, 1}) {
    EXPECT_TRUE(session->Row(row).checked);
    EXPECT_FALSE(qv::RegularFileExists(G("天玄记/") + qv::Decimal(row + 1) + ".txt"));
  }
  EXPECT_EQ(run.failed, 2);
}

TEST_F(CaptureTest, APageThatNeverFinishesIsAShortAttemptAfterTheBoundedWait) {
  // Long enough for a page that loads at once to come over from the browser's thread.
  SetOptions([](qv::SessionOptions& o) { o.pageWaitLimit = std::chrono::milliseconds(250); });
  AddCapturedRow("慢", {std::nullopt, "<p>第二次就加载完了的正文</p>"});
  AddCapturedRow("死", {std::nullopt});
  const qv::RunResult run = Capture();
  EXPECT_EQ(History(0), Gs({"等待下载", "正在下载", "重试下载2", "下载完毕"}));
  EXPECT_EQ(History(1).back(), G("失败3次：页面加载超时"));
  // Each load that ran out of time was stopped.
  EXPECT_EQ(browser.stops, 1 + 5);
  EXPECT_EQ(run.failed, 1);

  // A stop while a page hangs ends the wait at once and gives the row up.
  SetOptions([](qv::SessionOptions& o) { o.pageWaitLimit = std::chrono::hours(1); });
  SetChecked(1, true);
  browser.navigations.clear();
  OnFirstNavigation([&] { session->Stop(); });
  Capture();
  EXPECT_EQ(browser.navigations.size(), 1u);
  EXPECT_EQ(Status(1), G("失败3次：已停止"));
  EXPECT_TRUE(session->Row(1).checked);
}

// The rule's 请求间隔 keeps page loads apart: between the tries of a row and between rows.
TEST_F(CaptureTest, TheRulesGapKeepsPageLoadsApart) {
  qv::Rule r = rule;
  r.settings.requestGap = "150";
  SetRule(r);
  AddCapturedRow("一", {"", "<p>第一章的正文，足够长了吧</p>"});
  AddCapturedRow("二", {"<p>第二章的正文，足够长了吧</p>"});
  EXPECT_EQ(Capture().saved, 2);
  const std::vector<Clock::time_point> starts = timedLoader->Starts();
  ASSERT_EQ(starts.size(), 3u);
  // At least the gap apart (less a margin for the moment between the gap's end and the load).
  for (size_t k = 1; k < starts.size(); ++k) {
    EXPECT_GE(starts[k] - starts[k - 1], std::chrono::milliseconds(120)) << k;
  }
}

}  // namespace
}  // namespace qvtest
