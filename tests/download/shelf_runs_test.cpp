// The bookshelf's runs headless against the test site: every book fetched and downloaded goes on
// the shelf, 检查更新 counts the new chapters of a grown list without fetching a chapter, an
// update fetches exactly the new and missing chapters, merging only when none failed, and the
// books of an update run side by side, those of one site within that site's limits, until a stop
// ends them all.
#include "download/shelf_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "book_site.h"
#include "download/download_state.h"
#include "library/shelf.h"
#include "session_fixture.h"
#include "text/encoding.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Takes a std::string rather than a literal, so titles built up at run time such as "第" + n + "章"
// can be converted straight to the GBK text the engine stores and compares.
Text G(const std::string& utf8) { return Utf8ToGbk(utf8); }

// Binary mode keeps the file's bytes as written, so two reads of a merged book compare equal only
// if its GBK bytes and line endings are unchanged.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What an update told, by book.
class UpdateLog {
 public:
  // Each callback captures this, so the log must outlive the update it is handed to. Each callback
  // also takes mu_, so the log can be filled from whichever threads the update reports on.
  ShelfUpdateEvents Events() {
    ShelfUpdateEvents e;
    e.started = [this](size_t i, const ShelfBook&) {
      std::lock_guard lock(mu_);
      started_.push_back(i);
    };
    e.progress = [this](size_t i, const BookProgress& p) {
      std::lock_guard lock(mu_);
      // Keeps the largest runTotal any report carried, so the order in which reports arrive does
      // not matter. A book's first report starts from the 0 that operator[] inserts.
      runTotal_[i] = std::max(runTotal_[i], p.runTotal);
    };
    e.chapterFinished = [this](size_t i, int, const BookRow&) {
      std::lock_guard lock(mu_);
      // Counts the finished chapters per book; the row index and the row itself are not looked at.
      ++chapters_[i];
    };
    e.finished = [this](size_t i, const ShelfResult& r) {
      std::lock_guard lock(mu_);
      // A later result for the same book index replaces the earlier one, so Finished().size()
      // counts books, not reports.
      finished_[i] = r;
    };
    return e;
  }
  // Sorted because books running side by side start in no fixed order; tests compare against
  // ascending lists such as {0, 1, 2}.
  std::vector<size_t> Started() {
    std::lock_guard lock(mu_);
    std::vector<size_t> s = started_;
    std::sort(s.begin(), s.end());
    return s;
  }
  std::map<size_t, ShelfResult> Finished() {
    std::lock_guard lock(mu_);
    return finished_;
  }
  // operator[] inserts 0 for a book that never reported, so such a book reads 0. Because this
  // changes the map, it is done under the lock.
  int RunTotal(size_t i) {
    std::lock_guard lock(mu_);
    return runTotal_[i];
  }
  int Chapters(size_t i) {
    std::lock_guard lock(mu_);
    return chapters_[i];
  }

 private:
  std::mutex mu_;
  std::vector<size_t> started_;
  std::map<size_t, ShelfResult> finished_;
  std::map<size_t, int> runTotal_;
  std::map<size_t, int> chapters_;
};

// Unlike SessionTest, it leaves the current directory alone. The shelf file and the save folder 书库
// both sit in one temporary root_, which TearDown removes.
class ShelfRunsTest : public ::testing::Test {
 protected:
  // The size of the site's book at the start of each test. Grow adds chapters after it.
  static constexpr int kChapters = 6;

