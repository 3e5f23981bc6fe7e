// Notices answered by their buttons or closed by their time-out, and the responsive wait.
#include "gui/notices.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <thread>

#include "gui/main_window.h"
#include "text/encoding.h"

namespace qv {
namespace {

// Installs an observer for the test's lifetime.
class ObserverScope {
 public:
  // Each scope replaces whatever observer is installed, and the destructor installs an empty one
  // instead of restoring the previous observer, so a nested scope would leave none installed on
  // exit.
  explicit ObserverScope(NoticeObserver o) { SetNoticeObserver(std::move(o)); }
  ~ObserverScope() { SetNoticeObserver({}); }
};

// One row of the table: the style passed in, what the box must show, the button the observer
// clicks, and the answer TimedNotice must return for that click.
struct StyleCase {
  NoticeStyle style;
  QMessageBox::Icon icon;
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton press;
  NoticeAnswer expected;
};

TEST(TimedNotice, StylesShowTheirIconAndButtonsAndReturnTheButtonPressed) {
  using B = QMessageBox;
  const StyleCase cases[] = {
      {NoticeStyle::kError, B::Critical, B::Ok, B::Ok, NoticeAnswer::kOk},
      {NoticeStyle::kInfo, B::Information, B::Ok, B::Ok, NoticeAnswer::kOk},
      {NoticeStyle::kYesNo, B::Question, B::Yes | B::No, B::Yes, NoticeAnswer::kYes},
      {NoticeStyle::kYesNo, B::Question, B::Yes | B::No, B::No, NoticeAnswer::kNo},
      {NoticeStyle::kYesNoCancel, B::Question, B::Yes | B::No | B::Cancel, B::Cancel,
       NoticeAnswer::kCancel},
      {NoticeStyle::kYesNoCancel, B::Question, B::Yes | B::No | B::Cancel, B::No,
       NoticeAnswer::kNo},
  };
  // The scope is declared inside the loop body, so each case's observer is removed before the next
  // case installs its own.
  for (const StyleCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.style));
    SCOPED_TRACE(c.press);
    bool seen = false;
    // The click from inside the observer is what ends TimedNotice, so every check on the box has
    // to come before it.
    ObserverScope scope([&](QMessageBox* box) {
      seen = true;
      EXPECT_EQ(box->icon(), c.icon);
      EXPECT_EQ(box->standardButtons(), c.buttons);
      EXPECT_EQ(box->windowTitle(), QString::fromUtf8("确认提醒"));
      // The GBK title and text are decoded for the box, and the text's CR LF reaches it as a
      // single LF.
      EXPECT_EQ(box->text(), QString::fromUtf8("请确认\n<是否>增加"));
      EXPECT_TRUE(box->isModal());
      QTest::mouseClick(box->button(c.press), Qt::LeftButton);
    });
    // A long time-out: the click answers long before it.
    EXPECT_EQ(TimedNotice(Utf8ToGbk("确认提醒"), Utf8ToGbk("请确认\r\n<是否>增加"), 60000, c.style),
              c.expected);
    // Fails if TimedNotice returned the expected answer without ever showing a box.
    EXPECT_TRUE(seen);
  }
}

TEST(TimedNotice, OnTheWindowThreadItIsOwnedByTheActiveWindow) {
  MainWindow w;
  w.show();
  QApplication::setActiveWindow(&w);
  // Without an active window there is no owner to compare against, so the test stops here.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  QWidget* owner = nullptr;
  bool blocksOwner = false;
  ObserverScope scope([&](QMessageBox* box) {
    owner = box->parentWidget();
    blocksOwner = QApplication::activeModalWidget() == box;
    box->button(QMessageBox::Ok)->click();
  });
  // With a time-out of 0 the notice still waits for the click and returns kOk.
  EXPECT_EQ(TimedNotice(Utf8ToGbk("提示"), "x", 0, NoticeStyle::kError), NoticeAnswer::kOk);
  EXPECT_EQ(owner, &w);
  EXPECT_TRUE(blocksOwner);
}

