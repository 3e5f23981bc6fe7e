// The rule window itself: its controls and their layout, its place beside the main window, and
// its life (made hidden at start-up, destroyed with the main window once its handlers return).
#include "gui/rule_window/rule_window.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "gui/box_text.h"
#include "gui/rule_window/captions.h"
#include "gui/rule_window/rule_search_panel.h"
#include "gui/rule_window/rule_test_panel.h"
#include "text/encoding.h"

namespace qv {
namespace {

Text G(std::string_view utf8) { return Utf8ToGbk(utf8); }

InputBoxObserver& InputObserver() {
  static InputBoxObserver observer;
  return observer;
}

// The rule list: as wide as its longest name (within reason), and a name that is still cut
// off shows whole as the item's tool tip.
class RuleNameList : public QListWidget {
 public:
  explicit RuleNameList(QWidget* parent) : QListWidget(parent) {
    connect(model(), &QAbstractItemModel::rowsInserted, this, [this] { UpdateTips(); });
    connect(model(), &QAbstractItemModel::dataChanged, this, [this] { UpdateTips(); });
  }

  QSize sizeHint() const override {
    QSize s = QListWidget::sizeHint();
    s.setWidth(std::clamp(NamesWidth(), 100, 240));
    return s;
  }
  QSize minimumSizeHint() const override {
    return QSize(std::clamp(NamesWidth(), 100, 128), 80);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QListWidget::resizeEvent(event);
    UpdateTips();
  }

 public:
  // An item whose name is cut off carries it whole as its tool tip; the others carry none.
  void UpdateTips() {
    const int room = viewport()->width() - 8;
    for (int i = 0; i < count(); ++i) {
      QListWidgetItem* it = item(i);
      const QString tip = fontMetrics().horizontalAdvance(it->text()) > room ? it->text() : QString();
      if (it->toolTip() != tip) it->setToolTip(tip);
    }
  }

