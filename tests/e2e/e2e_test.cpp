// The whole program offscreen: the real main window built as the program builds it, the rule
// found by typing the book's address, the chapter list fetched and the book downloaded through
// the real buttons against a book site on 127.0.0.1, notices answered as a user answers them.
// Actions during a run (pause, stop, close) are taken by the window thread while the test waits
// for the run to end, as clicks of a user are.
#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTableView>
#include <QTextBlock>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>

#include <gtest/gtest.h>

#include "gui/box_text.h"
#include "gui/notices.h"
#include "gui/failure_list.h"
#include "gui/shelf_window.h"
#include "pacing/site_pacing.h"
#include "book_site.h"
#include "download/book_files.h"
#include "download/download_state.h"
#include "program_window.h"
#include "rules/site_rule.h"
#include "gui/rule_window/rule_window.h"
#include "gui/rule_window/rule_window_hooks.h"
#include "text/encoding.h"
#include "library/book_state.h"
#include "download/rule_check.h"
#include "url_catcher.h"
#include "web/http_fetch.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qvtest {
namespace {

using qvtest::SiteAnswer;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qv::Text;

Text G(const std::string& utf8) { return qv::Utf8ToGbk(utf8); }

std::string ChapterTitle(int n) {
  static const char* names[] = {"初入江湖", "夜雨孤灯", "山门试剑", "远行", "旧友重逢"};
  return "第" + std::to_string(n) + "章 " + names[(n - 1) % 5];
}

// The chapter's HTML on the page, and the chapter file it gives: the title line on top, the
// spaces and line breaks of the markup turned into text.
std::string ChapterBody(int n) {
  return "&nbsp;&nbsp;&nbsp;&nbsp;第" + std::to_string(n) +
         "章的第一段。<br /><br />&nbsp;&nbsp;&nbsp;&nbsp;第二段：山风吹过天玄峰。";
}
std::string ChapterFileText(int n) {
  return ChapterTitle(n) + "\r\n    第" + std::to_string(n) + "章的第一段。\r\n    第二段：山风吹过天玄峰。";
}

// Steps taken on the window thread while the test waits for the window to come to rest: each
// waits for its condition, then acts once; the next one starts after it.
class Script {
 public:
  Script() {
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { Tick(); });
    timer_.start(2);
  }
  void Then(std::function<bool()> when, std::function<void()> act) {
    steps_.push_back({std::move(when), std::move(act)});
  }
  bool Done() const { return steps_.empty() && !busy_; }

 private:
  struct Step {
    std::function<bool()> when;
    std::function<void()> act;
  };
  void Tick() {
    if (busy_ || steps_.empty() || !steps_.front().when()) return;
    std::function<void()> act = std::move(steps_.front().act);
    steps_.pop_front();
    busy_ = true;
    act();
    busy_ = false;
  }
  QTimer timer_;
  std::deque<Step> steps_;
  bool busy_ = false;
};

// Accepts every input box the program shows (as it opens them, with its initial text) and
// counts them; the table tools ask their row counts through such boxes.
class InputBoxAnswerer {
 public:
  InputBoxAnswerer() {
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QInputDialog*>(w);
        if (dialog == nullptr || !dialog->isVisible()) continue;
        ++shown;
        dialog->accept();
      }
    });
    timer_.start(5);
  }
  int shown = 0;

 private:
  QTimer timer_;
};