// A notice the engine raised (shown without waiting) may be the active window when a modal
// notice comes; it closes and goes on its own, so the modal one belongs to the window below it.
TEST(TimedNotice, ANoticeShownWithoutWaitingOwnsNoOtherNotice) {
  MainWindow w;
  w.show();
  QApplication::setActiveWindow(&w);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  QPointer<QMessageBox> first;
  QWidget* owner = nullptr;
  ObserverScope scope([&](QMessageBox* box) {
    // The first notice reaches this observer too. It is left alone so that it closes by its own 50
    // ms time-out.
    if (box->text() == QString::fromUtf8("先")) return;
    owner = box->parentWidget();
    // Answered once the first has closed itself and is gone.
    QTimer* answer = new QTimer(box);
    QObject::connect(answer, &QTimer::timeout, box, [&first, box] {
      if (!first) box->button(QMessageBox::Ok)->click();
    });
    answer->start(10);
  });
  first = ShowNotice(&w, Utf8ToGbk("提示"), Utf8ToGbk("先"), 50, NoticeStyle::kInfo);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->isModal());
  EXPECT_EQ(first->parentWidget(), &w);
  // The modal notice that follows must still choose the main window as its owner, not this
  // non-modal one.
  QApplication::setActiveWindow(first);
  EXPECT_EQ(TimedNotice(Utf8ToGbk("提示"), Utf8ToGbk("后"), 0, NoticeStyle::kInfo), NoticeAnswer::kOk);
  EXPECT_EQ(owner, &w);
  // The QPointer is null only after the first notice was deleted, showing it went on its own.
  EXPECT_EQ(first, nullptr);
}

TEST(TimedNotice, ClosesItselfAfterItsTimeOut) {
  bool seen = false;
  ObserverScope scope([&](QMessageBox*) { seen = true; });
  QElapsedTimer t;
  t.start();
  EXPECT_EQ(TimedNotice(Utf8ToGbk("提示"), Utf8ToGbk("哥们，逗我玩呢？"), 300, NoticeStyle::kError),
            NoticeAnswer::kTimedOut);
  EXPECT_GE(t.elapsed(), 299);
  EXPECT_TRUE(seen);
  // topLevelWidgets also lists hidden widgets, so this shows the timed-out box is gone, not merely
  // hidden, once TimedNotice returns.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    EXPECT_EQ(qobject_cast<QMessageBox*>(w), nullptr);
  }
}

TEST(ResponsiveWait, HandlesEventsWhileWaitingForAtLeastTheTimeAsked) {
  struct Case {
    double count;
    WaitUnit unit;
    // The count times the milliseconds per unit: 2 × 1 = 2, 2 × 7 = 14, and 0.06 s × 1000 = 60.
    qint64 atLeastMs;
  } cases[] = {{2, WaitUnit::kMilliseconds, 2},
               {2, static_cast<WaitUnit>(7), 14},  // 7 ms per unit
               {0.06, WaitUnit::kSeconds, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.unit));
    bool handled = false;
    // The queued call is posted before the wait and runs only if ResponsiveWait processes events.
    QMetaObject::invokeMethod(
        qApp, [&] { handled = true; }, Qt::QueuedConnection);
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(ResponsiveWait(c.count, c.unit));
    EXPECT_GE(t.elapsed(), c.atLeastMs);
    EXPECT_TRUE(handled);
  }
}

TEST(ResponsiveWait, ButtonPressedDuringTheWaitIsHandledInsideIt) {
  MainWindow w;
  w.show();
  auto* check = w.Find<QAbstractButton>("选择框_合并");
  // The click lands 5 ms into the 40 ms wait, so only the wait's own event processing can handle
  // it.
  QTimer::singleShot(5, check, [check] {
    QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(6, check->height() / 2));
  });
  ResponsiveWait(40, WaitUnit::kMilliseconds);
  // 按钮_合并 enabled shows the check box click was handled before ResponsiveWait returned.
  EXPECT_TRUE(w.Find("按钮_合并")->isEnabled());
}

TEST(ResponsiveWait, NothingToWaitReturnsAtOnceWithoutHandlingEvents) {
  // A zero count in any unit, and an out-of-range negative unit, both count as nothing to wait.
  for (auto [count, unit] : {std::pair{0.0, WaitUnit::kSeconds}, std::pair{0.0, WaitUnit::kHours},
                             std::pair{5.0, static_cast<WaitUnit>(-3)}}) {
    bool handled = false;
    QMetaObject::invokeMethod(
        qApp, [&] { handled = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(ResponsiveWait(count, unit));
    EXPECT_FALSE(handled);
    // The explicit processing runs the queued call, showing it was still pending and was not
    // dropped.
    QCoreApplication::processEvents();
    EXPECT_TRUE(handled);
  }
}

TEST(ResponsiveWait, OnAnotherThreadItSleeps) {
  bool ok = false;
  std::chrono::steady_clock::duration took{};
  std::thread worker([&] {
    const auto start = std::chrono::steady_clock::now();
    ok = ResponsiveWait(20, WaitUnit::kMilliseconds);
    took = std::chrono::steady_clock::now() - start;
  });
  // join makes the worker's writes to ok and took visible before they are checked.
  worker.join();
  EXPECT_TRUE(ok);
  EXPECT_GE(took, std::chrono::milliseconds(20));
}

}  // namespace
}  // namespace qv