 private:
  int NamesWidth() const {
    int w = 0;
    for (int i = 0; i < count(); ++i) w = std::max(w, fontMetrics().horizontalAdvance(item(i)->text()));
    return w + 2 * frameWidth() + 12 + verticalScrollBar()->sizeHint().width();
  }
};

}  // namespace

RuleWindow::RuleWindow(RuleStore store) : QWidget(nullptr), store_(std::move(store)) {
  setObjectName(QStringLiteral("RualWin"));
  setAttribute(Qt::WA_QuitOnClose, false);
  SetWidgetText(this, G("规则设置"));
  Build();
  resize(QSize(405, 492).expandedTo(minimumSizeHint()));
}

RuleWindow::~RuleWindow() {
  DetachMainWindow();
  // A test under way ends first: its thread may be waiting for the test browser's page.
  delete test_;
  test_ = nullptr;
  delete search_;  // its test under way ends
  search_ = nullptr;
}

QLineEdit* RuleWindow::TestAddressBox() const { return test_->AddressBox(); }
QPushButton* RuleWindow::TestButton() const { return test_->TestButton(); }
QPlainTextEdit* RuleWindow::TestResultView() const { return test_->ResultView(); }
QSpinBox* RuleWindow::TestChapterBox() const { return test_->ChapterBox(); }
QPushButton* RuleWindow::SourceButton() const { return test_->SourceButton(); }
QPlainTextEdit* RuleWindow::SourceView() const { return test_->SourceView(); }
void RuleWindow::SetCaptureWaitLimit(std::chrono::milliseconds limit) {
  test_->SetCaptureWaitLimit(limit);
}
WebEnginePageBrowser* RuleWindow::TestBrowser() const { return test_->Browser(); }
bool RuleWindow::TestUnderWay() const { return test_->UnderWay(); }

void RuleWindow::TestRuleButton() {
  Busy busy(this);
  if (TestAddressBox()->text().isEmpty() && addressBox_) {
    SetWidgetText(TestAddressBox(), WidgetText(addressBox_));
  }
  // The rule as it stands in the boxes, an edit not yet looked at included.
  test_->Start(ShownRule().value_or(Rule{}));
}

void RuleWindow::Build() {
  list_ = new RuleNameList(this);
  list_->setObjectName(QStringLiteral("列表框1"));
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setTextElideMode(Qt::ElideRight);
  // As wide as its names when there is room (else cut, with the tool tip); the boxes take the
  // rest.
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  // Only the user's selections arrive here: the program selects with the signals blocked.
  connect(list_, &QListWidget::itemSelectionChanged, this, [this] { ShowSelectedRule(); });

  auto lineBox = [this](const char* name) {
    auto* box = new QLineEdit(this);
    box->setObjectName(QString::fromUtf8(name));
    return box;
  };
  // The pattern boxes show several lines, so a pattern that ends in a line break shows it; they
  // take the height the window gives them.
  auto textBox = [this](const char* name) {
    auto* box = new QPlainTextEdit(this);
    box->setObjectName(QString::fromUtf8(name));
    box->setTabChangesFocus(true);
    box->setMinimumHeight(box->fontMetrics().lineSpacing() * 2 + 10);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return box;
  };
  siteBox_ = lineBox("编辑框_网址");
  listPatternBox_ = textBox("编辑框_列表正则");
  titlePatternBox_ = textBox("编辑框_小说名正则");
  authorPatternBox_ = textBox("编辑框_小说作者正则");
  leftMarkerBox_ = lineBox("编辑框_章节内容左");
  rightMarkerBox_ = lineBox("编辑框_章节内容右");
  maxConnectionsBox_ = lineBox("编辑框_最大连接数");
  requestGapBox_ = lineBox("编辑框_请求间隔");
  blockPhrasesBox_ = lineBox("编辑框_拦截文字");
  pagePatternBox_ = lineBox("编辑框_章节分页正则");
  listPagePatternBox_ = lineBox("编辑框_目录分页正则");
  reverseListCheck_ = new QCheckBox(QStringFromGbk(G("目录倒序")), this);
  reverseListCheck_->setObjectName(QStringLiteral("选择框_目录倒序"));
  reverseListCheck_->setAccessibleName(QStringFromGbk(G("目录倒序")));
  reverseListCheck_->setAccessibleDescription(QStringFromGbk(G("网站把最新的章节列在最前面时勾选")));
  maxConnectionsBox_->setPlaceholderText(QStringFromGbk(G("默认20")));
  requestGapBox_->setPlaceholderText(QStringFromGbk(G("毫秒")));
  blockPhrasesBox_->setPlaceholderText(QStringFromGbk(G("多个用|分隔")));
  pagePatternBox_->setPlaceholderText(QStringFromGbk(G("第1组为下一页链接")));
  listPagePatternBox_->setPlaceholderText(QStringFromGbk(G("第1组为目录下一页链接")));

  auto* fields = new QGridLayout;
  fields->setColumnStretch(1, 1);
  const struct {
    const char* label;
    const char* caption;
    QWidget* box;
  } rows[] = {
      {"标签_网址", "网址", siteBox_},
      {"标签2", "章节列表\r\n正则表达式", listPatternBox_},
      {"标签3", "小说名称\r\n正则表达式", titlePatternBox_},
      {"标签4", "小说作者\r\n正则表达式", authorPatternBox_},
      {"标签5", "章节内容左侧", leftMarkerBox_},
      {"标签6", "章节内容右侧", rightMarkerBox_},
  };
  int r = 0;
  for (const auto& row : rows) {
    QLabel* label = CaptionLabel(this, row.label, row.caption, row.box);
    fields->addWidget(label, r, 0, Qt::AlignLeft | Qt::AlignVCenter);
    fields->addWidget(row.box, r, 1);
    if (qobject_cast<QPlainTextEdit*>(row.box) != nullptr) fields->setRowStretch(r, 1);
    ++r;
  }
  // The two numbers share a row, the phrases and 目录倒序 another, the two page patterns a third.
  {
    auto* numbers = new QHBoxLayout;
    numbers->addWidget(maxConnectionsBox_, 1);
    QLabel* gapLabel = CaptionLabel(this, "标签_请求间隔", "请求间隔", requestGapBox_);
    numbers->addWidget(gapLabel);
    numbers->addWidget(requestGapBox_, 1);
    fields->addWidget(CaptionLabel(this, "标签_最大连接数", "最大连接数", maxConnectionsBox_), r, 0,
                      Qt::AlignLeft | Qt::AlignVCenter);
    fields->addLayout(numbers, r, 1);
    ++r;
    fields->addWidget(CaptionLabel(this, "标签_拦截文字", "拦截文字", blockPhrasesBox_), r, 0,
                      Qt::AlignLeft | Qt::AlignVCenter);
    // 目录倒序 beside the phrases: the page patterns' row has no room left for it.
    auto* phrases = new QHBoxLayout;
    phrases->addWidget(blockPhrasesBox_, 1);
    phrases->addWidget(reverseListCheck_);
    // No taller than the box beside it: the window keeps its height.
    reverseListCheck_->setMaximumHeight(blockPhrasesBox_->sizeHint().height());
    fields->addLayout(phrases, r, 1);
    ++r;
    // The chapter's and the list's next-page patterns share a row.
    auto* pages = new QHBoxLayout;
    pages->addWidget(pagePatternBox_, 1);
    pages->addWidget(
        CaptionLabel(this, "标签_目录分页正则", "目录分页\r\n正则表达式", listPagePatternBox_));
    pages->addWidget(listPagePatternBox_, 1);
    fields->addWidget(
        CaptionLabel(this, "标签_章节分页正则", "章节分页\r\n正则表达式", pagePatternBox_), r, 0,
        Qt::AlignLeft | Qt::AlignVCenter);
    fields->addLayout(pages, r, 1);
    ++r;
  }

  RuleSearchPanel::Hooks searchHooks;
  searchHooks.shownRule = [this] { return ShownRule(); };
  searchHooks.showResult = [this](const Text& text) { SetWidgetText(TestResultView(), text); };
  search_ = new RuleSearchPanel(std::move(searchHooks), this);

  auto button = [this](const char* name, std::string_view caption) {
    return RuleWindowButton(this, name, caption);
  };
  renameButton_ = button("按钮_修改规则名", "修改规则名");
  addButton_ = button("按钮_增加", "增加");
  deleteButton_ = button("按钮_删除", "删除");
  // "确认增加" is the add button's longer caption: room for it from the start.
  addButton_->setMinimumWidth(
      std::max(addButton_->sizeHint().width(),
               addButton_->fontMetrics().horizontalAdvance(QStringFromGbk(G("确认增加"))) + 24));
  connect(renameButton_, &QPushButton::clicked, this, [this] { RenameRuleButton(); });
  connect(addButton_, &QPushButton::clicked, this, [this] { AddRuleButton(); });
  connect(deleteButton_, &QPushButton::clicked, this, [this] { DeleteRuleButton(); });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(renameButton_);
  buttons->addWidget(addButton_);
  buttons->addWidget(deleteButton_);

  // The test area: the address to try, the chapter row, the button, and the result.
  test_ = new RuleTestPanel(this);
  connect(test_->TestButton(), &QPushButton::clicked, this, [this] { TestRuleButton(); });
  QGridLayout* test = test_->Layout();

  auto* right = new QVBoxLayout;
  right->addLayout(fields, 1);
  right->addWidget(search_);
  right->addLayout(buttons);
  // The pattern boxes take most of the room the window gains; the result view a share of it.
  right->addLayout(test, 0);
  auto* root = new QHBoxLayout(this);
  root->setContentsMargins(6, 8, 6, 8);
  auto* left = new QVBoxLayout;
  left->addWidget(list_, 1);
  left->addWidget(search_->ToggleButton());
  root->addLayout(left, 0);
  root->addLayout(right, 1);

  // Tab goes through the window as it reads: the list, the boxes from the top, the buttons.
  QWidget* order[] = {list_,        siteBox_,      listPatternBox_, titlePatternBox_,
                      authorPatternBox_, leftMarkerBox_, rightMarkerBox_, maxConnectionsBox_,
                      requestGapBox_, blockPhrasesBox_, reverseListCheck_, pagePatternBox_,
                      listPagePatternBox_, renameButton_, addButton_,   deleteButton_,
                      TestAddressBox(), TestChapterBox(), TestButton(), SourceButton(),
                      TestResultView(), SourceView()};
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  // Every change of a box's text, whoever made it, is written to that field of the rule.
  for (RuleField f : kRuleFields) {
    QWidget* box = FieldBox(f);
    if (auto* line = qobject_cast<QLineEdit*>(box)) {
      connect(line, &QLineEdit::textChanged, this, [this, f] { SaveFieldEdit(f); });
    } else if (auto* text = qobject_cast<QPlainTextEdit*>(box)) {
      connect(text, &QPlainTextEdit::textChanged, this, [this, f] {
        MarkPattern(f);
        SaveFieldEdit(f);
      });
    }
  }
  for (RuleSetting s : kRuleSettings) {
    if (QLineEdit* box = SettingBox(s)) {
      connect(box, &QLineEdit::textChanged, this, [this, s] { SaveSettingEdit(s); });
    }
  }
  connect(reverseListCheck_, &QCheckBox::toggled, this, [this] { SaveReverseListFlag(); });
}

QLineEdit* RuleWindow::SettingBox(RuleSetting setting) const {
  switch (setting) {
    case RuleSetting::kMaxConnections: return maxConnectionsBox_;
    case RuleSetting::kRequestGap: return requestGapBox_;
    case RuleSetting::kBlockPhrases: return blockPhrasesBox_;
    case RuleSetting::kPagePattern: return pagePatternBox_;
    case RuleSetting::kListPagePattern: return listPagePatternBox_;
    default: break;
  }
  // The search settings' boxes; a setting the window has no box for keeps what the file holds.
  return search_ != nullptr ? search_->SettingBox(setting) : nullptr;
}

QWidget* RuleWindow::FieldBox(RuleField field) const {
  switch (field) {
    case RuleField::kSite: return siteBox_;
    case RuleField::kListPattern: return listPatternBox_;
    case RuleField::kTitlePattern: return titlePatternBox_;
    case RuleField::kAuthorPattern: return authorPatternBox_;
    case RuleField::kLeftMarker: return leftMarkerBox_;
    case RuleField::kRightMarker: return rightMarkerBox_;
    case RuleField::kPageCapture: break;
  }
  return nullptr;
}

void RuleWindow::AttachMainWindow(const MainWindowParts& parts) {
  DetachMainWindow();
  main_ = parts.window;
  addressBox_ = parts.addressBox;
  statusLabel_ = parts.statusLabel;
  captureCheck_ = parts.captureCheck;
  ruleButton_ = parts.ruleButton;
  // The test address follows the chapter-list address until the user types one of their own.
  if (auto* line = qobject_cast<QLineEdit*>(addressBox_.data())) {
    addressConnection_ = connect(line, &QLineEdit::textChanged, this, [this] {
      if (!test_->AddressEdited() && addressBox_) SetWidgetText(TestAddressBox(), WidgetText(addressBox_));
    });
  }
  if (addressBox_ && !test_->AddressEdited()) SetWidgetText(TestAddressBox(), WidgetText(addressBox_));
  // clicked, not toggled: only the user's clicks write the flag, not ShowSelectedRule's.
  if (captureCheck_) {
    captureConnection_ = connect(captureCheck_, &QAbstractButton::clicked, this,
                                 [this] { SavePageCaptureFlag(); });
  }
}

void RuleWindow::DetachMainWindow() {
  disconnect(captureConnection_);
  disconnect(addressConnection_);
  main_ = nullptr;
  addressBox_ = nullptr;
  statusLabel_ = nullptr;
  captureCheck_ = nullptr;
  ruleButton_ = nullptr;
}

void RuleWindow::closeEvent(QCloseEvent* event) { event->ignore(); }

QPoint RuleWindowPosition(const QRect& mainFrame, const QSize& ruleFrame, const QRect& available) {
  const int right = mainFrame.x() + mainFrame.width() + 5;
  const int left = mainFrame.x() - 5 - ruleFrame.width();
  int x = right;
  if (!available.isEmpty() && right + ruleFrame.width() > available.x() + available.width()) {
    // No room on the right: on the left when it fits there, else as far right as the screen
    // allows.
    x = left >= available.x()
            ? left
            : std::max(available.x(), available.x() + available.width() - ruleFrame.width());
  }
  int y = mainFrame.y() + 40;
  if (!available.isEmpty()) {
    y = std::min(y, available.y() + available.height() - ruleFrame.height());
    y = std::max(y, available.y());
  }
  return {x, y};
}

void RuleWindow::PlaceRuleWindow() {
  if (!main_) return;
  QScreen* screen = main_->screen();
  const QRect available = screen != nullptr ? screen->availableGeometry() : QRect();
  // move() places a window's frame, so both sides are outer rectangles.
  move(RuleWindowPosition(main_->frameGeometry(), frameGeometry().size(), available));
}

void RuleWindow::RaiseRuleWindow() {
  if (isVisible()) raise();
}

void RuleWindow::ToggleRuleWindow() {
  setVisible(!isVisible());
  if (ruleButton_) SetWidgetText(ruleButton_, G(isVisible() ? "<<<<规则设定" : "规则设定>>>>"));
}

bool RuleWindow::AskText(const Text& prompt, const Text& title, const Text& initial,
                         Text& entered) {
  QInputDialog dialog(this);
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setWindowTitle(CaptionFromGbk(title));
  dialog.setLabelText(CaptionFromGbk(prompt));
  const QString shownInitial = QStringFromGbk(initial);
  dialog.setTextValue(shownInitial);
  QTimer::singleShot(0, &dialog, [&dialog] {
    if (InputBoxObserver observer = InputObserver()) observer(&dialog);
  });
  if (dialog.exec() != QDialog::Accepted) return false;
  // Untouched, the initial bytes come back exactly.
  entered = dialog.textValue() == shownInitial ? initial : GbkFromQString(dialog.textValue());
  return true;
}

RuleWindow* LoadRuleWindow(const MainWindowParts& parts) {
  auto* window = new RuleWindow();
  window->AttachMainWindow(parts);
  window->PlaceRuleWindow();
  return window;
}

void DestroyRuleWindow(RuleWindow* window) {
  if (window == nullptr) return;
  window->DetachMainWindow();
  if (window->busy_ > 0) {
    window->destroyWanted_ = true;
    window->hide();
    return;
  }
  delete window;
}

void SetInputBoxObserver(InputBoxObserver observer) { InputObserver() = std::move(observer); }

}  // namespace qv