class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    std::string pattern = (fs::temp_directory_path() / "qv_e2e_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::current_path(dir_);
    site = std::make_unique<BookSite>();
    // Refused chapters are tried again after a few ms, against a site nobody was refused by.
    qv::SitePacing::Shared().ResetForTesting();
    qv::SetBackOffBaseForTesting(2);
  }

  void TearDown() override {
    qv::SetBackOffBaseForTesting(0);
    site->OpenGate();
    program.reset();
    notices.reset();
    site.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    fs::current_path(old_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A book of `chapters` chapters on the site, the rule file with a rule for the site, and the
  // program's window. The page shows the title and the author with spaces the fetch removes.
  void Open(int chapters) {
    chapters_ = chapters;
    std::vector<std::string> titles, bodies;
    for (int n = 1; n <= chapters; ++n) {
      titles.push_back(G(ChapterTitle(n)));
      bodies.push_back(G(ChapterBody(n)));
    }
    site->SetBook(G(" 天玄记　"), G("张 三"), titles, bodies);
    WriteRuleFile(site->Base());
    notices = std::make_unique<NoticeLog>();
    program = std::make_unique<ProgramWindow>();
  }

  // The user's way to a filled table: the address typed, the fetch button, its notice answered.
  void FetchBook() {
    program->TypeAddress(site->IndexAddress());
    ASSERT_TRUE(program->FetchChapters());
    ASSERT_EQ(table().RowCount(), chapters_);
    notices->Clear();
  }

  // Returns once the run has ended and its notice, if any, is answered.
  void Download() { ASSERT_TRUE(program->Download()); }
  bool Fetching() { return program->session().book().Activity() == qv::SessionActivity::kFetchingList; }

  TableView table() { return program->table(); }
  Text Status(int row) { return table().CellText(row, qv::kColStatus); }
  std::string FileUtf8(const std::string& pathUtf8) {
    return qv::GbkToUtf8(qv::ReadFileBytes(G(pathUtf8)));
  }
  bool FileExists(const std::string& pathUtf8) { return qv::RegularFileExists(G(pathUtf8)); }
  std::string ChapterPath(int n) { return "天玄记/" + std::to_string(n) + ".txt"; }
  static constexpr const char* kBookPath = "天玄记(张三).txt";
  // The notice of a merged book: it names the book file.
  QString BookDone(const fs::path& folder = {}) {
    const fs::path book = (folder.empty() ? fs::current_path() : folder) / fs::u8path(kBookPath);
    return Shown("整本小说下载完毕\r\n" + book.string());
  }

  // The whole book as the merge writes it: every chapter, a blank line between chapters.
  std::string WholeBook() {
    std::string book;
    for (int n = 1; n <= chapters_; ++n) {
      book += ChapterFileText(n);
      if (n != chapters_) book += "\r\n\r\n";
    }
    return book;
  }

  // A row saved by the run: unchecked, "下载完毕", its file holds the chapter.
  void ExpectSaved(int n) {
    SCOPED_TRACE("chapter " + std::to_string(n));
    EXPECT_EQ(Status(n - 1), G("下载完毕"));
    EXPECT_EQ(table().CheckState(n - 1), 0);
    EXPECT_EQ(FileUtf8(ChapterPath(n)), ChapterFileText(n));
  }
  // A row the run never touched.
  void ExpectUntouched(int n) {
    SCOPED_TRACE("chapter " + std::to_string(n));
    EXPECT_EQ(Status(n - 1), G("等待下载"));
    EXPECT_EQ(table().CheckState(n - 1), 1);
    EXPECT_FALSE(FileExists(ChapterPath(n)));
  }

  // The controls as a run leaves them.
  void ExpectIdleControls() {
    EXPECT_TRUE(program->Enabled("按钮_下载章节内容"));
    EXPECT_FALSE(program->Enabled("按钮_暂停继续"));
    EXPECT_FALSE(program->Enabled("按钮_停止"));
    EXPECT_TRUE(program->Enabled("选择框_页面抓取"));
    EXPECT_TRUE(program->Enabled("选择框_合并"));
    EXPECT_TRUE(program->RuleWindowEnabled());
    EXPECT_TRUE(program->Enabled("按钮_获取章节标题"));
    for (const char* tool : {"按钮_删除选择", "按钮_上移", "按钮_下移"}) {
      EXPECT_TRUE(program->Enabled(tool)) << tool;
    }
    EXPECT_EQ(program->Text("按钮_暂停继续"), G("暂停"));
  }

  std::unique_ptr<BookSite> site;
  std::unique_ptr<NoticeLog> notices;
  std::unique_ptr<ProgramWindow> program;
  int chapters_ = 0;
  fs::path dir_, old_;
};

TEST_F(E2eTest, TheTypedAddressFindsTheRuleAndTheFetchFillsTheTable) {
  Open(5);
  EXPECT_FALSE(program->Enabled("按钮_下载章节内容"));
  program->TypeAddress(site->IndexAddress());
  EXPECT_EQ(program->Text("标签4"), G("已找到此网站的下载规则，可直接点击下载"));
  qv::RuleWindow* rules = qv::RuleWindowOf(program->window());
  ASSERT_NE(rules, nullptr);
  EXPECT_EQ(qv::WidgetText(rules->FieldBox(qv::RuleField::kSite)), site->Base());
  EXPECT_EQ(qv::WidgetText(rules->FieldBox(qv::RuleField::kListPattern)),
            "<dd.*?><a href=\"(.*?)\">(.*?)</a></dd>");

  ASSERT_TRUE(program->FetchChapters());
  ASSERT_EQ(table().RowCount(), 5);
  for (int r = 0; r < 5; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(table().CellText(r, qv::kColNumber), qv::Decimal(r + 1));
    EXPECT_EQ(table().CellText(r, qv::kColTitle), G(ChapterTitle(r + 1)));
    EXPECT_EQ(table().CellText(r, qv::kColLink), std::to_string(r + 1) + ".html");
    EXPECT_EQ(Status(r), G("等待下载"));
    EXPECT_EQ(table().CheckState(r), 1);
  }
  EXPECT_TRUE(program->window().chapterView()->isColumnHidden(qv::kColLink));
  EXPECT_EQ(program->Text("标签_书名"), G("天玄记"));
  EXPECT_EQ(program->Text("标签_作者"), G("张三"));
  EXPECT_EQ(program->Text("编辑框_尾行"), "5");
  EXPECT_EQ(program->Text("编辑框_相对网址"), site->Base() + "book/");
  EXPECT_EQ(program->Text("标签4"), G("小说章节名获取成功，请点击下载章节内容！"));
  ASSERT_EQ(notices->Seen().size(), 1u);
  EXPECT_EQ(notices->Seen()[0].title, Shown("提示"));
  EXPECT_EQ(notices->Seen()[0].text, Shown("小说章节名获取完毕\r\n(3秒后自动关闭)"));
  EXPECT_EQ(notices->Seen()[0].icon, QMessageBox::Information);

  EXPECT_TRUE(program->Enabled("按钮_下载章节内容"));
  EXPECT_TRUE(program->Enabled("按钮_获取章节标题"));
  EXPECT_TRUE(program->RuleWindowEnabled());
  EXPECT_FALSE(program->Enabled("按钮_暂停继续"));
  EXPECT_FALSE(program->Enabled("按钮_停止"));
  EXPECT_EQ(site->Requests("/book/index.html"), 1);
}

TEST_F(E2eTest, AFullRunWithAutoMergeWritesTheBookAndSaysSoUntilAnswered) {
  Open(3);
  FetchBook();
  ASSERT_TRUE(program->Checked("选择框_合并"));
  // Held past the three seconds after which the fetch's notices close themselves.
  notices->SetHold(3300);
  // The run is over when its notice shows: its buttons, its speed and the title have settled.
  struct AtNotice {
    bool pause = true, stop = true, download = false;
    QString speed, title;
  } atNotice;
  notices->OnShow([&](const SeenNotice&) {
    atNotice = {program->Enabled("按钮_暂停继续"), program->Enabled("按钮_停止"),
                program->Enabled("按钮_下载章节内容"), program->Find<QLabel>("标签_速度")->text(),
                program->window().windowTitle()};
  });
  UrlCatcher opened;
  notices->AnswerWithAction(Shown("打开文件夹"));
  Download();

  ASSERT_EQ(notices->Seen().size(), 1u);
  const SeenNotice& done = notices->Seen()[0];
  EXPECT_EQ(done.title, Shown("提示"));
  EXPECT_EQ(done.text, BookDone());
  EXPECT_EQ(done.icon, QMessageBox::Information);
  EXPECT_EQ(done.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  EXPECT_EQ(done.actions, (std::vector<QString>{Shown("打开文件夹"), Shown("打开小说")}));
  EXPECT_TRUE(done.answered);  // it was still open: no time-out
  EXPECT_FALSE(atNotice.pause);
  EXPECT_FALSE(atNotice.stop);
  EXPECT_TRUE(atNotice.download);
  EXPECT_EQ(atNotice.speed, QString());
  EXPECT_EQ(atNotice.title, QStringLiteral("Quorvane"));
  // 打开文件夹 opened the folder the book is in, and nothing else.
  EXPECT_EQ(opened.opened, std::vector<QUrl>{QUrl::fromLocalFile(QString::fromStdString(fs::current_path().string()))});
  EXPECT_EQ(program->Text("标签4"), G("整本小说下载完毕"));

  for (int n = 1; n <= 3; ++n) ExpectSaved(n);
  EXPECT_EQ(FileUtf8(kBookPath),
            "第1章 初入江湖\r\n    第1章的第一段。\r\n    第二段：山风吹过天玄峰。\r\n\r\n"
            "第2章 夜雨孤灯\r\n    第2章的第一段。\r\n    第二段：山风吹过天玄峰。\r\n\r\n"
            "第3章 山门试剑\r\n    第3章的第一段。\r\n    第二段：山风吹过天玄峰。");
  EXPECT_FALSE(FileExists(std::string(kBookPath) + ".part"));
  ExpectIdleControls();
  EXPECT_TRUE(program->Checked("选择框_合并"));
  EXPECT_FALSE(program->Enabled("按钮_合并"));
  auto* progress = program->Find<QProgressBar>("进度条1");
  EXPECT_EQ(progress->value(), 3);
  EXPECT_EQ(progress->maximum(), 3);
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(site->Requests(n), 1);
}

// A site that splits chapters over pages: the next-page pattern typed into the rule window is
// what the run follows, and the book holds every page of every chapter.
TEST_F(E2eTest, ABookWithSplitChaptersMergesComplete) {
  Open(3);
  auto later = [](int n, int k) {
    return G("<br /><br />&nbsp;&nbsp;&nbsp;&nbsp;第" + std::to_string(n) + "章第" +
             std::to_string(k) + "页。");
  };
  site->SplitChapter(2, {later(2, 2)});
  site->SplitChapter(3, {later(3, 2), later(3, 3)});
  program->TypeAddress(site->IndexAddress());
  qv::RuleWindow* rules = qv::RuleWindowOf(program->window());
  ASSERT_NE(rules, nullptr);
  // Entered as typed text is (key clicks cannot give Chinese characters).
  rules->SettingBox(qv::RuleSetting::kPagePattern)
      ->insert(qv::QStringFromGbk(BookSite::NextPagePattern()));
  ASSERT_TRUE(program->FetchChapters());
  notices->Clear();
  Download();

  ASSERT_EQ(notices->Texts(), std::vector<QString>{BookDone()});
  const std::string pages2 = "\r\n    第2章第2页。";
  const std::string pages3 = "\r\n    第3章第2页。\r\n    第3章第3页。";
  EXPECT_EQ(FileUtf8(kBookPath), ChapterFileText(1) + "\r\n\r\n" + ChapterFileText(2) + pages2 +
                                     "\r\n\r\n" + ChapterFileText(3) + pages3);
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(Status(n - 1), G("下载完毕")) << n;
  EXPECT_EQ(site->Requests("/book/2_2.html"), 1);
  EXPECT_EQ(site->Requests("/book/3_3.html"), 1);
  EXPECT_EQ(site->Requests("/book/3_4.html"), 0);
}

TEST_F(E2eTest, WithoutAutoMergeTheRunReportsAndTheMergeButtonJoinsTheBook) {
  Open(3);
  FetchBook();
  program->Click("选择框_合并");
  ASSERT_FALSE(program->Checked("选择框_合并"));
  EXPECT_TRUE(program->Enabled("按钮_合并"));
  Download();

  EXPECT_EQ(program->Text("标签4"),
            G("有0个章节的内容下载失败，请点击继续下载，或直接手动合并小说"));
  ASSERT_EQ(notices->Seen().size(), 1u);
  EXPECT_EQ(notices->Seen()[0].title, Shown("提示"));
  EXPECT_EQ(notices->Seen()[0].text, Shown("章节内容已下载完毕"));
  EXPECT_EQ(notices->Seen()[0].icon, QMessageBox::Information);
  for (int n = 1; n <= 3; ++n) ExpectSaved(n);
  EXPECT_FALSE(FileExists(kBookPath));
  ExpectIdleControls();
  EXPECT_FALSE(program->Checked("选择框_合并"));
  EXPECT_TRUE(program->Enabled("按钮_合并"));

  notices->Clear();
  UrlCatcher opened;
  notices->AnswerWithAction(Shown("打开小说"));
  program->Click("按钮_合并");
  ASSERT_TRUE(program->Settle());
  EXPECT_EQ(FileUtf8(kBookPath), WholeBook());
  EXPECT_EQ(program->Text("标签4"), G("整本小说下载完毕"));
  ASSERT_EQ(notices->Texts(), std::vector<QString>{BookDone()});
  // The merge button's notice opens the book itself.
  EXPECT_EQ(opened.opened, std::vector<QUrl>{QUrl::fromLocalFile(
                               QString::fromStdString((fs::current_path() / fs::u8path(kBookPath)).string()))});
  EXPECT_TRUE(program->Enabled("按钮_合并"));
}

TEST_F(E2eTest, ThreeFailuresWithAutoMergeLeaveTheBookUnmergedAndTheMergeButtonOn) {
  Open(5);
  for (int n : {2, 3, 5}) site->SetEmpty(n);
  FetchBook();
  Download();

  for (int n : {1, 4}) ExpectSaved(n);
  for (int n : {2, 3, 5}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Status(n - 1), G("失败3次：HTTP 404"));
    EXPECT_EQ(table().CheckState(n - 1), 1);
    EXPECT_EQ(site->Requests(n), 3);
    EXPECT_FALSE(FileExists(ChapterPath(n)));
  }
  EXPECT_EQ(program->Text("标签4"),
            G("有3个章节的内容下载失败，请点击继续下载，或直接手动合并小说"));
  EXPECT_TRUE(notices->Seen().empty());
  EXPECT_FALSE(FileExists(kBookPath));
  EXPECT_FALSE(program->Checked("选择框_合并"));
  EXPECT_TRUE(program->Enabled("选择框_合并"));
  EXPECT_TRUE(program->Enabled("按钮_合并"));
  ExpectIdleControls();

  // The run took auto-merge back; that is not the user's choice: after a restart it is back.
  program.reset();
  program = std::make_unique<ProgramWindow>();
  EXPECT_TRUE(program->Checked("选择框_合并"));
  EXPECT_FALSE(program->Enabled("按钮_合并"));
  // What the user sets is kept.
  program->Click("选择框_合并");
  program.reset();
  program = std::make_unique<ProgramWindow>();
  EXPECT_FALSE(program->Checked("选择框_合并"));
}

// After a run with failures their list opens from the status line: each given-up row with its
// title and whole reason (the cell may cut it; its tool tip does not), and 重试失败章节
// downloads exactly those rows again.
TEST_F(E2eTest, TheFailureListNamesTheGivenUpRowsAndRetriesThem) {
  Open(5);
  for (int n : {2, 5}) site->SetEmpty(n);
  site->Serve("/book/3.html", SiteAnswer{.body = "busy", .status = 503});
  FetchBook();
  auto* failuresButton = program->Find<QPushButton>("按钮_失败章节");
  ASSERT_NE(failuresButton, nullptr);
  EXPECT_FALSE(failuresButton->isVisible());
  Download();

  qv::ChapterModel* model = program->window().chapterModel();
  EXPECT_EQ(model->data(model->index(2, qv::kColStatus), Qt::ToolTipRole).toString(),
            Shown("失败3次：HTTP 503"));
  EXPECT_EQ(model->data(model->index(0, qv::kColTitle), Qt::ToolTipRole).toString(),
            Shown(ChapterTitle(1)));
  auto* bar = program->Find<QProgressBar>("进度条1");
  EXPECT_EQ(bar->toolTip(), bar->text());
  EXPECT_EQ(bar->toolTip(), Shown("已下载 2 / 共 5，失败 3"));
  ASSERT_TRUE(failuresButton->isVisible());
  program->Click("按钮_失败章节");
  qv::FailureList* list = program->session().failureList();
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(list->isVisible());
  EXPECT_EQ(list->windowTitle(), Shown("失败章节"));
  QTableWidget* rows = list->table();
  ASSERT_EQ(rows->rowCount(), 3);
  const struct {
    const char* row;
    int chapter;
    const char* reason;
  } expected[] = {{"2", 2, "失败3次：HTTP 404"}, {"3", 3, "失败3次：HTTP 503"}, {"5", 5, "失败3次：HTTP 404"}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows->item(i, 0)->text(), Shown(expected[i].row));
    EXPECT_EQ(rows->item(i, 1)->text(), Shown(ChapterTitle(expected[i].chapter)));
    EXPECT_EQ(rows->item(i, 2)->text(), Shown(expected[i].reason));
    EXPECT_EQ(rows->item(i, 2)->toolTip(), Shown(expected[i].reason));
    // A short title is shown whole.
    EXPECT_GE(rows->columnWidth(1), rows->fontMetrics().horizontalAdvance(rows->item(i, 1)->text()));
  }

  // The site answers now; the user had unchecked row 3 meanwhile: the retry checks it again.
  for (int n : {2, 5}) site->SetEmpty(n, false);
  site->Serve("/book/3.html", SiteAnswer{.body = site->ChapterPage(3)});
  table().SetCheckState(2, false);
  const int before1 = site->Requests(1);
  list->findChild<QPushButton*>(Shown("按钮_重试失败章节"))->click();
  EXPECT_FALSE(list->isVisible());
  ASSERT_TRUE(program->Settle());
  for (int n : {2, 5}) ExpectSaved(n);
  EXPECT_EQ(Status(2), G("下载完毕"));
  EXPECT_EQ(site->Requests(1), before1);  // a saved row is not fetched again
  EXPECT_FALSE(failuresButton->isVisible());
  EXPECT_EQ(bar->toolTip(), Shown("已下载 5 / 共 5"));
}

