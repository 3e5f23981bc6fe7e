/*
 * Shows a rule's search and login settings and runs a test search of the shown rule on a worker
 * thread. The hooks supply the rule being shown and take the text to display. Each test gets a
 * number and a stop flag. Starting another test, or destroying the panel, stops and joins the
 * previous thread, and a result is shown only while its number is still the latest. Login goes
 * through one process-wide action set by SetLoginAction.
 */
#include "gui/rule_window/rule_search_panel.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <utility>

#include "gui/box_text.h"
#include "gui/rule_window/captions.h"
#include "text/encoding.h"
#include "toc/site_search.h"

namespace qv {
namespace {

// A function-local static, so one login action serves every panel; it stays empty until
// SetLoginAction is called.
RuleSearchPanel::LoginAction& LoginSlot() {
  static RuleSearchPanel::LoginAction action;
  return action;
}

}  // namespace

void RuleSearchPanel::SetLoginAction(LoginAction action) { LoginSlot() = std::move(action); }

RuleSearchPanel::RuleSearchPanel(Hooks hooks, QWidget* parent)
    : QWidget(parent), hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("RuleSearchPanel"));
  // Each line box is a child of the panel with its objectName; a null placeholder leaves none.
  auto line = [this](const char* name, const char* placeholder) {
    auto* box = new QLineEdit(this);
    box->setObjectName(QString::fromUtf8(name));
    if (placeholder != nullptr) box->setPlaceholderText(QString::fromUtf8(placeholder));
    return box;
  };
  address_ = line("编辑框_搜索网址", "关键字处写{关键字}");
  body_ = line("编辑框_搜索参数", "填写时用POST发送");
  results_ = line("编辑框_搜索结果正则", "1链接 2书名 3作者 4最新章节");
  // The encoding is a choice of the two, or none (UTF-8); its line box is the setting's box.
  encoding_ = new QComboBox(this);
  encoding_->setObjectName(QStringLiteral("组合框_搜索编码"));
  encoding_->setEditable(true);
  encoding_->setInsertPolicy(QComboBox::NoInsert);
  // The empty first item lets the encoding be cleared, and NoInsert keeps typed text out of the
  // list.
  encoding_->addItems({QString(), QStringLiteral("GBK"), QStringLiteral("UTF-8")});
  encoding_->lineEdit()->setObjectName(QString::fromUtf8("编辑框_搜索编码"));
  encoding_->lineEdit()->setPlaceholderText(QStringLiteral("UTF-8"));
  keyword_ = line("编辑框_搜索测试关键字", "书名或作者");
  test_ = RuleWindowButton(this, "按钮_测试搜索", "测试搜索");
  login_ = RuleWindowButton(this, "按钮_登录网站", "登录网站");
  login_->setAccessibleDescription(QString::fromUtf8("在内置浏览器中打开规则的网站，登录后关闭窗口即保存登录信息"));
  // Parented to the parent, not to the panel, so the button stays visible while the panel is
  // hidden.
  toggle_ = RuleWindowButton(parent, "按钮_搜索与登录", "搜索与登录>>");
  toggle_->setCheckable(true);
  connect(toggle_, &QPushButton::toggled, this, [this](bool on) {
    SetWidgetText(toggle_, Utf8ToGbk(on ? "<<搜索与登录" : "搜索与登录>>"));
    setVisible(on);
  });
  // Hidden until the toggle is checked.
  setVisible(false);
  connect(test_, &QPushButton::clicked, this, [this] { StartTest(); });
  connect(keyword_, &QLineEdit::returnPressed, this, [this] { StartTest(); });
  connect(login_, &QPushButton::clicked, this, [this] { Login(); });

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setColumnStretch(1, 1);
  grid->addWidget(CaptionLabel(this, "标签_搜索网址", "搜索网址", address_), 0, 0);
  grid->addWidget(address_, 0, 1);
  auto* bodyLine = new QHBoxLayout;
  bodyLine->addWidget(body_, 1);
  bodyLine->addWidget(CaptionLabel(this, "标签_搜索编码", "搜索编码", encoding_));
  bodyLine->addWidget(encoding_);
  grid->addWidget(CaptionLabel(this, "标签_搜索参数", "搜索参数", body_), 1, 0);
  grid->addLayout(bodyLine, 1, 1);
  grid->addWidget(CaptionLabel(this, "标签_搜索结果正则", "搜索结果\r\n正则表达式", results_), 2, 0);
  grid->addWidget(results_, 2, 1);
  auto* testLine = new QHBoxLayout;
  testLine->addWidget(keyword_, 1);
  testLine->addWidget(test_);
  testLine->addWidget(login_);
  grid->addWidget(CaptionLabel(this, "标签_搜索测试", "搜索测试", keyword_), 3, 0);
  grid->addLayout(testLine, 3, 1);
  setTabOrder(address_, body_);
  setTabOrder(body_, encoding_);
  setTabOrder(encoding_, results_);
  setTabOrder(results_, keyword_);
  setTabOrder(keyword_, test_);
  setTabOrder(test_, login_);
}

