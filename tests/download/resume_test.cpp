// Books that stay up to date, headless: the chapter list fetched again after a stopped run, a
// grown list, a chapter inserted in the middle, files altered by hand, folders without a state.
// Every list is fetched by a book session made anew (as after a restart), which knows only
// what the book's folder holds, and downloaded by it, against the book site.
#include <fstream>
#include <map>

#include <sys/wait.h>
#include <unistd.h>

#include "book_site.h"
#include "library/book_state.h"
#include "session_fixture.h"
#include "web/http_fetch.h"

namespace qvtest {
namespace {

std::string ChapterTitle(int n) { return "第" + std::to_string(n) + "章 远行"; }
std::string ChapterBody(int n) {
  return "&nbsp;&nbsp;&nbsp;&nbsp;第" + std::to_string(n) + "章的正文，风过林梢。<br />灯影摇曳。";
}

class ResumeTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    UseDefaultRule("笔趣阁");
  }

  void MakeBook(int chapters) {
    std::vector<std::string> titles, bodies;
    for (int n = 1; n <= chapters; ++n) {
      titles.push_back(G(ChapterTitle(n).c_str()));
      bodies.push_back(G(ChapterBody(n).c_str()));
    }
    site.SetBook(G("天玄记"), G("张三"), titles, bodies);
  }

  // The list fetched by a session made anew, for the book inside the save folder `folder`.
  void Fetch(const Text& folder = {}) {
    RestartSession();
    SetOptions([&](qv::SessionOptions& o) { o.saveFolder = folder; });
    const qv::ListResult list = FetchList(site.IndexAddress());
    summary = list.summary;
    ASSERT_GT(session->RowCount(), 0) << qv::GbkToUtf8(session->StatusLine());
  }