// A run against a site that misbehaves in several ways: the failed rows stay checked with their
// reasons, no book is written and the whole book is not announced.
TEST_F(E2eTest, AMixedRunKeepsTheFailedRowsCheckedWithTheirReasonsAndMakesNoBook) {
  Open(5);
  site->SetEmpty(2);  // 404
  site->Serve("/book/3.html", SiteAnswer{.body = "busy", .status = 503});
  site->Serve("/book/4.html", G("<html><body>访问过于频繁，请稍后再试</body></html>"));
  FetchBook();
  ASSERT_TRUE(program->Checked("选择框_合并"));
  Download();

  for (int n : {1, 5}) ExpectSaved(n);
  const std::pair<int, const char*> failed[] = {
      {2, "失败3次：HTTP 404"}, {3, "失败3次：HTTP 503"}, {4, "失败3次：未找到正文"}};
  for (const auto& [n, status] : failed) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Status(n - 1), G(status));
    EXPECT_EQ(table().CheckState(n - 1), 1);
    EXPECT_FALSE(FileExists(ChapterPath(n)));
  }
  EXPECT_EQ(program->Text("标签4"),
            G("有3个章节的内容下载失败，请点击继续下载，或直接手动合并小说"));
  EXPECT_FALSE(FileExists(kBookPath));
  for (const QString& text : notices->Texts()) EXPECT_FALSE(text.startsWith(Shown("整本小说下载完毕")));
}

// The bar counts the book: saved rows of all rows, given-up ones apart in its text. A run that
// ends with failures keeps naming them and shows the first given-up row, though the run has
// followed its chapters to the end of the table; a new fetch starts the bar again, from the
// chapters the book state knows as saved.
TEST_F(E2eTest, TheBarCountsTheBookAndTheEndOfARunShowsTheFirstGivenUpRow) {
  Open(80);
  for (int n : {3, 70}) site->SetEmpty(n);
  FetchBook();
  auto* bar = program->Find<QProgressBar>("进度条1");
  EXPECT_EQ(bar->text(), Shown("已下载 0 / 共 80"));
  EXPECT_EQ(bar->maximum(), 80);
  QTableView* view = program->window().chapterView();
  auto visible = [view](int row) {
    const QRect r = view->visualRect(view->model()->index(row, 0));
    return r.isValid() && view->viewport()->rect().intersects(r);
  };
  Download();

  EXPECT_EQ(program->Text("标签4"),
            G("有2个章节的内容下载失败，请点击继续下载，或直接手动合并小说"));
  EXPECT_EQ(bar->value(), 78);
  EXPECT_EQ(bar->maximum(), 80);
  EXPECT_EQ(bar->text(), Shown("已下载 78 / 共 80，失败 2"));
  EXPECT_TRUE(visible(2));
  EXPECT_FALSE(visible(79));  // the run had followed its chapters to the end

  // The two given-up chapters answer now: the book is whole.
  for (int n : {3, 70}) site->SetEmpty(n, false);
  Download();
  EXPECT_EQ(bar->value(), 80);
  EXPECT_EQ(bar->text(), Shown("已下载 80 / 共 80"));

  // Fetched again, the book state knows every chapter saved; the list of a book with nothing
  // saved (its folder gone) starts the bar again.
  FetchBook();
  EXPECT_EQ(bar->value(), 80);
  EXPECT_EQ(bar->text(), Shown("已下载 80 / 共 80"));
  fs::remove_all(fs::u8path("天玄记"));
  FetchBook();
  EXPECT_EQ(bar->value(), 0);
  EXPECT_EQ(bar->text(), Shown("已下载 0 / 共 80"));
}

