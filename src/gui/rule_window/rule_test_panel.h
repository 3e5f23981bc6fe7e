// The rule window's test area: 测试地址, 测试章节, 测试规则, the result view and 查看源码.
//
// A test runs the rule check (CheckRule) on a thread of its own and shows its result when it
// ends; a page-capture rule's chapter is loaded on that thread through the test's own browser
// (BrowserPageLoader: the browser works on the window thread, the test's thread waits for the
// page) and cut by CheckCapturedChapter. A new test drops the one under way: its transfer ends
// and its result is never shown. Window thread, but for the test threads themselves.
#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "rules/rule.h"

class QGridLayout;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QWidget;

namespace qv {

class BrowserPageLoader;
class WebEnginePageBrowser;
struct RuleCheckResult;

class RuleTestPanel : public QObject {
 public:
  // Makes the controls as children of `window`; Layout() places them.
  explicit RuleTestPanel(QWidget* window);
  // A test under way is dropped and its thread ends.
  ~RuleTestPanel() override;

  QGridLayout* Layout() const { return layout_; }
  QLineEdit* AddressBox() const { return addressBox_; }
  QPushButton* TestButton() const { return testButton_; }
  QPlainTextEdit* ResultView() const { return resultView_; }
  QSpinBox* ChapterBox() const { return chapterBox_; }
  QPushButton* SourceButton() const { return sourceButton_; }
  QPlainTextEdit* SourceView() const { return sourceView_; }

  // Tests `rule` on the address in 测试地址, its chapter the row in 测试章节.
  void Start(const Rule& rule);
  // Whether a test's result is still awaited.
  bool UnderWay() const { return running_; }
  // How long a page-capture rule's chapter may take to load in the browser (default 60 s).
  void SetCaptureWaitLimit(std::chrono::milliseconds limit) { captureWaitLimit_ = limit; }
  // The browser a page-capture rule's chapter is loaded in (null before the first such test).
  WebEnginePageBrowser* Browser() const { return browser_.get(); }
  // The user typed into 测试地址 (it no longer follows the chapter-list address).
  bool AddressEdited() const { return addressEdited_; }

 private:
  // One test on its thread; `cancel` ends its transfer and its page load, `done` says it has
  // returned.
  struct TestRun {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // The test's work on its thread: the check, then a capture rule's chapter in the browser.
  std::shared_ptr<RuleCheckResult> Check(const Rule& rule, const Text& address, long long row,
                                         std::chrono::milliseconds limit,
                                         const std::atomic<bool>& cancel, unsigned generation);
  void ShowProgress(unsigned generation, const Text& text);
  void TakeResult(unsigned generation, std::shared_ptr<RuleCheckResult> result);
  void Show();
  void EnsureBrowser();
  void CollectThreads(bool all);

  QGridLayout* layout_ = nullptr;
  QLineEdit* addressBox_ = nullptr;
  QPushButton* testButton_ = nullptr;
  QPlainTextEdit* resultView_ = nullptr;
  QSpinBox* chapterBox_ = nullptr;
  QPushButton* sourceButton_ = nullptr;
  QPlainTextEdit* sourceView_ = nullptr;
  QWidget* browserHost_ = nullptr;

  std::shared_ptr<RuleCheckResult> shown_;  // the result on show, for the source view
  std::vector<TestRun> runs_;
  unsigned generation_ = 0;
  bool running_ = false;
  bool addressEdited_ = false;
  std::chrono::milliseconds captureWaitLimit_{60000};
  // The browser and the loader the test threads reach it through; one page load at a time.
  QObject browserQueue_;
  std::unique_ptr<WebEnginePageBrowser> browser_;
  std::unique_ptr<BrowserPageLoader> loader_;
  std::mutex loadMu_;
};

}  // namespace qv
