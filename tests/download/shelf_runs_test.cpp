// The bookshelf's runs headless against the test site: every book fetched and downloaded goes on
// the shelf, 检查更新 counts the new chapters of a grown list without fetching a chapter, and an
// update fetches exactly the new and missing chapters, merging only when none failed.
#include "download/shelf_runs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "book_site.h"
#include "download/download_state.h"
#include "library/shelf.h"
#include "rules/default_rules.h"
#include "rules/safe_file.h"
#include "shell/memory_ports.h"
#include "text/encoding.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

Text G(const std::string& utf8) { return Utf8ToGbk(utf8); }

std::string Slurp(const fs::path& p) { return ReadFileBytes(p).value_or(""); }

class ShelfRunsTest : public ::testing::Test {
 protected:
  static constexpr int kChapters = 6;

  void SetUp() override {
    char pattern[] = "/tmp/qv_shelf_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    books_ = G(root_.string() + "/书库");
    fs::create_directories(FsPath(books_));
    shelfPath_ = root_ / ShelfFileName();
    std::vector<std::string> titles, bodies;
    for (int n = 1; n <= kChapters; ++n) {
      titles.push_back(TitleOf(n));
      bodies.push_back(BodyOf(n));
    }
    site.SetBook(G("天玄记"), G("张三"), titles, bodies);
    for (const SiteRule& stored : DefaultRuleSet()) {
      if (TextDecode(stored.ruleName) != G("笔趣阁")) continue;
      rule_.name = G("测试书站");
      rule_.fields.site = site.Base();
      rule_.fields.listPattern = TextDecode(stored.listPattern);
      rule_.fields.titlePattern = TextDecode(stored.titlePattern);
      rule_.fields.authorPattern = TextDecode(stored.authorPattern);
      rule_.fields.leftMarker = TextDecode(stored.leftMarker);
      rule_.fields.rightMarker = TextDecode(stored.rightMarker);
    }
    ASSERT_FALSE(rule_.fields.listPattern.empty());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  static std::string TitleOf(int n) { return G("第" + std::to_string(n) + "章 远行"); }
  static std::string BodyOf(int n) {
    return G("&nbsp;&nbsp;第" + std::to_string(n) + "章的正文。<br />灯影摇曳。");
  }
  void Grow(int from, int to) {
    for (int n = from; n <= to; ++n) site.AddChapter(TitleOf(n), BodyOf(n));
  }

  RuleLookup Rules() {
    return [this](const Text& address) -> std::optional<BookRule> {
      if (address.rfind(site.Base(), 0) != 0) return std::nullopt;
      return rule_;
    };
  }

  // One front end's windows and engine, as the command line makes them for a book.
  struct FrontEnd {
    explicit FrontEnd(ShelfRunsTest& t) {
      CreateProcessObjects();
      controls.SetText(Ctl::PauseButton, G("暂停"));
      controls.SetText(Ctl::MergeButton, G("合并全本"));
      controls.SetChecked(Ctl::TxtCheck, true);
      controls.SetChecked(Ctl::MergeCheck, true);
      controls.SetEnabled(Ctl::PauseButton, false);
      controls.SetEnabled(Ctl::StopButton, false);
      ShowRuleInControls(controls, t.rule_.fields);
      fetch = std::make_unique<ChapterListFetch>(table, controls);
      fetch->SetShelf(t.shelfPath_, [name = t.rule_.name] { return name; });
      engine = std::make_unique<DownloadEngine>(table, controls);
      engine->SetShelf(t.shelfPath_);
    }
    ~FrontEnd() {
      fetch.reset();
      StopPoolOnClose(controls);
      engine.reset();
      ExitCleanup();
    }
    MemoryTable table;
    MemoryControls controls;
    std::unique_ptr<ChapterListFetch> fetch;
    std::unique_ptr<DownloadEngine> engine;
  };

  // The whole book fetched and downloaded into the save folder, as the window does it.
  void DownloadBook() {
    FrontEnd f(*this);
    f.controls.SetText(Ctl::AddressBox, site.IndexAddress());
    f.fetch->SetSaveFolder(books_);
    f.fetch->Start();
    while (f.fetch->Running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GT(f.table.RowCount(), 0);
    f.engine->SetSaveFolder(books_);
    f.engine->SetRuleName(rule_.name);
    f.engine->StartDownload();
  }

  ShelfResult Update(const ShelfBook& book) {
    FrontEnd f(*this);
    ShelfUpdater updater(f.table, f.controls, *f.fetch, *f.engine);
    return updater.UpdateBook(book, [this](const ShelfBook&, ShelfOutcome&, Text&) {
      return std::optional<Text>(rule_.name);
    });
  }

  ShelfBook OnlyBook() {
    const std::vector<ShelfBook> books = Shelf(shelfPath_).Books();
    EXPECT_EQ(books.size(), 1u);
    return books.empty() ? ShelfBook{} : books[0];
  }

  Text BookFolder() const { return books_ + G("/天玄记"); }
  fs::path BookFile() const { return FsPath(books_ + G("/天玄记(张三).txt")); }

  qvtest::BookSite site;
  fs::path root_;
  Text books_;
  fs::path shelfPath_;
  BookRule rule_;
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

  Grow(kChapters + 1, kChapters + 5);
  const int chapterRequests = site.ChapterRequests();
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
  EXPECT_EQ(book.Missing(), 5);
  EXPECT_GE(book.lastChecked, before);
}

TEST_F(ShelfRunsTest, AnUpdateFetchesOnlyTheNewAndMissingChaptersAndMergesTheBook) {
  DownloadBook();
  Grow(kChapters + 1, kChapters + 3);
  // A chapter file deleted by hand is missing too.
  ASSERT_TRUE(fs::remove(FsPath(BookFolder() + "/2.txt")));
  std::vector<int> before;
  for (int n = 1; n <= kChapters + 3; ++n) before.push_back(site.Requests(n));

  const ShelfResult r = Update(OnlyBook());
  EXPECT_EQ(r.outcome, ShelfOutcome::kSaved) << GbkToUtf8(DescribeShelfResult(r));
  EXPECT_EQ(r.downloaded, 4);
  EXPECT_EQ(r.saved, kChapters + 3);
  EXPECT_EQ(r.total, kChapters + 3);
  for (int n = 1; n <= kChapters + 3; ++n) {
    const bool wanted = n == 2 || n > kChapters;
    EXPECT_EQ(site.Requests(n) - before[static_cast<size_t>(n - 1)], wanted ? 1 : 0) << "chapter " << n;
  }
  // The merged book holds every chapter once, in order.
  const std::string book = GbkToUtf8(Slurp(BookFile()));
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
  site.SetEmpty(kChapters + 2);
  const ShelfResult r = Update(OnlyBook());
  EXPECT_EQ(r.outcome, ShelfOutcome::kSomeFailed);
  EXPECT_EQ(r.downloaded, 1);
  EXPECT_EQ(r.failed, 1);
  EXPECT_EQ(Slurp(BookFile()), merged) << "no merge of a book that lacks a chapter";
  const ShelfBook book = OnlyBook();
  EXPECT_EQ(book.saved, kChapters + 1);
  EXPECT_EQ(book.total, kChapters + 2);
  EXPECT_EQ(book.Missing(), 1);
}

// The shelf's folder for an address is only a head start: when the page's title now names
// another folder, the rows are matched against that folder, not the one the shelf remembered.
TEST_F(ShelfRunsTest, AFetchMatchesTheFolderOfTheTitleNotTheOneTheShelfRemembers) {
  DownloadBook();
  const auto fetchRows = [this](FrontEnd& f) {
    f.controls.SetText(Ctl::AddressBox, site.IndexAddress());
    f.fetch->SetSaveFolder(books_);
    f.fetch->Start();
    while (f.fetch->Running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::vector<int> checked;
    for (int r = 0; r < f.table.RowCount(); ++r) checked.push_back(f.table.CheckState(r));
    return checked;
  };
  {
    FrontEnd f(*this);
    EXPECT_EQ(fetchRows(f), std::vector<int>(kChapters, kUnchecked));
    EXPECT_TRUE(f.fetch->HadState());
  }
  std::vector<std::string> titles, bodies;
  for (int n = 1; n <= kChapters; ++n) {
    titles.push_back(TitleOf(n));
    bodies.push_back(BodyOf(n));
  }
  site.SetBook(G("天玄记新版"), G("张三"), titles, bodies);  // the site renamed the book
  FrontEnd f(*this);
  EXPECT_EQ(fetchRows(f), std::vector<int>(kChapters, kChecked));
  EXPECT_FALSE(f.fetch->HadState());
  EXPECT_EQ(f.fetch->Summary().saved, 0);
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
    EXPECT_NE(GbkToUtf8(r.reason).find(c.reason), std::string::npos) << GbkToUtf8(r.reason);
  }
  // The shelf keeps the book's figures: a failed check changes nothing.
  EXPECT_EQ(OnlyBook(), book);
}

}  // namespace
}  // namespace qv