// The rule test in the real rule window: the row picked in 测试章节 is tried, and the text it
// shows as saved is the very text the download then saves for that row; 查看源码 shows the
// pages with what the rule matched marked; a redirected list page names its final address.
TEST_F(E2eTest, TheRuleTestTriesThePickedRowAsTheDownloadSavesItAndShowsTheSource) {
  Open(3);
  site->Serve("/old.html", SiteAnswer{.status = 301, .headers = {{"Location", site->IndexAddress()}}});
  FetchBook();
  qv::RuleWindow* rw = qv::RuleWindowOf(program->window());
  ASSERT_NE(rw, nullptr);
  auto test = [&] {
    rw->TestButton()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !rw->TestUnderWay(); }, 20000));
    return rw->TestResultView()->toPlainText();
  };
  EXPECT_EQ(rw->TestChapterBox()->accessibleName(), Shown("测试章节"));
  rw->TestChapterBox()->setValue(2);
  const QString shown = test();
  EXPECT_TRUE(shown.contains(Shown("4. 第2行章节：" + ChapterTitle(2)))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(Shown("结果：规则可用")));
  EXPECT_EQ(site->Requests(1), 0);  // only the picked row was fetched

  Download();
  ExpectSaved(2);
  // The preview is the whole chapter here (under 500 characters): exactly the saved file.
  const QString head = Shown("保存的内容（前 500 字）：") + "\n";
  const qsizetype from = shown.indexOf(head);
  ASSERT_GE(from, 0);
  const qsizetype to = shown.indexOf("\n" + Shown("结果："), from);
  ASSERT_GT(to, from);
  QString saved = Shown(FileUtf8(ChapterPath(2)));
  saved.remove('\r');
  EXPECT_EQ(shown.mid(from + head.size(), to - from - head.size()), saved);

  // The source view: the pages, with the title, the author, each chapter match, both markers
  // and the body between them marked.
  EXPECT_EQ(rw->SourceButton()->accessibleName(), Shown("查看源码"));
  EXPECT_EQ(rw->SourceView()->accessibleName(), Shown("页面源码"));
  rw->SourceButton()->click();
  EXPECT_TRUE(rw->SourceView()->isVisibleTo(rw));
  EXPECT_FALSE(rw->TestResultView()->isVisibleTo(rw));
  std::map<int, QStringList> marked;
  for (const QTextEdit::ExtraSelection& sel : rw->SourceView()->extraSelections()) {
    marked[sel.format.property(QTextFormat::UserProperty).toInt()] << sel.cursor.selectedText();
  }
  ASSERT_EQ(marked[qv::SourceMark::kTitle].size(), 1);
  EXPECT_EQ(marked[qv::SourceMark::kTitle][0].trimmed(), Shown("天玄记"));
  EXPECT_EQ(marked[qv::SourceMark::kAuthor], QStringList{Shown("张 三")});
  ASSERT_EQ(marked[qv::SourceMark::kChapter].size(), 3);
  EXPECT_TRUE(marked[qv::SourceMark::kChapter][1].contains(Shown(ChapterTitle(2))));
  EXPECT_EQ(marked[qv::SourceMark::kLeftMarker], QStringList{"<div id=\"content\">"});
  EXPECT_EQ(marked[qv::SourceMark::kRightMarker], QStringList{"</div>"});
  ASSERT_EQ(marked[qv::SourceMark::kBody].size(), 1);
  EXPECT_TRUE(marked[qv::SourceMark::kBody][0].contains(Shown("第2章的第一段")));
  rw->SourceButton()->click();
  EXPECT_TRUE(rw->TestResultView()->isVisibleTo(rw));
  EXPECT_FALSE(rw->SourceView()->isVisibleTo(rw));

  // A list page reached through a redirect names where it ended.
  qv::SetWidgetText(rw->TestAddressBox(), G(site->Base() + "old.html"));
  const QString moved = test();
  EXPECT_TRUE(moved.contains(Shown("最终地址（重定向后）：" + site->IndexAddress()))) << moved.toStdString();
}

// A page-capture rule's step 4 goes through the embedded browser, as its download does: a body
// written by the page's script, which a plain fetch never sees, is what the test shows.
TEST_F(E2eTest, TheRuleTestOfACaptureRuleLoadsTheChapterInTheBrowser) {
  Open(3);
  site->Serve("/book/2.html",
              G("<html><body><div>【正文开始】<span id=\"c\"></span>【正文结束】</div><script>"
                "window.addEventListener('load', function () { document.getElementById('c')"
                ".textContent = '脚本写出的第二章正文，只有浏览器看得到。'; });</script></body></html>"));
  FetchBook();
  qv::RuleWindow* rw = qv::RuleWindowOf(program->window());
  ASSERT_NE(rw, nullptr);
  qv::SetWidgetText(rw->FieldBox(qv::RuleField::kLeftMarker), G("【正文开始】"));
  qv::SetWidgetText(rw->FieldBox(qv::RuleField::kRightMarker), G("【正文结束】"));
  rw->TestChapterBox()->setValue(2);

  // Over HTTP the page holds only the empty element the script fills.
  rw->TestButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !rw->TestUnderWay(); }, 20000));
  const QString plain = rw->TestResultView()->toPlainText();
  EXPECT_TRUE(plain.contains("<span id=\"c\"></span>")) << plain.toStdString();
  EXPECT_FALSE(plain.contains(Shown("脚本写出")));
  EXPECT_EQ(rw->TestBrowser(), nullptr);

  program->Click("选择框_页面抓取");
  ASSERT_TRUE(program->Checked("选择框_页面抓取"));
  rw->TestButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !rw->TestUnderWay(); }, 30000));
  const QString shown = rw->TestResultView()->toPlainText();
  EXPECT_TRUE(shown.contains(Shown("通过浏览器载入（页面抓取）"))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(Shown(ChapterTitle(2) + "\n脚本写出的第二章正文，只有浏览器看得到。")))
      << shown.toStdString();
  EXPECT_TRUE(shown.contains(Shown("结果：规则可用")));
  EXPECT_NE(rw->TestBrowser(), nullptr);

  // A page the browser never finishes is given up after the wait, with its sentence.
  site->Silence("/book/3.html");
  rw->SetCaptureWaitLimit(300ms);
  rw->TestChapterBox()->setValue(3);
  rw->TestButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !rw->TestUnderWay(); }, 20000));
  EXPECT_TRUE(rw->TestResultView()->toPlainText().contains(
      Shown("第3行章节页面在浏览器中载入失败：页面加载超时")))
      << rw->TestResultView()->toPlainText().toStdString();
}

// A failed chapter-list fetch shows its reason and leaves nothing to download; an address
// without a rule fetches nothing and says how to add one.
TEST_F(E2eTest, AFailedListFetchAndAnAddressWithoutARule) {
  Open(3);
  // Each failed or refused fetch comes after a book was fetched: none leaves that book shown
  // or its download armed.
  FetchBook();
  ASSERT_TRUE(program->Enabled("按钮_下载章节内容"));
  site->Serve("/book/index.html", SiteAnswer{.body = "<h1>404 Not Found</h1>", .status = 404});
  program->TypeAddress(site->IndexAddress());
  ASSERT_TRUE(program->FetchChapters());
  EXPECT_EQ(program->Text("标签4"), G("章节获取失败：HTTP 404"));
  EXPECT_EQ(program->Text("标签_书名"), "");
  EXPECT_EQ(table().RowCount(), 0);
  EXPECT_FALSE(program->Enabled("按钮_下载章节内容"));

  const int before = site->TotalRequests();
  program->TypeAddress("http://127.0.0.2:1/book/index.html");
  EXPECT_EQ(program->Text("标签4"), G("未找到此网站的下载规则，请自行增加规则"));
  notices->Clear();
  program->Click("按钮_获取章节标题");
  EXPECT_EQ(program->Text("标签4"), G("没有此网站的下载规则：请在规则设定中增加规则"));
  ASSERT_EQ(notices->Seen().size(), 1u);
  EXPECT_EQ(notices->Seen()[0].text, Shown("没有此网站的下载规则：请在规则设定中增加规则"));
  EXPECT_EQ(site->TotalRequests(), before);
  EXPECT_FALSE(program->Enabled("按钮_下载章节内容"));

  // Refused before anything is sent, each in its own words.
  site->Serve("/book/index.html", SiteAnswer{.body = site->IndexPage()});  // the list again
  const struct {
    const char* typed;
    const char* said;
  } refused[] = {
      {"http://127.0.0.2:1/book/index.html", "没有此网站的下载规则：请在规则设定中增加规则"},
      {"", "请输入章节列表网址"},
      {"htp:/127.0.0.1/book/", "网址无效：htp:/127.0.0.1/book/"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.typed);
    FetchBook();
    ASSERT_TRUE(program->Enabled("按钮_下载章节内容"));
    program->TypeAddress(r.typed);
    notices->Clear();
    const int requests = site->TotalRequests();
    program->Click("按钮_获取章节标题");
    ASSERT_TRUE(program->Settle());
    EXPECT_EQ(program->Text("标签4"), G(r.said));
    EXPECT_EQ(notices->Texts(), std::vector<QString>{Shown(r.said)});
    EXPECT_EQ(site->TotalRequests(), requests);
    EXPECT_EQ(table().RowCount(), 0);
    EXPECT_EQ(program->Text("标签_书名"), "");
    EXPECT_EQ(program->Text("标签_作者"), "");
    EXPECT_FALSE(program->Find<QProgressBar>("进度条1")->isTextVisible());
    EXPECT_FALSE(program->Enabled("按钮_下载章节内容"));
  }
}