  std::vector<int> CheckedRows() {
    std::vector<int> rows;
    for (int r = 0; r < session->RowCount(); ++r) {
      if (session->Row(r).checked) rows.push_back(r);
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
  // The book as an uninterrupted run writes it for the list the site shows now, by a session
  // of its own into the folder "full".
  std::string ReferenceBook() {
    fs::remove_all(qv::FsPath(G("full")));
    fs::create_directory(qv::FsPath(G("full")));
    qv::BookSession full;
    full.SetRule(rule);
    qv::SessionOptions options;
    options.saveFolder = G("full");
    full.SetOptions(options);
    full.SetAddress(site.IndexAddress());
    EXPECT_TRUE(full.FetchList());
    const qv::ListResult list = full.WaitForList();
    EXPECT_EQ(list.summary.saved, 0);
    EXPECT_TRUE(full.Download());
    EXPECT_TRUE(full.WaitForRun().merged);
    return Book(G("full"));
  }
  Text Label() { return session->StatusLine(); }

  BookSite site;
  qv::BookSummary summary;
};

TEST_F(ResumeTest, ARunStoppedAfterTenOfFortyResumesWithTheThirtyLeft) {
  MakeBook(40);
  // One connection, and chapters 11 on never answered: the run saves exactly ten, then is
  // stopped while chapter 11 is fetched (it runs out of time, and its wait before the next try
  // ends with the stop: it is neither saved nor given up).
  for (int n = 11; n <= 40; ++n) site.Silence("/book/" + std::to_string(n) + ".html");
  qv::SetFetchTotalTimeoutForTesting(300);
  const qv::Rule ownRule = rule;
  qv::Rule oneAtATime = rule;
  oneAtATime.settings.maxConnections = "1";
  SetRule(oneAtATime);
  Fetch();
  ASSERT_EQ(CheckedRows().size(), 40u);
  EXPECT_EQ(Label(), G("小说章节名获取成功，请点击下载章节内容！"));  // no state yet
  recorder->onRowStatus = [&](int row, const Text& status) {
    if (row == 10 && status == G("正在下载")) session->Stop();
  };
  const qv::RunResult run = Download();
  qv::SetFetchTotalTimeoutForTesting(0);
  SetRule(ownRule);
  EXPECT_TRUE(run.stopped);
  EXPECT_EQ(run.saved, 10);
  EXPECT_EQ(run.failed, 0);
  for (int n = 11; n <= 40; ++n) site.SetEmpty(n, false);  // the site answers again
  // The state holds the ten saved chapters; the one the stop cut short is still to download.
  const std::optional<qv::BookState> stopped = qv::ReadBookState(G("天玄记"));
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(stopped->SavedCount(), 10);
  EXPECT_EQ(stopped->Records().size(), 10u);
  EXPECT_EQ(stopped->Find(site.Address("/book/11.html")), nullptr);
  EXPECT_EQ(Status(10), G("等待下载"));
  EXPECT_EQ(History(10), Gs({"等待下载", "正在下载", "等待下载"}));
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
  ASSERT_EQ(session->RowCount(), 41);
  EXPECT_EQ(CheckedRows(), std::vector<int>{20});
  EXPECT_EQ(Label(), G("共 41 章，已下载 40 章，新增 1 章"));
  Download();
  const auto after = RequestsPerChapter(inserted);
  for (int n = 1; n <= inserted; ++n) {
    EXPECT_EQ(after.at(n) - before.at(n), n == inserted ? 1 : 0) << n;
  }
  // The row at position 21 keeps chapter 21's file; the inserted chapter got a file of its own.
  EXPECT_EQ(qv::GbkToUtf8(session->ChapterFile(21)), "天玄记/21.txt");
  EXPECT_EQ(qv::GbkToUtf8(session->ChapterFile(20)), "天玄记/41.txt");
  const std::string shifted = Book();

  // The text each link holds, as an uninterrupted run of today's list saves it.
  const std::string reference = ReferenceBook();
  EXPECT_EQ(shifted, reference);
  const std::optional<qv::BookState> full = qv::ReadBookState(G("full/天玄记"));
  ASSERT_TRUE(full.has_value());
  auto textOf = [&](int row) {
    const qv::ChapterRecord* r = full->Find(session->Row(row).address);
    return r ? qv::ReadFileBytes(G("full/天玄记/") + r->file) : std::string("(no record)");
  };

  // Back to the book's own folder; then rows deleted and moved by hand.
  Fetch();
  session->SetHighlighted({5, 30});
  EXPECT_TRUE(session->ActOnHighlighted(qv::HighlightedRowsAction::kDelete).changed);
  session->SetHighlighted({0});
  EXPECT_TRUE(session->MoveHighlighted(qv::MoveDirection::Down, qv::MoveInitialText()).changed);
  session->SetHighlighted({});
  ASSERT_EQ(session->RowCount(), 39);
  ASSERT_EQ(session->Row(0).title, G(ChapterTitle(2).c_str()));
  const qv::MergeResult merged = session->Merge();
  EXPECT_TRUE(merged.ok) << qv::GbkToUtf8(merged.problem);
  EXPECT_EQ(merged.missing, 0);
  std::string expected;
  for (int r = 0; r < session->RowCount(); ++r) {
    // Each row's own file, which holds its own chapter, in the table's order now.
    EXPECT_EQ(qv::ReadFileBytes(session->ChapterFile(r)), textOf(r)) << "row " << r;
    expected += textOf(r);
    if (r + 1 < session->RowCount()) expected += "\r\n\r\n";
  }
  EXPECT_EQ(Book(), expected);
  // The row a double-click opens has its own file: the inserted chapter, now at index 19.
  EXPECT_EQ(session->Row(19).title, G("第20章半 插曲"));
  EXPECT_EQ(qv::ReadFileBytes(session->ChapterFile(19)), textOf(19));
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

// A chapter given up is recorded as given up, even where a file of its name is there already (a
// folder of the old layout): the next fetch offers it again and no merge takes the old file.
TEST_F(ResumeTest, AChapterGivenUpIsOfferedAgainNotCountedSavedFromAFileLeftThere) {
  MakeBook(6);
  fs::create_directory(qv::FsPath(G("天玄记")));
  for (int n = 1; n <= 6; ++n) {
    ASSERT_TRUE(qv::WriteFileBytes(G("天玄记/") + qv::Decimal(n) + ".txt", "OLD"));
  }
  site.SetEmpty(4);
  Fetch();
  const qv::RunResult run = Download();
  EXPECT_EQ(run.saved, 5);
  EXPECT_EQ(run.failed, 1);
  const std::optional<qv::BookState> state = qv::ReadBookState(G("天玄记"));
  ASSERT_TRUE(state.has_value());
  const qv::ChapterRecord* fourth = state->Find(site.Address("/book/4.html"));
  ASSERT_NE(fourth, nullptr);
  EXPECT_EQ(fourth->outcome, qv::ChapterOutcome::kGivenUp)
      << "a chapter given up is recorded as saved in the book state";
  EXPECT_EQ(state->SavedCount(), 5);

  Fetch();
  EXPECT_EQ(CheckedRows(), (std::vector<int>{3}))
      << "a chapter given up comes up saved on the next fetch: " << qv::GbkToUtf8(Label());
  site.SetEmpty(4, false);
  Download();
  EXPECT_NE(qv::ReadFileBytes(G("天玄记/4.txt")), "OLD");
  EXPECT_EQ(Book().find("OLD"), std::string::npos);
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
  SetChecked(4, true);  // the last chapter once more
  Download();
  EXPECT_FALSE(fs::exists(torn));
  EXPECT_EQ(TreeOf(folder).size(), 6u);  // the five chapters and the state
  const std::optional<qv::BookState> after = qv::ReadBookState(G("天玄记"));
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->SavedCount(), 5);
}

}  // namespace
}  // namespace qvtest
