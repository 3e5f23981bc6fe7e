// Books that stay up to date, headless: the chapter list fetched again after a stopped run, a
// grown list, a chapter inserted in the middle, files altered by hand, folders without a state.
// Every fetch and run goes through ChapterListFetch and DownloadEngine behind the in-memory
// ports, with a fresh engine each time (as after a restart), against the book site.
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "book_site.h"
#include "engine_fixture.h"
#include "library/book_state.h"
#include "rules/default_rules.h"
#include "shell/chapter_tools.h"
#include "toc/chapter_list_fetch.h"
#include "web/http_fetch.h"

namespace qvtest {
namespace {

std::string ChapterTitle(int n) { return "第" + std::to_string(n) + "章 远行"; }
std::string ChapterBody(int n) {
  return "&nbsp;&nbsp;&nbsp;&nbsp;第" + std::to_string(n) + "章的正文，风过林梢。<br />灯影摇曳。";
}

class ResumeTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ShowDefaultRule("笔趣阁");
    controls.SetChecked(Ctl::TxtCheck, true);
    controls.SetText(Ctl::AddressBox, site.IndexAddress());
  }

  void MakeBook(int chapters) {
    std::vector<std::string> titles, bodies;
    for (int n = 1; n <= chapters; ++n) {
      titles.push_back(G(ChapterTitle(n).c_str()));
      bodies.push_back(G(ChapterBody(n).c_str()));
    }
    site.SetBook(G("天玄记"), G("张三"), titles, bodies);
  }