// The keys go where the hands are: Enter fetches, Ctrl+D starts the run and the table takes
// the keys, so Space pauses instead of typing into the address. While the run works the
// window title shows the book's progress; Esc closes the shelf window.
TEST_F(E2eTest, ARunStartedByKeysTakesTheKeysToTheTableAndShowsItsProgressInTheTitle) {
  Open(4);
  program->TypeAddress(site->IndexAddress());
  QApplication::setActiveWindow(&program->window());
  auto* address = program->Find<QLineEdit>("编辑框_章节列表网址");
  address->setFocus();
  QTest::keyClick(address, Qt::Key_Return);
  ASSERT_TRUE(program->Settle());
  ASSERT_EQ(table().RowCount(), 4);
  EXPECT_EQ(program->window().windowTitle(), QStringLiteral("Quorvane"));
  // Chapters 3 and 4 wait for the gate: the run stays at two of four.
  for (int n : {3, 4}) site->Serve("/book/" + std::to_string(n) + ".html", {.body = site->ChapterPage(n), .held = true});
  const QString typed = address->text();
  // The fetch's notice has come and gone: the main window is the active one again.
  QApplication::setActiveWindow(&program->window());
  address->setFocus();
  QTest::keyClick(address, Qt::Key_D, Qt::ControlModifier);
  ASSERT_TRUE(program->session().book().Busy());
  EXPECT_EQ(program->window().focusWidget(), program->window().chapterView());
  ASSERT_TRUE(QTest::qWaitFor([&] { return site->Held() == 2 && Status(1) == G("下载完毕") && Status(0) == G("下载完毕"); }, 20000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return program->window().windowTitle() == Shown("50% 天玄记 — quorvane"); }, 5000))
      << program->window().windowTitle().toStdString();
  QTest::keyClick(program->window().chapterView(), Qt::Key_Space);
  EXPECT_EQ(program->Text("按钮_暂停继续"), G("继续"));
  EXPECT_EQ(address->text(), typed);  // nothing typed into the address
  QTest::keyClick(program->window().chapterView(), Qt::Key_Space);
  EXPECT_EQ(program->Text("按钮_暂停继续"), G("暂停"));
  site->OpenGate();
  ASSERT_TRUE(program->Settle());
  for (int n = 1; n <= 4; ++n) ExpectSaved(n);
  EXPECT_EQ(program->window().windowTitle(), QStringLiteral("Quorvane"));

  program->Click("按钮_书架");
  qv::ShelfWindow* shelf = program->session().shelfWindow();
  ASSERT_NE(shelf, nullptr);
  ASSERT_TRUE(shelf->isVisible());
  QApplication::setActiveWindow(shelf);
  QTest::keyClick(shelf, Qt::Key_Escape);
  EXPECT_FALSE(shelf->isVisible());
}

TEST_F(E2eTest, PauseAndResumeOnTheRealButtonHoldAndReleaseThePool) {
  // More chapters than the pool has workers, so some wait in the queue at the pause.
  Open(40);
  FetchBook();
  site->HoldChapters(true);
  std::vector<Text> captions;
  int atPause = -1;
  int afterWait = -1;
  Clock::time_point pausedAt;
  Script script;
  script.Then([&] { return site->Held() >= 5; },
              [&] {
                captions.push_back(program->Text("按钮_暂停继续"));
                program->Click("按钮_暂停继续");
                captions.push_back(program->Text("按钮_暂停继续"));
                site->OpenGate();  // the chapters under way finish while paused
              });
  // The requests under way are answered and saved; chapters a worker took but had not sent
  // wait for the run to go on.
  auto underWay = [&] {
    for (int r = 0; r < table().RowCount(); ++r) {
      if (Status(r) == G("正在下载")) return true;
    }
    return false;
  };
  script.Then([&] { return site->Held() == 0 && !underWay(); },
              [&] {
                atPause = site->ChapterRequests();
                pausedAt = Clock::now();
              });
  script.Then([&] { return Clock::now() - pausedAt >= 300ms; },
              [&] {
                afterWait = site->ChapterRequests();
                program->Click("按钮_暂停继续");
                captions.push_back(program->Text("按钮_暂停继续"));
              });
  Download();

  ASSERT_TRUE(script.Done());
  EXPECT_EQ(captions, (std::vector<Text>{G("暂停"), G("继续"), G("暂停")}));
  EXPECT_EQ(afterWait, atPause);  // no chapter began while paused
  EXPECT_GE(atPause, 5);
  EXPECT_LT(atPause, 40);
  for (int n = 1; n <= 40; ++n) ExpectSaved(n);
  EXPECT_EQ(notices->Texts(), std::vector<QString>{BookDone()});
  ExpectIdleControls();
}

TEST_F(E2eTest, StopDropsTheQueueAndLaterRunsRestartThenReuseThePool) {
  Open(40);
  FetchBook();
  site->HoldChapters(true);
  bool stopped = false;
  Script script;
  script.Then([&] { return site->Held() >= 5; },
              [&] {
                program->Click("按钮_停止");
                stopped = true;
                site->OpenGate();  // the chapters under way finish
              });
  Download();

  ASSERT_TRUE(stopped);
  int fetched = 0;
  for (int n = 1; n <= 40; ++n) {
    ASSERT_LE(site->Requests(n), 1) << n;
    if (site->Requests(n) == 1) {
      ++fetched;
      ExpectSaved(n);
    } else {
      ExpectUntouched(n);
    }
  }
  EXPECT_GE(fetched, 5);
  EXPECT_LT(fetched, 40);
  // No finish step: no notice, no book; the status says the run stopped, with its counts.
  EXPECT_TRUE(notices->Seen().empty());
  EXPECT_FALSE(FileExists(kBookPath));
  EXPECT_EQ(program->Text("标签4"),
            G("已停止：已下载 ") + qv::Decimal(fetched) + G(" 个章节，失败 0 个"));
  ExpectIdleControls();
  // The pool is shared by every book's run: stopping one run leaves it running.
  EXPECT_TRUE(qv::DownloadPool().IsRunning());

  // The next run fetches exactly the rows still checked.
  site->HoldChapters(false);
  Download();
  for (int n = 1; n <= 40; ++n) {
    EXPECT_EQ(site->Requests(n), 1) << n;
    ExpectSaved(n);
  }
  EXPECT_EQ(notices->Texts(), std::vector<QString>{BookDone()});
  EXPECT_EQ(FileUtf8(kBookPath), WholeBook());
  ASSERT_TRUE(qv::DownloadPool().IsRunning());

  // After a completed run the pool still runs, and the next run works on it as it is.
  notices->Clear();
  program->Click("按钮_全选");
  bool leftRunning = true;
  Script watch;
  watch.Then([&] { return !program->Enabled("按钮_下载章节内容"); },
             [&] { leftRunning = qv::DownloadPool().IsRunning(); });
  Download();
  EXPECT_TRUE(watch.Done());
  EXPECT_TRUE(leftRunning);
  EXPECT_TRUE(qv::DownloadPool().IsRunning());
  for (int n = 1; n <= 40; ++n) {
    EXPECT_EQ(site->Requests(n), 2) << n;
    ExpectSaved(n);
  }
  EXPECT_EQ(notices->Texts(), std::vector<QString>{BookDone()});
}

