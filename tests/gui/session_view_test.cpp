// What a book session reports reaches the window without any thread waiting for it: events
// from workers are gathered and drawn on the window thread in one batch, the window's own
// actions are drawn before their handler returns, and the user's input goes to the session.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QStyle>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include "gui/box_text.h"
#include "table_click.h"
#include "gui/engine_session.h"
#include "gui/main_window.h"
#include "gui/notices.h"
#include "gui/session_events.h"
#include "text/encoding.h"

namespace qv {
namespace {

using Clock = std::chrono::steady_clock;

class ObserverScope {
 public:
  explicit ObserverScope(NoticeObserver o) { SetNoticeObserver(std::move(o)); }
  ~ObserverScope() { SetNoticeObserver({}); }
};

std::vector<BookRow> Rows(int n) {
  std::vector<BookRow> rows;
  for (int i = 0; i < n; ++i) {
    BookRow r;
    r.number = RowNumberText(i);
    r.title = Utf8ToGbk("第") + Decimal(i + 1) + Utf8ToGbk("章");
    r.address = "http://127.0.0.1:1/" + std::to_string(i + 1) + ".html";
    r.link = std::to_string(i + 1) + ".html";
    rows.push_back(std::move(r));
  }
  return rows;
}

TEST(SessionEvents, AWorkersEventsNeverWaitAndAreDrawnTogetherOnTheWindowThread) {
  std::vector<SessionBatch> drawn;
  std::vector<bool> onWindowThread;
  SessionEvents events([&](SessionBatch b) {
    onWindowThread.push_back(QThread::currentThread() == qApp->thread());
    drawn.push_back(std::move(b));
  });
  // The window thread handles no event while the worker reports: the worker is not held up.
  std::thread worker([&] {
    for (int i = 0; i < 2000; ++i) events.RowsChanged({i % 50, (i + 7) % 50});
    events.RowTaken(12);
    events.RowTaken(30);
    events.StatusChanged("a");
    events.StatusChanged("b");
    events.Notice(SessionNotice{"t", "first"});
    events.ProgressChanged();
    events.Notice(SessionNotice{"t", "second"});
    RunResult run;
    run.started = true;
    run.failed = 2;
    events.RunFinished(run);
  });
  worker.join();
  EXPECT_TRUE(drawn.empty());
  EXPECT_TRUE(events.Pending());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !drawn.empty(); }, 5000));
  QTest::qWait(2 * SessionEvents::kDrawGap.count());
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(onWindowThread, std::vector<bool>{true});
  const SessionBatch& b = drawn[0];
  std::vector<int> all(50);
  for (int i = 0; i < 50; ++i) all[static_cast<size_t>(i)] = i;
  EXPECT_EQ(b.rows, all);  // each changed row once, in order
  EXPECT_FALSE(b.rowsReset);
  EXPECT_EQ(b.taken, 30);
  EXPECT_EQ(b.status, Text("b"));
  EXPECT_TRUE(b.progress);
  ASSERT_EQ(b.notices.size(), 2u);
  EXPECT_EQ(b.notices[0].text, "first");
  EXPECT_EQ(b.notices[1].text, "second");
  ASSERT_TRUE(b.run.has_value());
  EXPECT_EQ(b.run->failed, 2);
  EXPECT_FALSE(events.Pending());

  // A reset draws every row: the rows changed around it are not listed apart.
  events.RowsChanged({3});
  events.RowsReset();
  events.RowsChanged({4});
  events.DrawNow();  // at once, as after the window's own call to the session
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_TRUE(drawn[1].rowsReset);
  EXPECT_TRUE(drawn[1].rows.empty());
  // The draw posted for them finds nothing left.
  QTest::qWait(2 * SessionEvents::kDrawGap.count());
  EXPECT_EQ(drawn.size(), 2u);
}

class SessionViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<MainWindow>();
    session_ = std::make_unique<EngineSession>(*window_);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }
  void TearDown() override {
    session_.reset();
    window_.reset();
  }
  // Handles events until the session's reports are drawn.
  bool Settle() {
    return QTest::qWaitFor([&] { return session_->Settled(); }, 5000);
  }
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<EngineSession> session_;
};