  // The fetch button, for the book inside the save folder `folder`.
  void Fetch(const Text& folder = {}) {
    qv::ChapterListFetch fetch(table, controls);
    fetch.SetSaveFolder(folder);
    fetch.Start();
    while (fetch.Running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    summary = fetch.Summary();
    ASSERT_GT(table.RowCount(), 0) << qv::GbkToUtf8(controls.GetText(Ctl::StatusLabel));
  }

  // The download button on an engine made anew, as after a restart.
  void Download(const Text& folder = {}) {
    engine.reset();
    Engine().SetSaveFolder(folder);
    Engine().StartDownload();
  }

  std::vector<int> CheckedRows() {
    std::vector<int> rows;
    for (int r = 0; r < table.RowCount(); ++r) {
      if (table.CheckState(r) == qv::kChecked) rows.push_back(r);
    }
    return rows;
  }
  std::vector<int> Range(int from, int to) {  // [from, to)
    std::vector<int> v;
    for (int i = from; i < to; ++i) v.push_back(i);
    return v;
  }
  std::map<int, int> RequestsPerChapter(int chapters) {
    std::map<int, int> m;
    for (int n = 1; n <= chapters; ++n) m[n] = site.Requests(n);
    return m;
  }
  std::string Book(const Text& folder = {}) {
    return qv::ReadFileBytes(qv::InFolder(folder, G("天玄记(张三).txt")));
  }
  // The book as an uninterrupted run writes it for the list the site shows now.
  std::string ReferenceBook() {
    fs::remove_all(qv::FsPath(G("full")));
    fs::create_directory(qv::FsPath(G("full")));
    Fetch(G("full"));
    EXPECT_EQ(CheckedRows().size(), static_cast<size_t>(table.RowCount()));
    Download(G("full"));
    return Book(G("full"));
  }
  Text Label() { return controls.GetText(Ctl::StatusLabel); }

  BookSite site;
  qv::BookSummary summary;
};

TEST_F(ResumeTest, ARunStoppedAfterTenOfFortyResumesWithTheThirtyLeft) {
  MakeBook(40);
  // One worker, and chapters 11 on never answered: the run saves exactly ten, then is stopped
  // while chapter 11 waits (it runs out of time, and its wait before the next try ends with the
  // stop: it is neither saved nor given up).
  for (int n = 11; n <= 40; ++n) site.Silence("/book/" + std::to_string(n) + ".html");
  qv::SetFetchTotalTimeoutForTesting(300);
  Fetch();
  ASSERT_EQ(CheckedRows().size(), 40u);
  EXPECT_EQ(Label(), G("小说章节名获取成功，请点击下载章节内容！"));  // no state yet
  qv::DownloadPool().Start(1, 1);
  OnPump([&] {
    int saved = 0;
    for (int r = 0; r < table.RowCount(); ++r) saved += Status(r) == G("下载完毕") ? 1 : 0;
    if (saved == 10 && qv::TheDownloadState().stopRequested == 0) Engine().StopDownload();
  });
  Download();
  controls.SetPumpHook({});
  qv::SetFetchTotalTimeoutForTesting(0);
  for (int n = 11; n <= 40; ++n) site.SetEmpty(n, false);  // the site answers again
  // The state holds the ten saved chapters; the one the stop cut short is still to download.
  const std::optional<qv::BookState> stopped = qv::ReadBookState(G("天玄记"));
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(stopped->SavedCount(), 10);
  EXPECT_EQ(stopped->Records().size(), 10u);
  EXPECT_EQ(stopped->Find(site.Address("/book/11.html")), nullptr);
  EXPECT_EQ(Status(10), G("等待下载"));
  EXPECT_EQ(qv::TheDownloadState().failedCount->Get(), 0);
  EXPECT_EQ(stopped->address, site.IndexAddress());
  EXPECT_EQ(stopped->title, G("天玄记"));
  EXPECT_EQ(stopped->chapterCount, 40);

  // Restart: the list fetched again shows the ten saved rows done and unchecked.
  const auto before = RequestsPerChapter(40);
  Fetch();
  EXPECT_EQ(CheckedRows(), Range(10, 40));
  for (int r = 0; r < 10; ++r) EXPECT_EQ(Status(r), G("下载完毕")) << r;
  EXPECT_EQ(Status(10), G("等待下载"));
  EXPECT_EQ(Label(), G("共 40 章，已下载 10 章，新增 30 章"));
  EXPECT_EQ(summary.total, 40);
  EXPECT_EQ(summary.saved, 10);
  EXPECT_EQ(summary.fresh, 30);

  Download();
  const auto after = RequestsPerChapter(40);
  int requests = 0;
  for (int n = 1; n <= 40; ++n) {
    EXPECT_EQ(after.at(n) - before.at(n), n <= 10 ? 0 : 1) << "chapter " << n;
    requests += after.at(n) - before.at(n);
  }
  EXPECT_EQ(requests, 30);
  EXPECT_EQ(Label(), G("整本小说下载完毕"));
  const std::string resumed = Book();
  EXPECT_EQ(resumed, ReferenceBook());
  EXPECT_FALSE(resumed.empty());
}

TEST_F(ResumeTest, AListGrownByFiveFetchesJustTheFiveAndTheBookHoldsAllInOrder) {
  MakeBook(40);
  Fetch();
  Download();
  ASSERT_EQ(Label(), G("整本小说下载完毕"));
  for (int n = 41; n <= 45; ++n) {
    site.AddChapter(G(ChapterTitle(n).c_str()), G(ChapterBody(n).c_str()));
  }
  const auto before = RequestsPerChapter(45);
  Fetch();
  EXPECT_EQ(CheckedRows(), Range(40, 45));
  EXPECT_EQ(Label(), G("共 45 章，已下载 40 章，新增 5 章"));
  Download();
  const auto after = RequestsPerChapter(45);
  for (int n = 1; n <= 45; ++n) EXPECT_EQ(after.at(n) - before.at(n), n <= 40 ? 0 : 1) << n;

  const std::string book = Book();
  size_t at = 0;
  for (int n = 1; n <= 45; ++n) {
    const size_t found = book.find(G(ChapterTitle(n).c_str()) + "\r\n", at);
    ASSERT_NE(found, std::string::npos) << "chapter " << n << " missing or out of order";
    at = found + 1;
  }
  EXPECT_EQ(book, ReferenceBook());
}

TEST_F(ResumeTest, EveryRowKeepsItsOwnChapterWhenTheListShiftsOrRowsAreDeletedAndMoved) {
  MakeBook(40);
  Fetch();
  Download();
  const int inserted = site.InsertChapter(20, G("第20章半 插曲"), G("插进来的一章。"));
  const auto before = RequestsPerChapter(inserted);
  Fetch();
  ASSERT_EQ(table.RowCount(), 41);
  EXPECT_EQ(CheckedRows(), std::vector<int>{20});
  EXPECT_EQ(Label(), G("共 41 章，已下载 40 章，新增 1 章"));
  Download();
  const auto after = RequestsPerChapter(inserted);
  for (int n = 1; n <= inserted; ++n) {
    EXPECT_EQ(after.at(n) - before.at(n), n == inserted ? 1 : 0) << n;
  }
  // The row at position 21 keeps chapter 21's file; the inserted chapter got a file of its own.
  EXPECT_EQ(qv::GbkToUtf8(Engine().ChapterFilePath(21)), "天玄记/21.txt");
  EXPECT_EQ(qv::GbkToUtf8(Engine().ChapterFilePath(20)), "天玄记/41.txt");
  const std::string shifted = Book();

  // The text each link holds, as an uninterrupted run of today's list saves it.
  const std::string reference = ReferenceBook();
  EXPECT_EQ(shifted, reference);
  const std::optional<qv::BookState> full = qv::ReadBookState(G("full/天玄记"));
  ASSERT_TRUE(full.has_value());
  auto textOf = [&](int row) {
    const qv::ChapterRecord* r = full->Find(controls.GetText(Ctl::BaseAddressBox) +
                                            table.CellText(row, qv::kColLink));
    return r ? qv::ReadFileBytes(G("full/天玄记/") + r->file) : std::string("(no record)");
  };

  // Back to the book's own folder; then rows deleted and moved by hand.
  Fetch();
  qv::ChapterTools tools(table, controls);
  table.SetHighlight(5, true);
  table.SetHighlight(30, true);
  tools.ActOnHighlightedRows(qv::HighlightedRowsAction::kDelete);
  controls.SetInputHandler([](const Text&, const Text&, const Text& initial, Text& entered) {
    entered = initial;  // one row
    return true;
  });
  table.SetHighlight(0, true);
  tools.MoveHighlightedRows(qv::MoveDirection::Down);
  table.SetHighlight(1, false);
  ASSERT_EQ(table.RowCount(), 39);
  ASSERT_EQ(table.CellText(0, qv::kColTitle), G(ChapterTitle(2).c_str()));
  engine.reset();
  controls.SetEnabled(Ctl::MergeButton, true);
  Engine().MergeButtonHandler();
  std::string expected;
  for (int r = 0; r < table.RowCount(); ++r) {
    // Each row's own file, which holds its own chapter, in the table's order now.
    EXPECT_EQ(qv::ReadFileBytes(Engine().ChapterFilePath(r)), textOf(r)) << "row " << r;
    expected += textOf(r);
    if (r + 1 < table.RowCount()) expected += "\r\n\r\n";
  }
  EXPECT_EQ(Book(), expected);
  // A double-click opens the row's own file.
  Engine().OpenChapterFile(100, 19 * 20 + 5);  // the inserted chapter, now at index 19
  ASSERT_FALSE(controls.OpenedFiles().empty());
  EXPECT_EQ(qv::ReadFileBytes(controls.OpenedFiles().back()), textOf(19));
  EXPECT_EQ(table.CellText(19, qv::kColTitle), G("第20章半 插曲"));
}

TEST_F(ResumeTest, FilesAlteredOrDeletedByHandAreDownloadedAgain) {
  MakeBook(12);
  Fetch();
  Download();
  const Text folder = G("天玄记");
  // Same size, one byte changed; deleted; cut short; a folder in place of the file.
  std::string third = qv::ReadFileBytes(folder + "/3.txt");
  third[third.size() - 1] ^= 1;
  ASSERT_TRUE(qv::WriteFileBytes(folder + "/3.txt", third));
  fs::remove(qv::FsPath(folder + "/7.txt"));
  const std::string ninth = qv::ReadFileBytes(folder + "/9.txt");
  ASSERT_TRUE(qv::WriteFileBytes(folder + "/9.txt", ninth.substr(0, ninth.size() / 2)));
  const std::string eleventh = qv::ReadFileBytes(folder + "/11.txt");
  fs::remove(qv::FsPath(folder + "/11.txt"));
  fs::create_directory(qv::FsPath(folder + "/11.txt"));

  const auto before = RequestsPerChapter(12);
  Fetch();
  EXPECT_EQ(CheckedRows(), (std::vector<int>{2, 6, 8, 10}));
  EXPECT_EQ(Label(), G("共 12 章，已下载 8 章，新增 0 章"));
  fs::remove(qv::FsPath(folder + "/11.txt"));
  Download();
  const auto after = RequestsPerChapter(12);
  for (int n = 1; n <= 12; ++n) {
    const bool again = n == 3 || n == 7 || n == 9 || n == 11;
    EXPECT_EQ(after.at(n) - before.at(n), again ? 1 : 0) << n;
  }
  third[third.size() - 1] ^= 1;
  EXPECT_EQ(qv::ReadFileBytes(folder + "/3.txt"), third);
  EXPECT_EQ(qv::ReadFileBytes(folder + "/9.txt"), ninth);
  EXPECT_EQ(qv::ReadFileBytes(folder + "/11.txt"), eleventh);
  Fetch();
  EXPECT_TRUE(CheckedRows().empty());
  EXPECT_EQ(Label(), G("共 12 章，已下载 12 章，新增 0 章"));
}

TEST_F(ResumeTest, AFolderWithoutAStateOrWithAnUnreadableOneKnowsNothingSaved) {
  MakeBook(6);
  struct Case {
    const char* what;
    const char* stateText;  // nullptr: no state file
  } cases[] = {
      {"no state file (a folder made before the state was kept)", nullptr},
      {"not a state file", "link\ttitle\n1.txt\n"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(qv::FsPath(G("天玄记")));
    fs::create_directory(qv::FsPath(G("天玄记")));
    for (int n = 1; n <= 6; ++n) {
      ASSERT_TRUE(qv::WriteFileBytes(G("天玄记/") + qv::Decimal(n) + ".txt", "OLD"));
    }
    if (c.stateText) {
      ASSERT_TRUE(qv::WriteFileBytes(qv::BookStatePath(G("天玄记")), c.stateText));
    }
    Fetch();
    EXPECT_EQ(CheckedRows().size(), 6u);
    EXPECT_EQ(Label(), G("小说章节名获取成功，请点击下载章节内容！"));
    const auto before = RequestsPerChapter(6);
    Download();
    const auto after = RequestsPerChapter(6);
    for (int n = 1; n <= 6; ++n) EXPECT_EQ(after.at(n) - before.at(n), 1) << n;
    // The numbered files of the old layout are the ones written, and now they are known.
    EXPECT_NE(qv::ReadFileBytes(G("天玄记/1.txt")), "OLD");
    const std::optional<qv::BookState> state = qv::ReadBookState(G("天玄记"));
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->SavedCount(), 6);
    EXPECT_EQ(state->Find(site.Address("/book/4.html"))->file, "4.txt");
  }
}

// The pid of a process that has ended.
long DeadPid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

TEST_F(ResumeTest, ATornTemporaryStateIsIgnoredByTheFetchAndRemovedByTheNextRun) {
  MakeBook(5);
  Fetch();
  Download();
  const fs::path folder = qv::FsPath(G("天玄记"));
  const std::string state = qv::ReadFileBytes(qv::BookStatePath(G("天玄记")));
  // A write killed half way: its temporary file holds the start of a newer state.
  const fs::path torn = folder / (".书籍状态.tsv." + std::to_string(DeadPid()) + ".0.tmp");
  std::ofstream(torn, std::ios::binary) << state.substr(0, state.size() / 2);
  Fetch();
  EXPECT_TRUE(CheckedRows().empty());
  EXPECT_EQ(Label(), G("共 5 章，已下载 5 章，新增 0 章"));
  EXPECT_EQ(qv::ReadFileBytes(qv::BookStatePath(G("天玄记"))), state);
  table.SetCheckState(4, qv::kChecked);  // the last chapter once more
  Download();
  EXPECT_FALSE(fs::exists(torn));
  EXPECT_EQ(TreeOf(folder).size(), 6u);  // the five chapters and the state
  const std::optional<qv::BookState> after = qv::ReadBookState(G("天玄记"));
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->SavedCount(), 5);
}

}  // namespace
}  // namespace qvtest
