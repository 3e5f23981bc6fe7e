// The table tools as a book session offers them: on the session's own rows, told to its
// observers, and never deleting or moving rows that a list fetch fills or a run addresses.
#include "book_site.h"
#include "session_fixture.h"

namespace qvtest {
namespace {

class SessionToolsTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    UseDefaultRule("笔趣阁");
  }
  void MakeBook(BookSite& site, int chapters) {
    std::vector<std::string> titles, bodies;
    for (int n = 1; n <= chapters; ++n) {
      titles.push_back(G(("第" + std::to_string(n) + "章").c_str()));
      bodies.push_back(G(("第" + std::to_string(n) + "章的正文，风过林梢。").c_str()));
    }
    site.SetBook(G("天玄记"), G("张三"), titles, bodies);
  }
  std::vector<Text> Titles() {
    std::vector<Text> out;
    for (const qv::BookRow& r : session->Rows()) out.push_back(r.title);
    return out;
  }
  std::vector<Text> Numbers() {
    std::vector<Text> out;
    for (const qv::BookRow& r : session->Rows()) out.push_back(r.number);
    return out;
  }
};

TEST_F(SessionToolsTest, ToolsWorkOnTheRowsAndTheProgressAndObserversLearnOfIt) {
  // Empty: the tool's notice comes back for the front end to show.
  EXPECT_EQ(session->CheckAll().notice, G("表格中没有章节\r\n(3秒后自动关闭)"));
  for (int n = 1; n <= 5; ++n) AddRow(G(("第" + std::to_string(n) + "章").c_str()), "http://127.0.0.1:9/" + std::to_string(n));
  std::vector<qv::BookRow> rows = session->Rows();
  rows[1].state = qv::ChapterState::Saved();
  rows[3].state = qv::ChapterState::GivenUp(qv::GiveUpKind::kAttempts, G("HTTP 404"));
  session->SetRows(rows);
  EXPECT_EQ(session->Progress(), (qv::BookProgress{.saved = 1, .failed = 1, .total = 5}));

  session->SetHighlighted({1, 3});
  const qv::ToolOutcome deleted = session->ActOnHighlighted(qv::HighlightedRowsAction::kDelete);
  EXPECT_TRUE(deleted.changed);
  EXPECT_EQ(Titles(), Gs({"第1章", "第3章", "第5章"}));
  EXPECT_EQ(Numbers(), (std::vector<Text>{"1", "2", "3"}));
  // The bar counts the rows left: the saved and the given-up row went.
  EXPECT_EQ(session->Progress(), (qv::BookProgress{.total = 3}));
  EXPECT_EQ(recorder->ProgressHistory().back(), (qv::BookProgress{.total = 3}));
  // The rows were told anew.
  EXPECT_EQ(History(2), Gs({"等待下载"}));

  session->SetHighlighted({2});
  EXPECT_EQ(session->MoveHighlighted(qv::MoveDirection::Up, G("0")).notice,
            G("移动的行数要是正整数\r\n(3秒后自动关闭)"));
  EXPECT_TRUE(session->MoveHighlighted(qv::MoveDirection::Up, "2").changed);
  EXPECT_EQ(Titles(), Gs({"第5章", "第1章", "第3章"}));
  EXPECT_EQ(Numbers(), (std::vector<Text>{"3", "1", "2"}));

  const qv::ToolOutcome lit = session->HighlightAtInterval("1", "2", "9999");
  EXPECT_EQ(lit.lastRowBox, Text("3"));
  EXPECT_EQ(qv::HighlightedRows(session->Rows()), (std::vector<int>{0, 2}));
  EXPECT_TRUE(session->InvertAll().changed);
  session->ActOnHighlighted(qv::HighlightedRowsAction::kFlipChecks);
  EXPECT_TRUE(session->Row(0).checked);
  EXPECT_FALSE(session->Row(1).checked);
  EXPECT_TRUE(session->Row(2).checked);
}

TEST_F(SessionToolsTest, RowsAreNeitherDeletedNorMovedWhileAListIsFetchedOrARunIsUnderWay) {
  BookSite site;
  MakeBook(site, 4);
  ASSERT_TRUE(FetchList(site.IndexAddress()).ok);
  EXPECT_TRUE(session->RowsEditable());

  // A run under way addresses its rows by index.
  site.HoldChapters(true);
  session->SetHighlighted({0, 2});
  ASSERT_TRUE(session->Download());
  ASSERT_TRUE(site.WaitHeld(1, 10000));
  EXPECT_FALSE(session->RowsEditable());
  EXPECT_FALSE(session->ActOnHighlighted(qv::HighlightedRowsAction::kDelete).changed);
  EXPECT_FALSE(session->MoveHighlighted(qv::MoveDirection::Down, "1").changed);
  EXPECT_EQ(Titles(), Gs({"第1章", "第2章", "第3章", "第4章"}));
  site.OpenGate();
  const qv::RunResult run = session->WaitForRun();
  EXPECT_EQ(run.saved, 4);
  EXPECT_TRUE(session->RowsEditable());

  // The list fetched again while the move box was open: the rows it fills have no highlight,
  // and the move asked for meanwhile does nothing.
  session->SetHighlighted({0, 1});
  site.CloseGate();
  site.Serve("/book/index.html", SiteAnswer{.body = site.IndexPage(), .held = true});
  ASSERT_TRUE(session->FetchList());
  ASSERT_TRUE(site.WaitHeld(1, 10000));
  EXPECT_FALSE(session->RowsEditable());
  EXPECT_FALSE(session->MoveHighlighted(qv::MoveDirection::Down, "1").changed);
  site.OpenGate();
  ASSERT_TRUE(session->WaitForList().ok);
  EXPECT_TRUE(session->RowsEditable());
  EXPECT_FALSE(session->MoveHighlighted(qv::MoveDirection::Down, "1").changed);
  EXPECT_EQ(Titles(), Gs({"第1章", "第2章", "第3章", "第4章"}));
  EXPECT_EQ(Numbers(), (std::vector<Text>{"1", "2", "3", "4"}));
}

// A tool the front end runs while it is told of another tool's rows sees that tool's rows
// whole, and the session does not wait on itself.
TEST_F(SessionToolsTest, AToolRunFromAnObserverSeesTheFinishedRowsOfTheOneBefore) {
  for (int n = 1; n <= 4; ++n) AddRow(G(("第" + std::to_string(n) + "章").c_str()), "http://127.0.0.1:9/" + std::to_string(n));
  struct InvertOnReset : qv::SessionObserver {
    qv::BookSession* session = nullptr;
    std::vector<std::vector<Text>> seen;
    void RowsReset() override {
      std::vector<Text> titles;
      for (const qv::BookRow& r : session->Rows()) titles.push_back(r.title);
      seen.push_back(titles);
      if (seen.size() == 1) session->InvertAll();
    }
  } observer;
  observer.session = session.get();
  session->AddObserver(&observer);
  session->SetHighlighted({2, 3});
  EXPECT_TRUE(session->MoveHighlighted(qv::MoveDirection::Up, "2").changed);
  session->RemoveObserver(&observer);
  ASSERT_EQ(observer.seen.size(), 2u);
  EXPECT_EQ(observer.seen[0], Gs({"第3章", "第4章", "第1章", "第2章"}));
  EXPECT_EQ(observer.seen[1], observer.seen[0]);
  for (int r = 0; r < 4; ++r) EXPECT_FALSE(session->Row(r).checked) << r;
}

}  // namespace
}  // namespace qvtest
