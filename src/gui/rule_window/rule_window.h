// The rule-settings window "规则设置" and the rule lookup for the main window's address box.
//
// The window shows and edits one rule, a Rule value (ShownRule): the rule the lookup found for
// the address, or the one the user picked; its page-capture flag is the main window's check
// box, which this window keeps in step with the rule. Every change of a box's text is written
// to the rule file at once. The book session is handed ShownRule. The parts: the rule list
// editor (rule_list_editor.cpp), the validation marks (rule_marks.h), the test area
// (rule_test_panel.h) and its source view (source_view.h). Window thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

#include "rules/rule.h"
#include "rules/rule_store.h"
#include "rules/site_rule.h"

class QAbstractButton;
class QInputDialog;
class QLabel;
class QCheckBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace qv {

class RuleSearchPanel;
class RuleTestPanel;
class WebEnginePageBrowser;

// The main window's parts that the rule window works with.
struct MainWindowParts {
  QWidget* window = nullptr;              // MainWindow
  QWidget* addressBox = nullptr;          // 编辑框_章节列表网址
  QWidget* statusLabel = nullptr;         // 标签4
  QAbstractButton* captureCheck = nullptr;  // 选择框_页面抓取
  QAbstractButton* ruleButton = nullptr;    // 按钮_选择规则
};

class RuleWindow : public QWidget {
  Q_OBJECT

 public:
  // Item data of 列表框1: the item value (int) and the item's exact CP936 text (QByteArray).
  static constexpr int kItemValueRole = Qt::UserRole;
  static constexpr int kItemBytesRole = Qt::UserRole + 1;

  // The window, hidden, with no parent.
  explicit RuleWindow(RuleStore store = RuleStore());
  ~RuleWindow() override;

  // The main window's parts that the placement, the lookup, the page-capture flag and the
  // toggle use; the clicks of 选择框_页面抓取 run SavePageCaptureFlag from now on.
  void AttachMainWindow(const MainWindowParts& parts);

  // Rule window left = main left + main width + 5, top = main top + 40 (frame rectangles) when
  // there is room on the main window's screen, else inside it (RuleWindowPosition).
  void PlaceRuleWindow();
  // Brings a shown rule window to the top without activating, moving or resizing it.
  void RaiseRuleWindow();
  // Shows or hides the window; 按钮_选择规则 reads "<<<<规则设定" while it shows.
  void ToggleRuleWindow();

  // The rule names into 列表框1 (item values 0), then item 0 selected and shown.
  void FillRuleList();
  // The selected item's rule into the boxes and 选择框_页面抓取.
  void ShowSelectedRule();
  // Writes one field of the selected rule from its box.
  void SaveFieldEdit(RuleField field);
  // Writes one optional setting of the selected rule from its box: set when the box holds a
  // valid value, removed when the box is empty; an invalid value is marked and not written.
  void SaveSettingEdit(RuleSetting setting);
  // Writes the selected rule's 页面抓取 from 选择框_页面抓取.
  void SavePageCaptureFlag();

  void AddRuleButton();
  void RenameRuleButton();
  void DeleteRuleButton();

  // Selects and shows the rule whose host is the host of 编辑框_章节列表网址 and says in 标签4
  // whether there is one.
  void LookUpRuleForAddress();
  // Whether the rule file has a rule for the host of 编辑框_章节列表网址, looked up now.
  bool HasRuleForAddress();
  // The rule the window shows, as its boxes and 选择框_页面抓取 hold it (a setting whose box
  // holds an invalid value is unset); nullopt when no rule is selected.
  std::optional<Rule> ShownRule() const;

  // True while a new name waits for confirmation ("确认增加").
  bool AdditionUnderWay() const { return adding_; }
  // 0-based index of the selected item of 列表框1, -1 when none.
  int SelectedIndex() const;

  QListWidget* RuleList() const { return list_; }
  // The edit box of a field (not of 页面抓取).
  QWidget* FieldBox(RuleField field) const;
  // The edit box of an optional setting (null for 目录倒序, a check box, and for settings the
  // window has no box for).
  QLineEdit* SettingBox(RuleSetting setting) const;
  // 选择框_目录倒序.
  QCheckBox* ReverseListCheck() const { return reverseListCheck_; }
  QPushButton* AddButton() const { return addButton_; }
  QPushButton* RenameButton() const { return renameButton_; }
  QPushButton* DeleteButton() const { return deleteButton_; }
  QLineEdit* TestAddressBox() const;
  QPushButton* TestButton() const;
  QPlainTextEdit* TestResultView() const;
  // "测试章节": the 1-based row of the chapter list that step 4 tries.
  QSpinBox* TestChapterBox() const;
  // "查看源码": shows the tested pages' text with what the rule matched in place of the result.
  QPushButton* SourceButton() const;
  QPlainTextEdit* SourceView() const;
  // The search boxes, 测试搜索 and 登录网站.
  RuleSearchPanel* SearchPanel() const { return search_; }
  // How long step 4 of a page-capture rule waits for the browser's page (default 60 s).
  void SetCaptureWaitLimit(std::chrono::milliseconds limit);
  // The browser step 4 of a page-capture rule loads its page in (null before the first).
  WebEnginePageBrowser* TestBrowser() const;