TEST_F(SessionViewTest, RowsSetFromAnotherThreadAreDrawnAndTheUsersClicksReachTheSession) {
  BookSession& book = session_->book();
  std::thread worker([&] {
    book.SetBook(Utf8ToGbk("天玄记"), Utf8ToGbk("张三"), "http://127.0.0.1:1/book/");
    book.SetRows(Rows(300));
  });
  worker.join();
  ASSERT_TRUE(Settle());
  ChapterModel* model = window_->chapterModel();
  ASSERT_EQ(model->Count(), 300);
  EXPECT_EQ(model->Cell(299, kColTitle), Utf8ToGbk("第300章"));
  EXPECT_EQ(model->Cell(0, kColStatus), Utf8ToGbk("等待下载"));
  EXPECT_EQ(WidgetText(window_->Find("标签_书名")), Utf8ToGbk("天玄记"));
  EXPECT_EQ(WidgetText(window_->Find("标签_作者")), Utf8ToGbk("张三"));
  EXPECT_EQ(WidgetText(window_->Find("编辑框_相对网址")), "http://127.0.0.1:1/book/");
  EXPECT_EQ(window_->Find<QProgressBar>("进度条1")->text(), QString::fromUtf8("已下载 0 / 共 300"));

  // The user's check-box click and selection are the session's rows at once.
  QTableView* view = window_->chapterView();
  ClickRowCheckBox(view, 1);
  EXPECT_FALSE(book.Row(1).checked);
  EXPECT_TRUE(book.Row(0).checked);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(model->index(2, 1)).center());
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                    view->visualRect(model->index(4, 1)).center());
  EXPECT_TRUE(book.Row(3).highlighted);
  EXPECT_FALSE(book.Row(1).highlighted);
  EXPECT_EQ(HighlightedRows(book.Rows()), (std::vector<int>{2, 3, 4}));

  // A tool of the window works on the session's rows and draws them before its handler returns.
  QTest::mouseClick(window_->Find("按钮_取消选择"), Qt::LeftButton);
  EXPECT_FALSE(book.Row(3).checked);
  EXPECT_FALSE(model->Checked(3));
  QTest::mouseClick(window_->Find("按钮_删除选择"), Qt::LeftButton);
  EXPECT_EQ(book.RowCount(), 297);
  EXPECT_EQ(model->Count(), 297);
  EXPECT_EQ(model->Cell(2, kColTitle), Utf8ToGbk("第6章"));
  EXPECT_TRUE(session_->CanUndo());
  EXPECT_TRUE(session_->UndoRowEdit());
  EXPECT_EQ(model->Count(), 300);
  EXPECT_EQ(model->Cell(2, kColTitle), Utf8ToGbk("第3章"));
}

TEST_F(SessionViewTest, TheSessionsNoticeShowsOverTheWindowWithoutHoldingItUp) {
  QWidget* owner = nullptr;
  bool modal = true;
  QPointer<QMessageBox> shown;
  ObserverScope scope([&](QMessageBox* box) {
    owner = box->parentWidget();
    modal = box->isModal() || QApplication::activeModalWidget() == box;
    shown = box;
  });
  // Nothing checked: the session says so, and the button's handler returns with it shown.
  auto* download = window_->Find<QAbstractButton>("按钮_下载章节内容");
  download->setEnabled(true);
  download->click();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->text(), QString::fromUtf8("没有需要下载的章节"));
  EXPECT_EQ(WidgetText(window_->Find("标签4")), Utf8ToGbk("没有需要下载的章节"));
  EXPECT_EQ(owner, window_.get());
  EXPECT_FALSE(modal);
  // The window goes on while it is open; the session is settled once it is answered.
  EXPECT_TRUE(window_->isEnabled());
  EXPECT_FALSE(session_->Settled());
  shown->button(QMessageBox::Ok)->click();
  EXPECT_TRUE(Settle());
}

// The move's row-count box belongs to the main window, even when the active window is an engine
// notice that has just been answered (it deletes itself, and would take the box with it).
TEST_F(SessionViewTest, TheMovesInputBoxOutlivesANoticeJustAnswered) {
  BookSession& book = session_->book();
  std::vector<BookRow> rows = Rows(5);
  for (BookRow& r : rows) r.checked = false;
  rows[2].highlighted = true;
  book.SetRows(rows);
  ASSERT_TRUE(Settle());
  QPointer<QMessageBox> notice;
  ObserverScope scope([&](QMessageBox* box) { notice = box; });
  auto* download = window_->Find<QAbstractButton>("按钮_下载章节内容");
  download->setEnabled(true);
  download->click();  // nothing checked: a notice
  ASSERT_NE(notice, nullptr);
  QApplication::setActiveWindow(notice);
  notice->button(QMessageBox::Ok)->click();  // it goes with the next events
  QWidget* owner = nullptr;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QInputDialog*>(top);
      if (dialog == nullptr || !dialog->isVisible()) continue;
      owner = dialog->parentWidget();
      dialog->accept();
    }
  });
  answer.start(5);
  QTest::mouseClick(window_->Find("按钮_上移"), Qt::LeftButton);
  EXPECT_EQ(owner, window_.get());
  EXPECT_EQ(notice, nullptr);
  EXPECT_EQ(book.Row(1).title, rows[2].title);
}

}  // namespace
}  // namespace qv