// Stops and joins a running test before the panel's members are destroyed.
RuleSearchPanel::~RuleSearchPanel() { StopTest(); }

QLineEdit* RuleSearchPanel::SettingBox(RuleSetting setting) const {
  switch (setting) {
    case RuleSetting::kSearchAddress: return address_;
    case RuleSetting::kSearchBody: return body_;
    case RuleSetting::kSearchEncoding: return encoding_->lineEdit();
    case RuleSetting::kSearchResults: return results_;
    default: break;
  }
  return nullptr;
}

// Asks the worker to stop, then waits for it to end, and drops the flag so the next test gets a
// fresh one. With no test started, it only clears running_.
void RuleSearchPanel::StopTest() {
  if (stop_) stop_->store(true);
  if (thread_.joinable()) thread_.join();
  stop_.reset();
  running_ = false;
}

void RuleSearchPanel::StartTest() {
  const std::optional<Rule> rule = hooks_.shownRule ? hooks_.shownRule() : std::nullopt;
  auto show = [this](const Text& text) {
    if (hooks_.showResult) hooks_.showResult(text);
  };
  if (!rule) {
    show(Utf8ToGbk("请先在左侧选择一条规则"));
    return;
  }
  if (!RuleSearches(*rule)) {
    show(Utf8ToGbk("这条规则没有填写“搜索网址”，不能搜索"));
    return;
  }
  // The keyword as typed, every character kept: the site's encoding decides what it can send.
  const Text keyword = Utf16ToGb18030(keyword_->text().trimmed().toStdU16String());
  if (keyword.empty()) {
    show(Utf8ToGbk("请在“搜索测试”中输入要搜索的书名或作者"));
    keyword_->setFocus(Qt::OtherFocusReason);
    return;
  }
  // Only one test runs at a time: the earlier worker is stopped and joined first, which blocks
  // until it ends.
  StopTest();
  // The number the result must still match when it arrives.
  const int test = ++tests_;
  running_ = true;
  show(Utf8ToGbk("正在搜索……"));
  auto stop = std::make_shared<std::atomic<bool>>(false);
  stop_ = stop;
  QPointer<RuleSearchPanel> self(this);
  // The worker gets its own copies of the rule, keyword, flag and test number, and reaches the
  // panel only through the QPointer.
  thread_ = std::thread([self, rule = *rule, keyword, stop, test] {
    const SiteSearch search = SearchSite(rule, keyword, stop.get());
    if (stop->load()) return;  // dropped: never shown
    Text text = FormatSearchCheck(search);
    // The panel joins this thread before it goes, so it is there to post to.
    QMetaObject::invokeMethod(
        self.data(),
        [self, text = std::move(text), test] {
          // Runs on the window thread. The result is dropped if the panel is gone or a newer test
          // has started; for example, test 2 finishing after test 3 began shows nothing.
          if (!self || self->tests_ != test) return;
          self->running_ = false;
          if (self->hooks_.showResult) self->hooks_.showResult(text);
        },
        Qt::QueuedConnection);
  });
}

void RuleSearchPanel::Login() {
  const std::optional<Rule> rule = hooks_.shownRule ? hooks_.shownRule() : std::nullopt;
  auto show = [this](const char* utf8) {
    if (hooks_.showResult) hooks_.showResult(Utf8ToGbk(utf8));
  };
  if (!rule || rule->site.empty()) {
    show("这条规则没有网址，无法登录");
    return;
  }
  // Empty until SetLoginAction is called.
  if (!LoginSlot()) {
    show("没有可用的内置浏览器，无法登录");
    return;
  }
  // A false return from the action is reported as a site address that is not a web page.
  if (!LoginSlot()(rule->site)) show("规则的网址不是网页地址，无法登录");
}

}  // namespace qv