  // Starts a test of the rule shown on the test address; a test under way is dropped (its
  // transfer ends, its result is never shown).
  void TestRuleButton();
  // Whether a test's result is still awaited.
  bool TestUnderWay() const;
  // The pattern box's compile error shown as typed (empty when it compiles).
  QString PatternProblem(RuleField field) const;
  // What is wrong with a setting box's text, as shown (empty when it can be saved).
  QString SettingProblem(RuleSetting setting) const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  friend void DestroyRuleWindow(RuleWindow* window);
  // Counts the handlers running in the window, so that destroying it waits for them to return.
  class Busy {
   public:
    explicit Busy(RuleWindow* w) : w_(w) { ++w_->busy_; }
    ~Busy() {
      if (--w_->busy_ == 0 && w_->destroyWanted_) w_->deleteLater();
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

   private:
    RuleWindow* w_;
  };

  void Build();
  // Makes item i the selected one without running the list's selection handling (-1: none).
  void SelectItem(int i);
  // The input box owned by this window; false when cancelled.
  bool AskText(const Text& prompt, const Text& title, const Text& initial, Text& entered);
  void SetAddCaption(bool confirming);
  void DetachMainWindow();
  void MarkPattern(RuleField field);
  void MarkSetting(RuleSetting setting);
  // 目录倒序 as checked: "真", or not set.
  void SaveReverseListFlag();
  // Tells the user of a save the store refused (status line and error notice); true when done.
  bool SaidSave(const RuleSaveResult& result);
  // The field of the rule shown that a box edits.
  Text& ShownField(RuleField field);

  RuleStore store_;

  QListWidget* list_ = nullptr;
  QLineEdit* siteBox_ = nullptr;
  QPlainTextEdit* listPatternBox_ = nullptr;
  QPlainTextEdit* titlePatternBox_ = nullptr;
  QPlainTextEdit* authorPatternBox_ = nullptr;
  QLineEdit* leftMarkerBox_ = nullptr;
  QLineEdit* rightMarkerBox_ = nullptr;
  QLineEdit* maxConnectionsBox_ = nullptr;
  QLineEdit* requestGapBox_ = nullptr;
  QLineEdit* blockPhrasesBox_ = nullptr;
  QLineEdit* pagePatternBox_ = nullptr;
  QLineEdit* listPagePatternBox_ = nullptr;
  QCheckBox* reverseListCheck_ = nullptr;  // 目录倒序: "真" while checked, not set otherwise
  QPushButton* renameButton_ = nullptr;
  QPushButton* addButton_ = nullptr;
  QPushButton* deleteButton_ = nullptr;
  RuleTestPanel* test_ = nullptr;  // owned as a child
  RuleSearchPanel* search_ = nullptr;  // a child widget
  // The rule shown; its name is the selected item's, its fields the boxes'.
  Rule shown_;
  bool hasShown_ = false;
  QMetaObject::Connection addressConnection_;

  QPointer<QWidget> main_;
  QPointer<QWidget> addressBox_;
  QPointer<QWidget> statusLabel_;
  QPointer<QAbstractButton> captureCheck_;
  QPointer<QAbstractButton> ruleButton_;
  QMetaObject::Connection captureConnection_;

  bool adding_ = false;
  // The reason of the last refused save told with a notice; empty after a save went through.
  Text saveRefusal_;
  bool showing_ = false;  // ShowSelectedRule fills the boxes
  unsigned lookupGeneration_ = 0;
  int busy_ = 0;
  bool destroyWanted_ = false;
};

// Where the rule window's frame goes: 5 pixels right of the main window's frame and 40 below
// its top when that lies on the screen's `available` area; otherwise on the left of the main
// window if it fits there, else pushed inside the area. An empty area places it beside.
QPoint RuleWindowPosition(const QRect& mainFrame, const QSize& ruleFrame, const QRect& available);

// Creates the rule window hidden (modeless, no parent) and places it beside the main window.
RuleWindow* LoadRuleWindow(const MainWindowParts& parts);

// Destroys the window; one of its handlers still running (a notice or the input box open, a
// lookup pumping events) finishes first with the window hidden and detached from the main
// window, and the window goes when it returns.
void DestroyRuleWindow(RuleWindow* window);

// Called on the window thread with every input box of the rule window as soon as it shows
// (tests answer input boxes through it). An empty observer removes it.
using InputBoxObserver = std::function<void(QInputDialog*)>;
void SetInputBoxObserver(InputBoxObserver observer);

}  // namespace qv