// An address of another site typed during a run shows that site's rule: other markers, page
// capture on. The run goes on with the rule it started with and saves every chapter whole.
TEST_F(E2eTest, AnAddressTypedDuringARunLeavesTheRunWithTheRuleItStartedWith) {
  Open(3);
  FetchBook();
  site->HoldChapters(true);
  Script script;
  script.Then([&] { return site->Held() >= 3; },
              [&] {
                program->TypeAddress("http://book.2345.com/book/1.html");
                site->OpenGate();
              });
  Download();

  ASSERT_TRUE(script.Done());
  qv::RuleWindow* rules = qv::RuleWindowOf(program->window());
  ASSERT_NE(rules, nullptr);
  EXPECT_EQ(qv::WidgetText(rules->FieldBox(qv::RuleField::kSite)), "http://book.2345.com/");
  EXPECT_TRUE(program->Checked("选择框_页面抓取"));
  for (int n = 1; n <= 3; ++n) ExpectSaved(n);
  EXPECT_EQ(notices->Texts(), std::vector<QString>{BookDone()});
  EXPECT_EQ(FileUtf8(kBookPath), WholeBook());
}

TEST_F(E2eTest, TheRowToolsAndTheFetchAreOffDuringARunAndOnAfter) {
  Open(6);
  FetchBook();
  site->HoldChapters(true);
  std::vector<Text> titlesBefore;
  for (int r = 0; r < 6; ++r) titlesBefore.push_back(table().CellText(r, qv::kColTitle));
  const char* locked[] = {"按钮_删除选择", "按钮_上移", "按钮_下移", "按钮_获取章节标题",
                          "按钮_下载章节内容", "选择框_页面抓取"};
  std::vector<bool> lockedEnabled;
  bool pauseOn = false, stopOn = false, mergeCheckOn = false, ruleWindowOn = true;
  InputBoxAnswerer inputs;
  Script script;
  script.Then([&] { return site->Held() >= 1; },
              [&] {
                for (const char* name : locked) lockedEnabled.push_back(program->Enabled(name));
                pauseOn = program->Enabled("按钮_暂停继续");
                stopOn = program->Enabled("按钮_停止");
                mergeCheckOn = program->Enabled("选择框_合并");
                ruleWindowOn = program->RuleWindowEnabled();
                // Pressed all the same: nothing moves, nothing goes, no fetch starts.
                program->window().chapterView()->selectRow(2);
                for (const char* name : {"按钮_上移", "按钮_下移", "按钮_删除选择",
                                         "按钮_获取章节标题"}) {
                  program->Click(name);
                }
                site->OpenGate();
              });
  Download();

  ASSERT_TRUE(script.Done());
  EXPECT_EQ(inputs.shown, 0);
  EXPECT_EQ(lockedEnabled, std::vector<bool>(6, false));
  EXPECT_TRUE(pauseOn);
  EXPECT_TRUE(stopOn);
  EXPECT_TRUE(mergeCheckOn);
  EXPECT_FALSE(ruleWindowOn);
  ASSERT_EQ(table().RowCount(), 6);
  for (int r = 0; r < 6; ++r) EXPECT_EQ(table().CellText(r, qv::kColTitle), titlesBefore[r]);
  EXPECT_EQ(site->Requests("/book/index.html"), 1);
  for (int n = 1; n <= 6; ++n) ExpectSaved(n);
  ExpectIdleControls();

  // Working again: the highlighted row moves up by the one row the tool asks for.
  program->window().chapterView()->clearSelection();
  program->window().chapterView()->selectRow(2);
  program->Click("按钮_上移");
  EXPECT_EQ(inputs.shown, 1);
  EXPECT_EQ(table().CellText(1, qv::kColTitle), titlesBefore[2]);
  EXPECT_EQ(table().CellText(2, qv::kColTitle), titlesBefore[1]);
}

// The program is killed with SIGKILL in the middle of a run and started again: the list fetched
// again shows the chapters saved before the kill done and unchecked, and the next run fetches
// only the others; the merged book is the whole book.
TEST_F(E2eTest, AProgramKilledMidRunComesBackWithItsSavedChaptersAndFetchesOnlyTheRest) {
  chapters_ = 30;
  std::vector<std::string> titles, bodies;
  for (int n = 1; n <= chapters_; ++n) {
    titles.push_back(G(ChapterTitle(n)));
    bodies.push_back(G(ChapterBody(n)));
  }
  site->SetBook(G(" 天玄记　"), G("张 三"), titles, bodies);
  // Chapters 1 to 12 answer; the others wait at the gate, so the run is under way at the kill.
  auto chapterPath = [](int n) { return "/book/" + std::to_string(n) + ".html"; };
  for (int n = 13; n <= chapters_; ++n) {
    site->Serve(chapterPath(n), SiteAnswer{.body = site->ChapterPage(n), .held = true});
  }
  WriteRuleFile(site->Base());

  const std::string killed = QV_KILLED_PROGRAM_PATH;
  const std::string address = site->IndexAddress();
  const std::string log = (dir_ / "killed.log").string();
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    execl(killed.c_str(), killed.c_str(), address.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  // The twelve saves reach the book state (each recorded as it is saved), and the run waits.
  int recorded = 0;
  const auto until = Clock::now() + 60s;
  while (Clock::now() < until) {
    const std::optional<qv::BookState> state = qv::ReadBookState(G("天玄记"));
    recorded = state ? state->SavedCount() : 0;
    if (recorded == 12 && site->Held() > 0) break;
    std::this_thread::sleep_for(20ms);
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  ASSERT_EQ(recorded, 12);
  for (int n = 13; n <= chapters_; ++n) {
    site->Serve(chapterPath(n), SiteAnswer{.body = site->ChapterPage(n)});
  }

  // Started again.
  notices = std::make_unique<NoticeLog>();
  program = std::make_unique<ProgramWindow>();
  FetchBook();
  for (int n = 1; n <= 12; ++n) ExpectSaved(n);
  for (int n = 13; n <= chapters_; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Status(n - 1), G("等待下载"));
    EXPECT_EQ(table().CheckState(n - 1), 1);
  }
  EXPECT_EQ(program->Text("标签4"), G("共 30 章，已下载 12 章，新增 18 章"));
  EXPECT_EQ(program->Find<QProgressBar>("进度条1")->text(), Shown("已下载 12 / 共 30"));
  std::vector<int> before;
  for (int n = 1; n <= chapters_; ++n) before.push_back(site->Requests(n));
  Download();
  for (int n = 1; n <= chapters_; ++n) {
    EXPECT_EQ(site->Requests(n) - before[n - 1], n <= 12 ? 0 : 1) << "chapter " << n;
    ExpectSaved(n);
  }
  EXPECT_EQ(FileUtf8(kBookPath), WholeBook());
}

TEST_F(E2eTest, ADoubleClickOnADownloadedRowOpensItsChapterFile) {
  Open(3);
  site->SetEmpty(2);
  FetchBook();
  Download();
  ASSERT_EQ(Status(0), G("下载完毕"));
  ASSERT_EQ(Status(1), G("失败3次：HTTP 404"));

  UrlCatcher catcher;
  QTableView* view = program->window().chapterView();
  auto doubleClick = [&](int row, int column) {
    const QModelIndex index = view->model()->index(row, column);
    view->scrollTo(index);
    // As a mouse sends it: press, release, then the second press as a double-click.
    const QPoint at = view->visualRect(index).center();
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at);
  };
  auto urlOf = [&](int n) {
    return QUrl::fromLocalFile(
        QString::fromStdString((dir_ / qv::FsPath(G(ChapterPath(n)))).string()));
  };

  doubleClick(0, qv::kColTitle);
  ASSERT_EQ(catcher.opened.size(), 1u);
  EXPECT_EQ(catcher.opened[0], urlOf(1));
  EXPECT_EQ(catcher.opened[0].toLocalFile().toStdString(), (dir_ / "天玄记" / "1.txt").string());
  doubleClick(0, qv::kColNumber);  // the check-box column opens nothing
  doubleClick(1, qv::kColTitle);   // given up: no file
  EXPECT_EQ(catcher.opened.size(), 1u);
  doubleClick(2, qv::kColStatus);
  ASSERT_EQ(catcher.opened.size(), 2u);
  EXPECT_EQ(catcher.opened[1], urlOf(3));
}

