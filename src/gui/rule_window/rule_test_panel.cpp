/*
 * Builds the rule window's test controls and runs each test on a worker thread, handing its
 * progress and result back to the panel's thread through queued calls. Start cancels earlier runs,
 * raises generation_ and launches a thread that calls Check. Check runs CheckRule and, for a
 * page-capture rule whose chapter still awaits capture, loads that chapter through loader_ under
 * loadMu_. ShowProgress and TakeResult act only while their generation still equals generation_,
 * so a dropped run's messages are ignored. Finished threads are joined by CollectThreads, which
 * Start, TakeResult and the destructor call.
 */
#include "gui/rule_window/rule_test_panel.h"

#include "rules/rule_store.h"
#include "text/replacements.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>

#include "download/page_loader.h"
#include "download/rule_check.h"
#include "gui/box_text.h"
#include "gui/rule_window/captions.h"
#include "gui/rule_window/source_view.h"
#include "gui/web_page_browser.h"
#include "pacing/site_pacing.h"
#include "text/encoding.h"

namespace qv {
namespace {

// Passes UTF-8 source literals through Utf8ToGbk, giving the Text used for the captions and
// messages below.
Text G(std::string_view utf8) { return Utf8ToGbk(utf8); }

// The test result view: six lines high unless the pattern boxes have had the room they want.
class ResultView : public QPlainTextEdit {
 public:
  explicit ResultView(QWidget* parent) : QPlainTextEdit(parent) {}
  QSize sizeHint() const override {
    // Six line spacings plus 10 pixels; with a 17-pixel spacing that is 112 pixels high, and the
    // width stays the base hint's.
    return QSize(QPlainTextEdit::sizeHint().width(), fontMetrics().lineSpacing() * 6 + 10);
  }
};

ResultView* MakeView(QWidget* parent, const char* name) {
  auto* view = new ResultView(parent);
  view->setObjectName(QString::fromUtf8(name));
  view->setReadOnly(true);
  view->setTabChangesFocus(true);
  view->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Four lines plus 10 pixels is the floor: with a 17-pixel spacing the view never shrinks below
  // 78 pixels.
  view->setMinimumHeight(view->fontMetrics().lineSpacing() * 4 + 10);
  view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  return view;
}

}  // namespace

RuleTestPanel::RuleTestPanel(QWidget* window) : QObject(window) {
  addressBox_ = new QLineEdit(window);
  addressBox_->setObjectName(QStringLiteral("编辑框_测试地址"));
  testButton_ = RuleWindowButton(window, "按钮_测试规则", "测试规则");
  testButton_->setAccessibleName(QStringFromGbk(G("测试规则")));
  resultView_ = MakeView(window, "编辑框_测试结果");
  chapterBox_ = new QSpinBox(window);
  chapterBox_->setObjectName(QStringLiteral("编辑框_测试章节"));
  // Rows are shown from 1; Start subtracts 1, so the value 1 asks for row index 0.
  chapterBox_->setRange(1, 99999999);
  chapterBox_->setValue(1);
  chapterBox_->setToolTip(QStringFromGbk(G("第4步试下载章节列表中的这一行")));
  sourceButton_ = RuleWindowButton(window, "按钮_查看源码", "查看源码");
  sourceButton_->setCheckable(true);
  sourceButton_->setAccessibleName(QStringFromGbk(G("查看源码")));
  sourceView_ = MakeView(window, "编辑框_测试源码");
  sourceView_->setAccessibleName(QStringFromGbk(G("页面源码")));
  sourceView_->setAccessibleDescription(
      QStringFromGbk(G("测试过的页面文字，规则匹配到的部分以底色标出")));
  sourceView_->hide();
  connect(sourceButton_, &QPushButton::toggled, this, [this](bool on) {
    // shown_ is null before the first result; the two views share one grid cell, so only the one
    // matching the button is visible.
    if (on) FillSourceView(sourceView_, shown_.get(), running_);
    resultView_->setVisible(!on);
    sourceView_->setVisible(on);
  });
  // Qt emits textEdited for the user's typing but not for setText, so addressEdited_ stays false
  // while the window copies addresses in.
  connect(addressBox_, &QLineEdit::textEdited, this, [this] { addressEdited_ = true; });

  layout_ = new QGridLayout;
  layout_->setColumnStretch(1, 1);
  layout_->addWidget(CaptionLabel(window, "标签_测试地址", "测试地址", addressBox_), 0, 0,
                     Qt::AlignLeft | Qt::AlignVCenter);
  layout_->addWidget(addressBox_, 0, 1);
  layout_->addWidget(testButton_, 0, 2);
  // The row step 4 tries, and the toggle between the result and the pages' source.
  layout_->addWidget(CaptionLabel(window, "标签_测试章节", "测试章节", chapterBox_), 1, 0,
                     Qt::AlignLeft | Qt::AlignVCenter);
  auto* chapterRow = new QHBoxLayout;
  chapterRow->addWidget(chapterBox_);
  chapterRow->addStretch(1);
  chapterRow->addWidget(sourceButton_);
  layout_->addLayout(chapterRow, 1, 1, 1, 2);
  layout_->addWidget(CaptionLabel(window, "标签_测试结果", "测试结果", resultView_), 2, 0,
                     Qt::AlignLeft | Qt::AlignTop);
  layout_->addWidget(resultView_, 2, 1, 1, 2);
  layout_->addWidget(sourceView_, 2, 1, 1, 2);
  layout_->setRowStretch(2, 1);
}

RuleTestPanel::~RuleTestPanel() {
  // A test under way ends its transfer and its page load; its result, queued to this panel, is
  // dropped with it.
  CollectThreads(true);
}

// With all set, every run is cancelled and joined, so the call waits until each thread notices its
// cancel flag; otherwise only runs whose done flag is set are joined and removed.
void RuleTestPanel::CollectThreads(bool all) {
  for (auto it = runs_.begin(); it != runs_.end();) {
    if (all) it->cancel->store(true, std::memory_order_release);
    if (all || it->done->load(std::memory_order_acquire)) {
      if (it->thread.joinable()) it->thread.join();
      it = runs_.erase(it);
    } else {
      ++it;
    }
  }
}

void RuleTestPanel::EnsureBrowser() {
  // The browser and loader are made once and kept for every later capture test.
  if (loader_) return;
  // A browser of its own, hidden like the download's: made only when a capture rule is tried.
  browserHost_ = new QWidget(qobject_cast<QWidget*>(parent()));
  browserHost_->setObjectName(QStringLiteral("互联网浏览器_测试"));
  new QHBoxLayout(browserHost_);
  browserHost_->hide();
  browserHost_->setEnabled(false);
  browser_ = std::make_unique<WebEnginePageBrowser>(browserHost_);
  // Browser work runs directly on browserQueue_'s thread and is posted there from any other
  // thread, so the test thread waits while the browser acts on the panel's thread.
  loader_ = std::make_unique<BrowserPageLoader>(*browser_, [this](std::function<void()> work) {
    if (QThread::currentThread() == browserQueue_.thread()) {
      work();
    } else {
      QMetaObject::invokeMethod(&browserQueue_, std::move(work), Qt::QueuedConnection);
    }
  });
}

void RuleTestPanel::Start(const Rule& rule) {
  const Text address = WidgetText(addressBox_);
  const long long row = chapterBox_->value() - 1;
  // Made here on the panel's thread before the test starts, because Check reaches loader_ from the
  // test thread for a capture rule.
  if (rule.pageCapture) EnsureBrowser();

  // A test under way is dropped: its transfer ends and its result is never shown.
  for (TestRun& run : runs_) run.cancel->store(true, std::memory_order_release);
  // Cancelled runs still working stay in runs_ until a later collection finds them done.
  CollectThreads(false);
  // If generation_ was 3, this run is 4, and a late result from run 3 then fails the check in
  // TakeResult.
  const unsigned generation = ++generation_;
  running_ = true;
  SetWidgetText(resultView_, G("正在测试规则，请稍等..."));

  TestRun run;
  run.cancel = std::make_shared<std::atomic<bool>>(false);
  run.done = std::make_shared<std::atomic<bool>>(false);
  try {
    // Rule, address, row and limit are copied, so the thread never reads the boxes, and a later
    // SetCaptureWaitLimit does not change this run.
    run.thread = std::thread([this, rule, address, row, generation, limit = captureWaitLimit_,
                              cancel = run.cancel, done = run.done] {
      std::shared_ptr<RuleCheckResult> result;
      try {
        result = Check(rule, address, row, limit, *cancel, generation);
      } catch (...) {
        // A null result makes TakeResult show the internal-failure message.
        result.reset();  // shown as an internal failure
      }
      if (!cancel->load(std::memory_order_acquire)) {
        // Queued to the window thread; the destructor joins this thread first, so the panel
        // is alive here, and an event still queued when it goes is dropped with it.
        QMetaObject::invokeMethod(
            this, [this, generation, result] { TakeResult(generation, result); },
            Qt::QueuedConnection);
      }
      // Stored after the result is posted, so a run counted as done has nothing left to queue.
      done->store(true, std::memory_order_release);
    });
  } catch (...) {
    // The thread could not start: the run is not kept and no result will come.
    running_ = false;
    SetWidgetText(resultView_, G("测试失败：无法启动测试线程"));
    return;
  }
  runs_.push_back(std::move(run));
}

std::shared_ptr<RuleCheckResult> RuleTestPanel::Check(const Rule& rule, const Text& address,
                                                      long long row,
                                                      std::chrono::milliseconds limit,
                                                      const std::atomic<bool>& cancel,
                                                      unsigned generation) {
  const SiteRule siteRule = rule.AsSiteRule();
  RuleCheckOptions options;
  options.chapterRow = row;
  // A page-capture rule's chapter comes through the browser, once the list is in.
  options.fetchChapter = !rule.pageCapture;
  options.sharedReplacements = SharedReplacementsBeside(RuleStore().FilePath());
  auto result = std::make_shared<RuleCheckResult>(CheckRule(siteRule, address, &cancel, options));
  // Only a capture rule whose chapter awaits capture, and whose run is not cancelled, goes on to
  // the browser.
  if (!rule.pageCapture || !ChapterAwaitsCapture(*result) || cancel.load()) return result;

  // The row is shown from 1: chapterRow 0 appears as row 1.
  ShowProgress(generation, G("正在通过浏览器载入第") + Decimal(result->chapterRow + 1) +
                               G("行章节（页面抓取），请稍等...\r\n") + result->chapter.address);
  // One page in the browser at a time: a dropped test has stopped its load before the next
  // test's begins.
  std::lock_guard lock(loadMu_);
  // The wait for the lock may outlast a cancel, so the flag is checked again before loading.
  if (cancel.load()) return result;
  const auto start = std::chrono::steady_clock::now();
  const PageLoader::Page page =
      loader_->Load(result->chapter.address, false, limit, PaceFlags{&cancel});
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
  // A page that never loaded is reported as a load timeout instead of its own problem text.
  const Text problem = page.loaded ? page.problem : G("页面加载超时");
  CheckCapturedChapter(*result, siteRule, page.text, problem, ms);
  return result;
}

void RuleTestPanel::ShowProgress(unsigned generation, const Text& text) {
  QMetaObject::invokeMethod(
      this,
      [this, generation, text] {
        // A dropped run's progress, or progress arriving after the result, never overwrites the
        // view.
        if (generation == generation_ && running_) SetWidgetText(resultView_, text);
      },
      Qt::QueuedConnection);
}

void RuleTestPanel::TakeResult(unsigned generation, std::shared_ptr<RuleCheckResult> result) {
  // A dropped run's result is discarded here.
  if (generation != generation_) return;
  // This run's own thread may still be finishing, since done is set after the post; a later
  // collection joins it.
  CollectThreads(false);
  running_ = false;
  shown_ = std::move(result);
  if (!shown_) {
    SetWidgetText(resultView_, G("测试失败：内存不足或内部错误"));
  } else {
    SetWidgetText(resultView_, FormatRuleCheck(*shown_));
  }
  // An open source view is refreshed for the new result.
  if (sourceButton_->isChecked()) FillSourceView(sourceView_, shown_.get(), running_);
}

}  // namespace qv