  void SetUp() override {
    char pattern[] = "/tmp/qv_shelf_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // books_ is kept as GBK Text like every engine path; FsPath turns it into a path for
    // filesystem calls.
    books_ = G(root_.string() + "/书库");
    fs::create_directories(FsPath(books_));
    shelfPath_ = root_ / ShelfFileName();
    CreateProcessObjects();
    // Clears pacing left over from earlier tests, so each test starts with a site that is not
    // slowed.
    SitePacing::Shared().ResetForTesting();
    std::vector<std::string> titles, bodies;
    for (int n = 1; n <= kChapters; ++n) {
      titles.push_back(TitleOf(n));
      bodies.push_back(BodyOf(n));
    }
    site.SetBook(G("天玄记"), G("张三"), titles, bodies);
    // A copy of the default 笔趣阁 rule, renamed and pointed at this test site. Shelf entries record
    // the name, so tests expect 测试书站 in book.rule and r.rule. The assertion stops the test early
    // if the default rule has no list pattern to read the index with.
    rule_ = qvtest::DefaultRule("笔趣阁");
    rule_.name = G("测试书站");
    rule_.site = site.Base();
    ASSERT_FALSE(rule_.listPattern.empty());
  }
  void TearDown() override {
    ExitCleanup();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Chapter n's title and body in GBK. Tests search the merged book for the plain "第n章的正文" that
  // follows the leading &nbsp; markup.
  static std::string TitleOf(int n) { return G("第" + std::to_string(n) + "章 远行"); }
  static std::string BodyOf(int n) {
    return G("&nbsp;&nbsp;第" + std::to_string(n) + "章的正文。<br />灯影摇曳。");
  }
  // Appends chapters from..to inclusive; for example, Grow(7, 11) makes the list 11 chapters long.
  void Grow(int from, int to) {
    for (int n = from; n <= to; ++n) site.AddChapter(TitleOf(n), BodyOf(n));
  }

  // The test rule for every address of 127.0.0.1 (any port).
  RuleLookup Rules() {
    return [this](const Text& address) -> std::optional<Rule> {
      if (!address.starts_with("http://127.0.0.1:")) return std::nullopt;
      return rule_;
    };
  }

  // A session of the site's book in the save folder, noting it on the shelf, as the window's.
  void SetUpSession(BookSession& session) {
    // Only saveFolder and shelf are set; every other option keeps its default, so the book is
    // saved under books_ and entered on shelfPath_.
    session.SetRule(rule_);
    session.SetAddress(site.IndexAddress());
    SessionOptions options;
    options.saveFolder = books_;
    options.shelf = shelfPath_;
    session.SetOptions(options);
  }

  // The whole book fetched and downloaded into the save folder, as the window does it.
  void DownloadBook() {
    // A fresh session each call. Requiring merged means the book file and its shelf entry exist
    // afterward, which the later tests build on.
    BookSession session;
    SetUpSession(session);
    ASSERT_TRUE(session.FetchList());
    ASSERT_TRUE(session.WaitForList().ok);
    ASSERT_TRUE(session.Download());
    ASSERT_TRUE(session.WaitForRun().merged);
  }

  // atOnce goes to options.books. In the stop test, a value of 2 leaves the third book unstarted.
  // Results come back in the order of books, as the tests index them.
  std::vector<ShelfResult> Update(std::vector<ShelfBook> books, int atOnce = 8,
                                  ShelfUpdateEvents events = {}) {
    ShelfUpdateOptions options;
    options.books = atOnce;
    options.rules = Rules();
    options.shelf = shelfPath_;
    ShelfUpdate update(std::move(books), std::move(options), std::move(events));
    update.Start();
    return update.Wait();
  }
  // front() relies on Wait returning one result per book given.
  ShelfResult Update(const ShelfBook& book) { return Update(std::vector<ShelfBook>{book}).front(); }

  // Reads the shelf file afresh each time. A wrong count records a failure, but an empty book is
  // still returned, so the test goes on.
  ShelfBook OnlyBook() {
    const std::vector<ShelfBook> books = Shelf(shelfPath_).Books();
    EXPECT_EQ(books.size(), 1u);
    return books.empty() ? ShelfBook{} : books[0];
  }

  // A shelf book of the site's book that was never downloaded.
  ShelfBook NewBook(qvtest::BookSite& s, const std::string& title) {
    ShelfBook b;
    b.title = G(title);
    b.author = G("张三");
    b.rule = rule_.name;
    b.address = s.IndexAddress();
    b.folder = books_ + "/" + G(title);
    return b;
  }

  // The chapter folder and the merged file: title alone for the folder, and "title(author).txt"
  // for the file beside it.
  Text BookFolder() const { return books_ + G("/天玄记"); }
  fs::path BookFile() const { return FsPath(books_ + G("/天玄记(张三).txt")); }

  qvtest::BookSite site;
  fs::path root_;
  Text books_;
  fs::path shelfPath_;
  Rule rule_;
};

TEST_F(ShelfRunsTest, ADownloadedBookGoesOnTheShelfAndACheckCountsItsNewChapters) {
  DownloadBook();
  ShelfBook book = OnlyBook();
  EXPECT_EQ(book.title, G("天玄记"));
  EXPECT_EQ(book.author, G("张三"));
  EXPECT_EQ(book.rule, G("测试书站"));
  EXPECT_EQ(book.address, site.IndexAddress());
  EXPECT_EQ(book.folder, BookFolder());
  EXPECT_EQ(book.saved, kChapters);
  EXPECT_EQ(book.total, kChapters);
  EXPECT_EQ(book.fresh, 0);

  // Grow(7, 11) gives 11 chapters with 6 saved, hence fresh 5 and the line "共 11 章，已下载 6 章，新增 5
  // 章".
  Grow(kChapters + 1, kChapters + 5);
  const int chapterRequests = site.ChapterRequests();
  // Taken before the check, so lastChecked must be at least this if the check stamped the shelf.
  const int64_t before = NowSeconds();
  const ShelfResult r = CheckShelfBook(book, Rules(), shelfPath_);
  EXPECT_EQ(r.outcome, ShelfOutcome::kChecked) << GbkToUtf8(r.reason);
  EXPECT_EQ(r.total, kChapters + 5);
  EXPECT_EQ(r.saved, kChapters);
  EXPECT_EQ(r.fresh, 5);
  EXPECT_EQ(GbkToUtf8(DescribeShelfResult(r)), "共 11 章，已下载 6 章，新增 5 章");
  EXPECT_EQ(site.ChapterRequests(), chapterRequests) << "a check downloads nothing";

  book = OnlyBook();
  EXPECT_EQ(book.total, kChapters + 5);
  EXPECT_EQ(book.saved, kChapters);
  EXPECT_EQ(book.fresh, 5);
  // Missing here equals total minus saved: 11 − 6.
  EXPECT_EQ(book.Missing(), 5);
  EXPECT_GE(book.lastChecked, before);

  // A check cancelled before it began asks the site nothing.
  const std::atomic<bool> cancelled{true};
  // Only the index page's count is compared, since a cancelled check must not even fetch the list.
  const int lists = site.Requests("/book/index.html");
  EXPECT_EQ(CheckShelfBook(book, Rules(), shelfPath_, &cancelled).outcome, ShelfOutcome::kStopped);
  EXPECT_EQ(site.Requests("/book/index.html"), lists);
}

TEST_F(ShelfRunsTest, AnUpdateFetchesOnlyTheNewAndMissingChaptersAndMergesTheBook) {
  DownloadBook();
  Grow(kChapters + 1, kChapters + 3);
  // A chapter file deleted by hand is missing too.
  ASSERT_TRUE(fs::remove(FsPath(BookFolder() + "/2.txt")));
  // Per-chapter request counts before the update; the loop below checks that only chapters 2, 7, 8
  // and 9 are each asked once more, which is why downloaded is 4.
  std::vector<int> before;
  for (int n = 1; n <= kChapters + 3; ++n) before.push_back(site.Requests(n));

  const ShelfResult r = Update(OnlyBook());
  EXPECT_EQ(r.outcome, ShelfOutcome::kSaved) << GbkToUtf8(DescribeShelfResult(r));
  EXPECT_EQ(r.downloaded, 4);
  EXPECT_EQ(r.saved, kChapters + 3);
  EXPECT_EQ(r.total, kChapters + 3);
  EXPECT_EQ(r.folder, BookFolder());
  EXPECT_EQ(r.rule, G("测试书站"));
  EXPECT_TRUE(r.unsaved.empty());
  for (int n = 1; n <= kChapters + 3; ++n) {
    const bool wanted = n == 2 || n > kChapters;
    EXPECT_EQ(site.Requests(n) - before[static_cast<size_t>(n - 1)], wanted ? 1 : 0) << "chapter " << n;
  }
  // The merged book holds every chapter once, in order.
  const std::string book = GbkToUtf8(Slurp(BookFile()));
  // Each search starts where the previous chapter was found, so a chapter written before its
  // predecessor is not found and fails the order check.
  size_t at = 0;
  for (int n = 1; n <= kChapters + 3; ++n) {
    const size_t found = book.find("第" + std::to_string(n) + "章的正文", at);
    ASSERT_NE(found, std::string::npos) << "chapter " << n;
    at = found;
  }
  const ShelfBook after = OnlyBook();
  EXPECT_EQ(after.saved, kChapters + 3);
  EXPECT_EQ(after.total, kChapters + 3);
  EXPECT_EQ(after.fresh, 0);

  // Nothing new: the list is fetched, no chapter is.
  const int chapters = site.ChapterRequests();
  const ShelfResult again = Update(OnlyBook());
  EXPECT_EQ(again.outcome, ShelfOutcome::kUpToDate);
  EXPECT_EQ(site.ChapterRequests(), chapters);
}

TEST_F(ShelfRunsTest, AFailedChapterIsNoSuccessAndTheBookIsNotMerged) {
  DownloadBook();
  const std::string merged = Slurp(BookFile());
  Grow(kChapters + 1, kChapters + 2);
  // Chapter 8 serves an empty page. It is given up at row 7 (rows count from 0), while chapter 7
  // is saved: downloaded 1, failed 1.
  site.SetEmpty(kChapters + 2);
  const ShelfResult r = Update(OnlyBook());
  EXPECT_EQ(r.outcome, ShelfOutcome::kSomeFailed);
  EXPECT_EQ(r.downloaded, 1);
  EXPECT_EQ(r.failed, 1);
  ASSERT_EQ(r.unsaved.size(), 1u);
  EXPECT_EQ(r.unsaved[0].row, kChapters + 1);
  EXPECT_EQ(r.unsaved[0].title, TitleOf(kChapters + 2));
  EXPECT_TRUE(r.unsaved[0].state.IsGivenUp());
  // The book file is byte for byte as before the update, so the merge was not attempted.
  EXPECT_EQ(Slurp(BookFile()), merged) << "no merge of a book that lacks a chapter";
  const ShelfBook book = OnlyBook();
  EXPECT_EQ(book.saved, kChapters + 1);
  EXPECT_EQ(book.total, kChapters + 2);
  EXPECT_EQ(book.Missing(), 1);
}

TEST_F(ShelfRunsTest, AnUpdateWhoseMergeFailsIsNoSuccess) {
  DownloadBook();
  Grow(kChapters + 1, kChapters + 1);
  // The book file's place is taken by a folder: every chapter is saved, the book cannot be.
  ASSERT_TRUE(fs::remove(BookFile()));
  // A directory at the book file's path. Both chapter counts come out clean, and only the merge
  // reason marks the run kSomeFailed.
  fs::create_directory(BookFile());
  const ShelfResult r = Update(OnlyBook());
  EXPECT_EQ(r.outcome, ShelfOutcome::kSomeFailed) << "a failed merge reported as a success";
  EXPECT_EQ(r.downloaded, 1);
  EXPECT_EQ(r.failed, 0);
  EXPECT_EQ(r.reason, G("合并失败,请手动重新合并!"));
}

// The shelf's folder for an address is only a head start: when the page's title now names
// another folder, the rows are matched against that folder, not the one the shelf remembered.
TEST_F(ShelfRunsTest, AFetchMatchesTheFolderOfTheTitleNotTheOneTheShelfRemembers) {
  DownloadBook();
  struct Fetched {
    std::vector<bool> checked;
    ListResult list;
  };
  // Each fetch uses a new session, so all it knows of the book is what the folder and shelf hold.
  // It returns empty when FetchList refuses to start.
  const auto fetchRows = [this] {
    BookSession session;
    SetUpSession(session);
    Fetched f;
    if (!session.FetchList()) return f;
    f.list = session.WaitForList();
    for (const BookRow& r : session.Rows()) f.checked.push_back(r.checked);
    return f;
  };
  // The folder holds every chapter, so no row is checked and hadState is true.
  const Fetched same = fetchRows();
  EXPECT_EQ(same.checked, std::vector<bool>(kChapters, false));
  EXPECT_TRUE(same.list.hadState);
  std::vector<std::string> titles, bodies;
  for (int n = 1; n <= kChapters; ++n) {
    titles.push_back(TitleOf(n));
    bodies.push_back(BodyOf(n));
  }
  site.SetBook(G("天玄记新版"), G("张三"), titles, bodies);  // the site renamed the book
  // The new title names a folder that does not exist, so every row is checked and nothing counts
  // as saved, even though the shelf's folder for this address is full.
  const Fetched renamed = fetchRows();
  EXPECT_EQ(renamed.checked, std::vector<bool>(kChapters, true));
  EXPECT_FALSE(renamed.list.hadState);
  EXPECT_EQ(renamed.list.summary.saved, 0);
}

TEST_F(ShelfRunsTest, ABookThatCannotBeFetchedSaysWhy) {
  DownloadBook();
  const ShelfBook book = OnlyBook();
  struct Case {
    const char* what;
    ShelfBook book;
    ShelfOutcome outcome;
    const char* reason;  // part of the reason (UTF-8)
  };
  // gone keeps the test site's host, so a rule is found and the list fetch itself fails with 404.
  // foreign's host gets no rule at all.
  ShelfBook gone = book;
  gone.address = site.Address("/gone/index.html");
  ShelfBook foreign = book;
  foreign.address = "http://localhost:1/book/index.html";
  const std::vector<Case> cases = {
      {"list answers 404", gone, ShelfOutcome::kListFailed, "HTTP 404"},
      {"no rule for the site", foreign, ShelfOutcome::kNoRule, "没有此网站的下载规则"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ShelfResult r = CheckShelfBook(c.book, Rules(), shelfPath_);
    EXPECT_EQ(r.outcome, c.outcome);
    // Only a substring of the reason is required, so extra wording around it does not break the
    // case.
    EXPECT_NE(GbkToUtf8(r.reason).find(c.reason), std::string::npos) << GbkToUtf8(r.reason);
  }
  // The shelf keeps the book's figures: a failed check changes nothing.
  EXPECT_EQ(OnlyBook(), book);
}

// Each site holds its chapters until every site has had one asked: an update that took the
// books one after another would never get past the first.
TEST_F(ShelfRunsTest, BooksOfSeveralSitesRunSideBySide) {
  std::vector<std::unique_ptr<qvtest::BookSite>> sites;
  std::vector<ShelfBook> books;
  for (int k = 0; k < 3; ++k) {
    auto s = std::make_unique<qvtest::BookSite>();
    const std::string title = "书" + std::to_string(k + 1);
    s->SetBook(G(title), G("张三"), {TitleOf(1), TitleOf(2), TitleOf(3)},
               {BodyOf(1), BodyOf(2), BodyOf(3)});
    s->HoldChapters(true);
    books.push_back(NewBook(*s, title));
    sites.push_back(std::move(s));
  }
  UpdateLog log;
  ShelfUpdateOptions options;
  options.rules = Rules();
  options.shelf = shelfPath_;
  ShelfUpdate update(books, std::move(options), log.Events());
  update.Start();
  // Every site holds its chapters until the gates open. If books ran one at a time, the first
  // would block forever and the others would never be asked.
  for (size_t k = 0; k < sites.size(); ++k) {
    EXPECT_TRUE(sites[k]->WaitHeld(1, 30000))
        << "site " << k + 1 << " was asked nothing while the others held their chapters: "
        << "the books did not run side by side";
  }
  for (auto& s : sites) s->OpenGate();
  const std::vector<ShelfResult> results = update.Wait();
  for (size_t k = 0; k < sites.size(); ++k) {
    SCOPED_TRACE(k + 1);
    EXPECT_EQ(results[k].outcome, ShelfOutcome::kSaved) << GbkToUtf8(DescribeShelfResult(results[k]));
    EXPECT_EQ(results[k].downloaded, 3);
    EXPECT_EQ(results[k].folder, books[k].folder);
    // Exactly one request per chapter: holding a page does not cause a retry.
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(sites[k]->Requests(n), 1) << "chapter " << n;
    EXPECT_TRUE(fs::exists(FsPath(books_ + "/" + books[k].title + G("(张三).txt"))));
    EXPECT_EQ(log.RunTotal(k), 3) << "each book's progress is told";
    EXPECT_EQ(log.Chapters(k), 3);
  }
  EXPECT_EQ(log.Started(), (std::vector<size_t>{0, 1, 2}));
  EXPECT_EQ(log.Finished().size(), 3u);
  EXPECT_EQ(Shelf(shelfPath_).Books().size(), 3u);
}

// Two books of one site, side by side, share its limit of two requests in flight.
TEST_F(ShelfRunsTest, BooksOfOneSiteKeepToThatSitesLimit) {
  // The two BookSites only produce page text. The shared TestSite serves both books under /a/ and
  // /b/, so they count as one site with one limit.
  qvtest::BookSite pagesA, pagesB;  // the two books' pages; the site below serves them
  std::vector<std::string> titles, bodies;
  for (int n = 1; n <= kChapters; ++n) {
    titles.push_back(TitleOf(n));
    bodies.push_back(BodyOf(n));
  }
  pagesA.SetBook(G("甲书"), G("张三"), titles, bodies);
  pagesB.SetBook(G("乙书"), G("张三"), titles, bodies);
  qvtest::TestSite shared;
  std::atomic<int> inFlight{0};
  std::atomic<int> most{0};
  const auto serve = [&](const qvtest::BookSite& pages) {
    return [&inFlight, &most, &pages](const qvtest::SiteRequest& request) {
      const int now = ++inFlight;
      // compare_exchange_weak reloads seen when it fails. The loop ends once most holds now or a
      // larger value, so most records the peak of inFlight.
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      // Long enough for a request over the limit to meet these in flight.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      --inFlight;
      // The last path segment: "index.html" serves the list; otherwise stoi reads the chapter
      // number, for example "3.html" gives 3.
      const std::string name = request.path.substr(request.path.rfind('/') + 1);
      return qvtest::SiteAnswer{.body = name == "index.html" ? pages.IndexPage()
                                                             : pages.ChapterPage(std::stoi(name))};
    };
  };
  shared.Handle("/a/", serve(pagesA));
  shared.Handle("/b/", serve(pagesB));
  // The limit is given as text, as in the rule's settings. Both books share it because they share
  // the site.
  rule_.settings.maxConnections = "2";
  std::vector<ShelfBook> books(2);
  for (int k = 0; k < 2; ++k) {
    books[k].title = G(k == 0 ? "甲书" : "乙书");
    books[k].address = shared.Address(k == 0 ? "/a/index.html" : "/b/index.html");
    books[k].folder = books_ + "/" + books[k].title;
  }
  const std::vector<ShelfResult> results = Update(books);
  for (const ShelfResult& r : results) {
    EXPECT_EQ(r.outcome, ShelfOutcome::kSaved) << GbkToUtf8(DescribeShelfResult(r));
    EXPECT_EQ(r.downloaded, kChapters);
  }
  EXPECT_LE(most.load(), 2) << "the site was asked more than its 最大连接数 at once";
  // Each book asks its index once and its six chapters once: 2 × (6 + 1) = 14, with no retries.
  EXPECT_EQ(shared.TotalRequests(), 2 * (kChapters + 1));
}

TEST_F(ShelfRunsTest, AStopEndsEveryBookAndStartsNoOther) {
  rule_.settings.maxConnections = "2";
  std::vector<std::unique_ptr<qvtest::BookSite>> sites;
  std::vector<ShelfBook> books;
  for (int k = 0; k < 3; ++k) {
    auto s = std::make_unique<qvtest::BookSite>();
    const std::string title = "书" + std::to_string(k + 1);
    std::vector<std::string> titles, bodies;
    for (int n = 1; n <= 10; ++n) {
      titles.push_back(TitleOf(n));
      bodies.push_back(BodyOf(n));
    }
    s->SetBook(G(title), G("张三"), titles, bodies);
    s->HoldChapters(true);
    books.push_back(NewBook(*s, title));
    sites.push_back(std::move(s));
  }
  UpdateLog log;
  ShelfUpdateOptions options;
  // Two books at a time, with two connections per site, so the first two sites each hold two
  // chapters and the third book waits for a free slot.
  options.books = 2;
  options.rules = Rules();
  options.shelf = shelfPath_;
  ShelfUpdate update(books, std::move(options), log.Events());
  update.Start();
  ASSERT_TRUE(sites[0]->WaitHeld(2, 30000));
  ASSERT_TRUE(sites[1]->WaitHeld(2, 30000));
  // Stop comes while both held pairs are in flight; opening the gates afterward lets just those
  // four requests finish.
  update.Stop();
  // The chapters under way finish; the rest are dropped.
  for (auto& s : sites) s->OpenGate();
  const std::vector<ShelfResult> results = update.Wait();
  for (size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k + 1);
    EXPECT_EQ(results[k].outcome, ShelfOutcome::kStopped);
    // The two chapters under way were kept and counted, and nothing more was asked, so no merge
    // happened.
    EXPECT_EQ(results[k].downloaded, 2);
    EXPECT_EQ(sites[k]->ChapterRequests(), 2) << "a chapter was asked after the stop";
    EXPECT_FALSE(fs::exists(FsPath(books_ + "/" + books[k].title + G("(张三).txt")))) << "merged";
  }
  EXPECT_EQ(results[2].outcome, ShelfOutcome::kStopped);
  // The third book gets a kStopped result without its index ever being fetched, and it appears in
  // neither the started nor the finished events.
  EXPECT_EQ(sites[2]->Requests("/book/index.html"), 0) << "a book started after the stop";
  EXPECT_EQ(log.Started(), (std::vector<size_t>{0, 1}));
  const auto finished = log.Finished();
  EXPECT_EQ(finished.size(), 2u);
  EXPECT_EQ(finished.count(2), 0u);
}

}  // namespace
}  // namespace qv