TEST_F(E2eTest, ClosingTheWindowMidRunDropsTheQueueAndWaitsForTheRunningChapters) {
  Open(30);
  FetchBook();
  site->HoldChapters(true);
  bool closed = false;
  bool idleAfterClose = false;
  std::vector<Text> statusAfterClose;
  std::thread gate;
  Script script;
  // Closing asks first; the user says yes, stop.
  notices->AnswerWith(QMessageBox::Yes);
  script.Then([&] { return site->Held() >= 5; },
              [&] {
                // The held chapters are let through while the close waits for them (the
                // window thread waits: the gate opens from another thread).
                gate = std::thread([&] {
                  std::this_thread::sleep_for(300ms);
                  site->OpenGate();
                });
                program->window().close();
                closed = true;
                idleAfterClose = qv::DownloadPool().IsIdle();
                for (int r = 0; r < 30; ++r) statusAfterClose.push_back(Status(r));
              });
  Download();
  if (gate.joinable()) gate.join();

  ASSERT_TRUE(closed);
  EXPECT_FALSE(program->window().isVisible());
  EXPECT_TRUE(idleAfterClose);
  int fetched = 0;
  for (int n = 1; n <= 30; ++n) {
    ASSERT_LE(site->Requests(n), 1) << n;
    if (site->Requests(n) == 1) {
      ++fetched;
      EXPECT_EQ(statusAfterClose[n - 1], G("下载完毕")) << n;  // saved before the close ended
      ExpectSaved(n);
    } else {
      ExpectUntouched(n);
    }
  }
  EXPECT_GE(fetched, 5);
  EXPECT_LT(fetched, 30);
  // The one question, answered yes.
  ASSERT_EQ(notices->Seen().size(), 1u);
  EXPECT_EQ(notices->Seen()[0].buttons, QMessageBox::Yes | QMessageBox::No);
  EXPECT_TRUE(notices->Seen()[0].answered);
  notices->Clear();
  notices->AnswerWith(QMessageBox::NoButton);
  EXPECT_FALSE(FileExists(kBookPath));

  // The program-level objects outlive the window and serve the next one.
  ASSERT_TRUE(qv::ProcessObjectsExist());
  EXPECT_TRUE(qv::DownloadPool().IsIdle());
  program.reset();
  program = std::make_unique<ProgramWindow>();
  site->HoldChapters(false);
  FetchBook();
  Download();
  for (int n = 1; n <= 30; ++n) ExpectSaved(n);
  EXPECT_EQ(FileUtf8(kBookPath), WholeBook());
  EXPECT_EQ(notices->Texts(), std::vector<QString>{BookDone()});
}

TEST_F(E2eTest, ClosingTheWindowWhileTheListFetchWaitsOnASilentServerEndsIt) {
  Open(3);
  site->Silence("/book/silent.html");
  program->TypeAddress(site->Base() + "book/silent.html");
  program->Click("按钮_获取章节标题");
  ASSERT_TRUE(QTest::qWaitFor([&] { return site->Held() == 1; }, 5000));
  ASSERT_TRUE(Fetching());

  const auto t0 = Clock::now();
  program->window().close();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
  RecordProperty("close_ms", static_cast<int>(took.count()));

  EXPECT_FALSE(Fetching());
  // The server still holds the request: the close ended the transfer, no answer or time-out.
  EXPECT_EQ(site->Held(), 1);
  // Nothing reached the closed window: no notice, the fetch's texts as the press left them.
  QTest::qWait(100);
  EXPECT_TRUE(notices->Seen().empty());
  EXPECT_EQ(program->Text("标签4"), G("正在获取小说章节名，请稍等..."));
  // The fetch button still offers to cancel, as the press left it.
  EXPECT_EQ(program->Text("按钮_获取章节标题"), G("取消"));
  program.reset();
  // Closing ends every later transfer of the process too; the tests go on fetching.
  qv::ResumeFetchesForTesting();
}

TEST_F(E2eTest, ACancelledFetchLeavesTheTableEmptyAndTheButtonsIdle) {
  Open(3);
  site->Silence("/book/silent.html");
  program->TypeAddress(site->Base() + "book/silent.html");
  // Enter in the address box fetches, as the button does.
  QTest::keyClick(program->Find("编辑框_章节列表网址"), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return site->Held() == 1; }, 5000));
  ASSERT_TRUE(Fetching());
  // While it runs the button offers to cancel and the bar is busy.
  EXPECT_EQ(program->Text("按钮_获取章节标题"), G("取消"));
  EXPECT_TRUE(program->Enabled("按钮_获取章节标题"));
  EXPECT_EQ(program->Find<QProgressBar>("进度条1")->maximum(), 0);
  // Enter again does not cancel it.
  QTest::keyClick(program->Find("编辑框_章节列表网址"), Qt::Key_Return);
  EXPECT_TRUE(Fetching());

  program->Click("按钮_获取章节标题");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !Fetching() && program->Text("按钮_获取章节标题") == G("获取章节标题"); },
      5000));
  EXPECT_EQ(table().RowCount(), 0);
  EXPECT_EQ(program->Text("标签_书名"), "");
  EXPECT_EQ(program->Text("编辑框_相对网址"), "");
  EXPECT_EQ(program->Text("标签4"), G("已取消获取章节列表"));
  EXPECT_TRUE(program->Enabled("按钮_获取章节标题"));
  EXPECT_TRUE(program->RuleWindowEnabled());
  EXPECT_EQ(program->Find<QProgressBar>("进度条1")->maximum(), 1);
  EXPECT_TRUE(notices->Seen().empty());  // a cancel is no failure
  // The server still holds the request: the transfer was ended by the cancel, not answered.
  EXPECT_EQ(site->Held(), 1);

  // The next fetch works as ever.
  FetchBook();
  EXPECT_EQ(table().RowCount(), 3);
}

TEST_F(E2eTest, CtrlZUndoesARowDeleteOnceAndAFetchForgetsIt) {
  Open(6);
  FetchBook();
  QTableView* view = program->window().chapterView();
  table().SetHighlight(1, true);
  table().SetHighlight(3, true);
  QApplication::setActiveWindow(&program->window());
  view->setFocus();
  QTest::keyClick(view, Qt::Key_Delete);
  ASSERT_EQ(table().RowCount(), 4);
  EXPECT_EQ(table().CellText(1, qv::kColTitle), G(ChapterTitle(3)));
  table().SetCheckState(0, false);  // changed after the delete: the undo puts back the rows before it
  QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
  ASSERT_EQ(table().RowCount(), 6);
  for (int r = 0; r < 6; ++r) {
    EXPECT_EQ(table().CellText(r, qv::kColNumber), std::to_string(r + 1));
    EXPECT_EQ(table().CellText(r, qv::kColTitle), G(ChapterTitle(r + 1)));
    EXPECT_EQ(table().CheckState(r), 1);
  }
  // Once only.
  EXPECT_FALSE(program->session().UndoRowEdit());
  // A fetch forgets the edit before it.
  table().SetHighlight(0, true);
  program->Click("按钮_删除选择");
  EXPECT_TRUE(program->session().CanUndo());
  FetchBook();
  EXPECT_FALSE(program->session().CanUndo());
  EXPECT_EQ(table().RowCount(), 6);
}

TEST_F(E2eTest, ADownloadIntoAChosenFolderLandsThere) {
  Open(3);
  const fs::path folder = dir_ / "书库";
  fs::create_directories(folder);
  qv::MainWindow::SetFolderPickerForTesting(
      [&](QWidget*, const QString&) { return QString::fromStdString(folder.string()); });
  program->Click("按钮_保存到");
  qv::MainWindow::SetFolderPickerForTesting({});
  FetchBook();
  Download();
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(FileUtf8((folder / ChapterPath(n)).string()), ChapterFileText(n)) << n;
    EXPECT_FALSE(FileExists(ChapterPath(n))) << n;  // nothing beside the program
  }
  EXPECT_TRUE(FileExists((folder / kBookPath).string()));
  EXPECT_FALSE(FileExists(kBookPath));
  EXPECT_EQ(notices->Texts(), std::vector<QString>{BookDone(folder)});
}

TEST_F(E2eTest, ClosingMidRunAndAnsweringNoKeepsTheRunGoing) {
  Open(6);
  FetchBook();
  site->SetChapterDelay(100);
  bool stillOpen = false;
  Script script;
  script.Then([&] { return site->ChapterRequests() >= 1; },
              [&] { stillOpen = !program->window().close() && program->window().isVisible(); });
  Download();  // the notice log answers the question with its default: No
  EXPECT_TRUE(stillOpen);
  ASSERT_GE(notices->Seen().size(), 1u);
  EXPECT_EQ(notices->Seen()[0].buttons, QMessageBox::Yes | QMessageBox::No);
  for (int n = 1; n <= 6; ++n) ExpectSaved(n);
}

}  // namespace
}  // namespace qvtest

