// The rule window's search and login part: the four search boxes of the rule (搜索网址, 搜索参数,
// 搜索编码 as a GBK/UTF-8 choice, 搜索结果正则表达式), written like the rule's other optional
// settings, only when set; 测试搜索, one site's search of the keyword with the rule as shown,
// step by step in the test result view (the request sent, the page's status, the books found,
// the reason when none); and 登录网站, which opens the rule's site in the embedded browser.
//
// The search test runs on a thread of its own and its result is queued to the window thread; a
// new test drops the one under way. Window thread, but for the test thread itself.
#pragma once

#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "rules/rule.h"
#include "rules/site_rule.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace qv {

class RuleSearchPanel : public QWidget {
  Q_OBJECT

 public:
  struct Hooks {
    // The rule as the window shows it now.
    std::function<std::optional<Rule>()> shownRule;
    // Shows a test's text (CP936, "\r\n" line ends) in the test result view.
    std::function<void(const Text&)> showResult;
  };
  RuleSearchPanel(Hooks hooks, QWidget* parent);
  // A test under way is dropped and its thread ends.
  ~RuleSearchPanel() override;

  // The box of a search setting; null for the other settings.
  QLineEdit* SettingBox(RuleSetting setting) const;
  QComboBox* EncodingChoice() const { return encoding_; }
  QLineEdit* KeywordBox() const { return keyword_; }
  QPushButton* TestButton() const { return test_; }
  QPushButton* LoginButton() const { return login_; }
  // "搜索与登录>>": shows and hides the panel (hidden at first, so the rule's own boxes keep the
  // window's room); the rule window places it among its buttons.
  QPushButton* ToggleButton() const { return toggle_; }

  // 测试搜索: searches the site of the rule shown for the keyword.
  void StartTest();
  bool TestUnderWay() const { return running_; }

  // What 登录网站 does with the rule's site address (the window program's browser); unset:
  // the button says there is no browser.
  using LoginAction = std::function<bool(const Text& siteAddress)>;
  static void SetLoginAction(LoginAction action);

 private:
  void StopTest();
  void Login();

  Hooks hooks_;
  QLineEdit* address_ = nullptr;
  QLineEdit* body_ = nullptr;
  QComboBox* encoding_ = nullptr;
  QLineEdit* results_ = nullptr;
  QLineEdit* keyword_ = nullptr;
  QPushButton* test_ = nullptr;
  QPushButton* login_ = nullptr;
  QPushButton* toggle_ = nullptr;
  bool running_ = false;
  int tests_ = 0;  // the test whose result is awaited
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
};

}  // namespace qv