namespace qvtest {
namespace {

TEST_F(E2eTest, TheShelfListsADownloadedBookChecksItAndUpdatesIt) {
  Open(3);
  FetchBook();
  Download();
  ASSERT_EQ(FileUtf8(kBookPath), WholeBook());
  for (int n = 4; n <= 5; ++n) site->AddChapter(G(ChapterTitle(n)), G(ChapterBody(n)));

  program->Click("按钮_书架");
  qv::ShelfWindow* shelf = program->session().shelfWindow();
  ASSERT_NE(shelf, nullptr);
  EXPECT_TRUE(shelf->isVisible());
  auto* list = shelf->findChild<QTableWidget*>(Shown("书架列表"));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->rowCount(), 1);
  auto cell = [&](int column) { return list->item(0, column)->text(); };
  using W = qv::ShelfWindow;
  EXPECT_EQ(cell(W::kTitle), Shown("天玄记"));
  EXPECT_EQ(cell(W::kAuthor), Shown("张三"));
  EXPECT_EQ(cell(W::kRule), Shown("本地书站"));
  EXPECT_EQ(cell(W::kCount), Shown("3/3"));
  EXPECT_EQ(cell(W::kNew), Shown("0"));
  // The fetch before the download was its last check.
  EXPECT_NE(cell(W::kChecked), Shown("未检查"));
  auto press = [&](const char* name) {
    auto* b = shelf->findChild<QPushButton*>(Shown(name));
    ASSERT_NE(b, nullptr) << name;
    ASSERT_TRUE(b->isEnabled()) << name;
    QTest::mouseClick(b, Qt::LeftButton);
  };

  // 检查更新: the new count, and no chapter fetched.
  const int chapterRequests = site->ChapterRequests();
  notices->Clear();
  press("按钮_检查更新");
  const auto until = Clock::now() + 10s;
  while (shelf->CheckUnderWay() && Clock::now() < until) qv::ResponsiveWait(2);
  ASSERT_FALSE(shelf->CheckUnderWay());
  EXPECT_EQ(cell(W::kCount), Shown("3/5"));
  EXPECT_EQ(cell(W::kNew), Shown("2"));
  EXPECT_EQ(cell(W::kStatus), Shown("共 5 章，已下载 3 章，新增 2 章"));
  EXPECT_NE(shelf->findChild<QLabel*>(Shown("标签_书架状态"))->text().indexOf(Shown("1 本书有新章节")), -1);
  EXPECT_EQ(site->ChapterRequests(), chapterRequests);
  EXPECT_EQ(table().RowCount(), 3) << "the main table is left as it was";
  EXPECT_TRUE(notices->Seen().empty());

  // 全部更新: a session of its own for the book, only the new chapters, the book merged, no box
  // waiting for an answer.
  auto updateAll = [&] {
    press("按钮_全部更新");
    const auto end = Clock::now() + 20s;
    while (shelf->UpdateUnderWay() && Clock::now() < end) qv::ResponsiveWait(2);
  };
  updateAll();
  EXPECT_FALSE(shelf->UpdateUnderWay());
  EXPECT_EQ(site->Requests(4), 1);
  EXPECT_EQ(site->Requests(5), 1);
  EXPECT_EQ(site->ChapterRequests(), chapterRequests + 2);
  chapters_ = 5;
  EXPECT_EQ(FileUtf8(kBookPath), WholeBook());
  EXPECT_EQ(cell(W::kCount), Shown("5/5"));
  EXPECT_EQ(cell(W::kNew), Shown("0"));
  EXPECT_NE(cell(W::kStatus).indexOf(Shown("已更新 2 章")), -1) << cell(W::kStatus).toStdString();
  EXPECT_TRUE(notices->Seen().empty());
  EXPECT_EQ(table().RowCount(), 3) << "the main table is left as it was";
  EXPECT_TRUE(program->Enabled("按钮_获取章节标题"));

  // 全部更新 without a check first: the book's list is fetched anew and the chapter the site
  // added since is downloaded.
  site->AddChapter(G(ChapterTitle(6)), G(ChapterBody(6)));
  updateAll();
  EXPECT_FALSE(shelf->UpdateUnderWay());
  EXPECT_EQ(site->Requests(6), 1);
  EXPECT_EQ(site->ChapterRequests(), chapterRequests + 3);
  chapters_ = 6;
  EXPECT_EQ(FileUtf8(kBookPath), WholeBook());
  EXPECT_EQ(cell(W::kCount), Shown("6/6"));

  // 打开: the address into the main window, the list fetched, the saved rows unchecked.
  program->TypeAddress("http://127.0.0.1:1/elsewhere/");
  program->session().book().SetRows({});
  ASSERT_TRUE(program->Settle());
  ASSERT_EQ(table().RowCount(), 0);
  press("按钮_打开");
  ASSERT_TRUE(program->Settle());
  EXPECT_EQ(qv::GbkToUtf8(program->Text("编辑框_章节列表网址")), site->IndexAddress());
  ASSERT_EQ(table().RowCount(), 6);
  for (int n = 1; n <= 6; ++n) ExpectSaved(n);

  // 移除, answered Yes: off the shelf, its files stay.
  notices->AnswerWith(QMessageBox::Yes);
  press("按钮_移除");
  EXPECT_EQ(list->rowCount(), 0);
  EXPECT_TRUE(FileExists(kBookPath));
  EXPECT_TRUE(FileExists(ChapterPath(5)));
}

TEST_F(E2eTest, StopUpdateStopsEveryBookUnderWay) {
  Open(3);
  FetchBook();
  Download();
  for (int n = 4; n <= 43; ++n) site->AddChapter(G(ChapterTitle(n)), G(ChapterBody(n)));
  // A second book on the shelf, on another site of the same host (the same rule).
  BookSite second;
  second.SetBook(G("地灵书"), G("李四"), {G("第1章 入山")}, {G("&nbsp;&nbsp;入山。")});
  {
    qv::ShelfBook book;
    book.title = G("地灵书");
    book.author = G("李四");
    book.address = second.IndexAddress();
    book.folder = qv::AbsoluteFolder(G("地灵书"));
    book.total = 1;
    ASSERT_TRUE(qv::Shelf(qv::EngineSession::ShelfPath()).Put(book));
  }
  // The first book's list is checked, so it has new chapters to update.
  program->Click("按钮_书架");
  qv::ShelfWindow* shelf = program->session().shelfWindow();
  ASSERT_NE(shelf, nullptr);
  ASSERT_EQ(shelf->Books().size(), 2u);
  auto* update = shelf->findChild<QPushButton*>(Shown("按钮_全部更新"));
  shelf->CheckForUpdates();
  const auto until = Clock::now() + 10s;
  while (shelf->CheckUnderWay() && Clock::now() < until) qv::ResponsiveWait(2);
  ASSERT_EQ(shelf->Books()[0].Missing(), 40);
  const int secondLists = second.Requests("/book/index.html");

  // Both books run at once (the second's list is asked for while the first's chapters are
  // held); the stop ends them both.
  site->HoldChapters(true);
  second.HoldChapters(true);
  QString caption;
  Script script;
  script.Then([&] { return site->Held() >= 1 && second.Requests("/book/index.html") > secondLists; },
              [&] {
                caption = update->text();
                QTest::mouseClick(update, Qt::LeftButton);  // 停止更新
                site->OpenGate();  // the chapters under way finish
                second.OpenGate();
              });
  QTest::mouseClick(update, Qt::LeftButton);
  const auto end = Clock::now() + 20s;
  while (shelf->UpdateUnderWay() && Clock::now() < end) qv::ResponsiveWait(2);
  ASSERT_TRUE(script.Done());
  EXPECT_EQ(caption, Shown("停止更新"));
  EXPECT_EQ(update->text(), Shown("全部更新"));
  EXPECT_TRUE(update->isEnabled());
  EXPECT_FALSE(shelf->UpdateUnderWay());
  // The runs were stopped: not every new chapter was fetched, and nothing was merged.
  int fetched = 0;
  for (int n = 4; n <= 43; ++n) fetched += site->Requests(n);
  EXPECT_GE(fetched, 1);
  EXPECT_LT(fetched, 40);
  EXPECT_EQ(second.Requests("/book/index.html"), secondLists + 1);
  EXPECT_NE(shelf->findChild<QLabel*>(Shown("标签_书架状态"))->text().indexOf(Shown("全部更新已停止")), -1);
  auto* list = shelf->findChild<QTableWidget*>(Shown("书架列表"));
  for (int row = 0; row < 2; ++row) {
    EXPECT_NE(list->item(row, qv::ShelfWindow::kStatus)->text().indexOf(Shown("已停止")), -1) << row;
  }
  EXPECT_EQ(qv::GbkToUtf8(qv::ReadFileBytes(G(kBookPath))), WholeBook()) << "the old book stays";
  EXPECT_TRUE(program->Enabled("按钮_下载章节内容"));
}

}  // namespace
}  // namespace qvtest
