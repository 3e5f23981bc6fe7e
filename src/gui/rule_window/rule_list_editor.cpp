// The rule list editor of the rule window: the rule names in 列表框1, the selected rule in the
// boxes (the rule shown), each edit written to its field of the rule file at once, adding,
// renaming and deleting rules, and the rule lookup of the main window's address.
#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include "gui/box_text.h"
#include "gui/notices.h"
#include "gui/rule_window/rule_marks.h"
#include "gui/rule_window/rule_window.h"
#include "text/address.h"
#include "text/encoding.h"

namespace qv {
namespace {

Text G(std::string_view utf8) { return Utf8ToGbk(utf8); }

Text ItemBytes(const QListWidgetItem* item) {
  if (item == nullptr) return {};
  const QByteArray b = item->data(RuleWindow::kItemBytesRole).toByteArray();
  return Text(b.constData(), static_cast<size_t>(b.size()));
}

void SetItemText(QListWidgetItem* item, const Text& text) {
  item->setText(QStringFromGbk(text));
  item->setData(RuleWindow::kItemBytesRole,
                QByteArray(text.data(), static_cast<qsizetype>(text.size())));
}

// A name the rule file can hold and give back as the same rule. The store refuses any other,
// and a list item without its rule would put every later item out of step with the file.
bool AcceptableName(const Text& name) { return IsStorableRuleName(TextEncode(name)); }

std::optional<Text>& ChangeField(RuleChange& change, RuleField field) {
  switch (field) {
    case RuleField::kSite: return change.site;
    case RuleField::kListPattern: return change.listPattern;
    case RuleField::kTitlePattern: return change.titlePattern;
    case RuleField::kAuthorPattern: return change.authorPattern;
    case RuleField::kLeftMarker: return change.leftMarker;
    case RuleField::kRightMarker: return change.rightMarker;
    case RuleField::kPageCapture: break;
  }
  return change.pageCapture;
}

// The rule's text field that a box edits (not 页面抓取).
Text Rule::*RuleFieldOf(RuleField field) {
  switch (field) {
    case RuleField::kSite: return &Rule::site;
    case RuleField::kListPattern: return &Rule::listPattern;
    case RuleField::kTitlePattern: return &Rule::titlePattern;
    case RuleField::kAuthorPattern: return &Rule::authorPattern;
    case RuleField::kLeftMarker: return &Rule::leftMarker;
    case RuleField::kRightMarker: break;
    case RuleField::kPageCapture: break;
  }
  return &Rule::rightMarker;
}

}  // namespace

int RuleWindow::SelectedIndex() const {
  const QList<QListWidgetItem*> selected = list_->selectedItems();
  return selected.isEmpty() ? -1 : list_->row(selected.front());
}

void RuleWindow::SelectItem(int i) {
  const QSignalBlocker block(list_);
  if (i >= 0 && i < list_->count()) {
    list_->setCurrentRow(i, QItemSelectionModel::ClearAndSelect);
  } else {
    list_->clearSelection();
    list_->setCurrentRow(-1);
  }
}

void RuleWindow::FillRuleList() {
  Busy busy(this);
  {
    const QSignalBlocker block(list_);
    list_->clear();
  }
  for (const Text& name : store_.ListNames()) {
    auto* item = new QListWidgetItem;
    SetItemText(item, name);
    item->setData(kItemValueRole, 0);
    {
      const QSignalBlocker block(list_);
      list_->addItem(item);
    }
    QCoreApplication::processEvents();
  }
  list_->updateGeometry();
  SelectItem(0);
  ShowSelectedRule();
}

void RuleWindow::ShowSelectedRule() {
  Busy busy(this);
  const int position = SelectedIndex() + 1;
  const Rule rule = ReadRuleAt(store_, position);
  shown_ = rule;
  hasShown_ = position > 0;
  // Each set writes its field back to the selected rule: the same bytes, so nothing changes,
  // and nothing to tell when the file cannot be written.
  showing_ = true;
  for (RuleField f : kRuleFields) {
    if (f != RuleField::kPageCapture) SetWidgetText(FieldBox(f), rule.*RuleFieldOf(f));
  }
  for (RuleSetting s : kRuleSettings) {
    if (QLineEdit* box = SettingBox(s)) SetWidgetText(box, rule.settings.Field(s));
  }
  {
    // Shown as the file holds it; only the user's click writes it.
    const QSignalBlocker block(reverseListCheck_);
    reverseListCheck_->setChecked(rule.settings.reverseList == TrueText());
  }
  if (captureCheck_) captureCheck_->setChecked(rule.pageCapture);
  shown_.pageCapture = rule.pageCapture;
  showing_ = false;
}

std::optional<Rule> RuleWindow::ShownRule() const {
  if (!hasShown_) return std::nullopt;
  Rule rule = shown_;
  if (captureCheck_) rule.pageCapture = captureCheck_->isChecked();
  return rule;
}

Text& RuleWindow::ShownField(RuleField field) { return shown_.*RuleFieldOf(field); }

void RuleWindow::SaveFieldEdit(RuleField field) {
  ShownField(field) = WidgetText(FieldBox(field));
  // A new name waiting for confirmation has no rule in the file: its edits go nowhere.
  if (adding_) return;
  const int position = SelectedIndex() + 1;
  if (position <= 0) return;
  RuleChange change;
  ChangeField(change, field) = WidgetText(FieldBox(field));
  SaidSave(store_.WriteRule(position, change));
}

void RuleWindow::SaveSettingEdit(RuleSetting setting) {
  if (SettingBox(setting) == nullptr) return;
  MarkSetting(setting);
  const Text text = WidgetText(SettingBox(setting));
  // An invalid value is neither saved nor used.
  const bool valid = IsValidRuleSetting(setting, text);
  shown_.settings.Field(setting) = valid ? text : Text();
  if (adding_) return;
  const int position = SelectedIndex() + 1;
  if (position <= 0 || !valid) return;
  RuleChange change;
  change.Setting(setting) = text;
  SaidSave(store_.WriteRule(position, change));
}

void RuleWindow::SaveReverseListFlag() {
  // Checked: "真"; unchecked: the setting is not set (the attribute goes).
  const Text value = reverseListCheck_->isChecked() ? TrueText() : Text();
  shown_.settings.reverseList = value;
  if (adding_) return;
  const int position = SelectedIndex() + 1;
  if (position <= 0) return;
  RuleChange change;
  change.Setting(RuleSetting::kReverseList) = value;
  SaidSave(store_.WriteRule(position, change));
}

void RuleWindow::SavePageCaptureFlag() {
  if (!captureCheck_) return;
  shown_.pageCapture = captureCheck_->isChecked();
  if (adding_) return;
  const int position = SelectedIndex() + 1;
  if (position <= 0) return;
  RuleChange change;
  change.pageCapture = captureCheck_->isChecked() ? TrueText() : FalseText();
  SaidSave(store_.WriteRule(position, change));
}

bool RuleWindow::SaidSave(const RuleSaveResult& result) {
  if (result.Done()) {
    if (!showing_) saveRefusal_.clear();
    return true;
  }
  if (showing_) return false;
  // What the store refused, and why, in the status line; the edit stays in the boxes. The notice
  // comes once for a run of refusals of one reason, not for every key typed.
  const Text text = G("规则未保存：") + result.reason;
  if (statusLabel_) SetWidgetText(statusLabel_, text);
  if (result.reason != saveRefusal_) {
    saveRefusal_ = result.reason;
    ShowNotice(this, G("保存规则失败"), text, 0, NoticeStyle::kError);
  }
  return false;
}

void RuleWindow::SetAddCaption(bool confirming) {
  SetWidgetText(addButton_, G(confirming ? "确认增加" : "增加"));
}

void RuleWindow::AddRuleButton() {
  Busy busy(this);
  auto endAddition = [this] {
    adding_ = false;
    SetAddCaption(false);
    list_->setEnabled(true);
    renameButton_->setEnabled(true);
    deleteButton_->setEnabled(true);
  };

  if (!adding_) {
    list_->setEnabled(false);
    renameButton_->setEnabled(false);
    deleteButton_->setEnabled(false);
    Text entered;
    if (!AskText(G("请输入新的规则名称：\r\n（不含空格）"), G("输入名称"), G("新规则名称"), entered)) {
      endAddition();
      return;
    }
    const Text name = RemoveSpaces(entered);
    if (!AcceptableName(name)) {
      endAddition();
      return;
    }
    const int n = list_->count();
    auto* item = new QListWidgetItem;
    SetItemText(item, name);
    item->setData(kItemValueRole, SelectedIndex());
    {
      const QSignalBlocker block(list_);
      list_->insertItem(n, item);
    }
    adding_ = true;
    SelectItem(n);
    shown_.name = name;
    hasShown_ = true;
    SetWidgetText(siteBox_, Text());
    SetAddCaption(true);
    return;
  }

  const NoticeAnswer answer = TimedNotice(
      G("确认提醒"),
      G("请确认是否增加规则\r\n确认请点击\"是\"\r\n取消请点击\"否\"\r\n返回重新修改请点击\"取消\"\r\n"
        "5秒后自动返回重新修改"),
      5000, NoticeStyle::kYesNoCancel);
  if (!adding_ || list_->count() == 0) return;
  const int last = list_->count() - 1;
  if (answer == NoticeAnswer::kNo) {
    SelectItem(list_->item(last)->data(kItemValueRole).toInt());
    {
      const QSignalBlocker block(list_);
      delete list_->takeItem(last);
    }
    adding_ = false;
    ShowSelectedRule();
    endAddition();
  } else if (answer == NoticeAnswer::kYes) {
    Rule rule = *ShownRule();
    rule.name = ItemBytes(list_->item(last));
    // A refused addition stays under way with the new rule in the boxes: nothing typed is lost.
    if (SaidSave(store_.AddRule(rule.AsSiteRule()))) endAddition();
  }
  // Cancel, the time-out or a notice that did not show: the addition stays under way.
}

void RuleWindow::RenameRuleButton() {
  Busy busy(this);
  list_->setEnabled(false);
  addButton_->setEnabled(false);
  deleteButton_->setEnabled(false);
  const NoticeAnswer answer = TimedNotice(
      G("修改询问"),
      G("是否修改规则名？\r\n修改请点击\"是\"\r\n不修改请点击\"否\"\r\n5秒后自动返回不修改规则名"),
      5000, NoticeStyle::kYesNo);
  if (answer == NoticeAnswer::kYes) {
    const int s = SelectedIndex();
    const Text current = ItemBytes(list_->item(s));
    Text entered;
    if (AskText(G("请输入新的规则名称："), G("修改规则名称"), current + "1", entered)) {
      const Text name = RemoveSpaces(entered);
      QListWidgetItem* item = list_->item(s);
      if (item != nullptr && name != current && AcceptableName(name)) {
        SetItemText(item, name);
        if (s == SelectedIndex()) shown_.name = name;
        RuleChange change;
        change.ruleName = name;
        SaidSave(store_.WriteRule(s + 1, change));
      }
    }
  }
  list_->setEnabled(true);
  addButton_->setEnabled(true);
  deleteButton_->setEnabled(true);
}

void RuleWindow::DeleteRuleButton() {
  Busy busy(this);
  if (list_->count() == 1) {
    TimedNotice(G("删除提示"), G("老大,要不要这么狠?留条活命吧!"), 3000, NoticeStyle::kError);
    return;
  }
  const int s = SelectedIndex();
  if (s >= 0) {
    // One click must not lose a rule: the user confirms, naming it; No is the default.
    const NoticeAnswer answer = TimedNotice(G("删除提示"),
                                   G("确定要删除规则“") + ItemBytes(list_->item(s)) + G("”吗？"),
                                   0, NoticeStyle::kYesNoDefaultNo);
    if (answer != NoticeAnswer::kYes) return;
  }
  if (s >= 0 && s == SelectedIndex() && store_.DeleteRule(s + 1)) {
    {
      const QSignalBlocker block(list_);
      delete list_->takeItem(s);
    }
    SelectItem(s > 0 ? s - 1 : 0);
    ShowSelectedRule();
  } else {
    TimedNotice(G("删除提示"), G("删除失败，请重试!"), 3000, NoticeStyle::kInfo);
  }
}

void RuleWindow::LookUpRuleForAddress() {
  Busy busy(this);
  const unsigned generation = ++lookupGeneration_;
  const Text host = HostOfAddress(addressBox_ ? WidgetText(addressBox_) : Text());
  const int i = FindRuleIndex(host, [] { QCoreApplication::processEvents(); }, store_);
  // A lookup that ran meanwhile (the address changed again) is the newer one and has reported.
  if (generation != lookupGeneration_) return;
  if (i >= 0) {
    // While an addition waits for confirmation the boxes hold the new rule: they stay.
    if (!adding_) {
      SelectItem(i);
      ShowSelectedRule();
    }
    if (statusLabel_) SetWidgetText(statusLabel_, G("已找到此网站的下载规则，可直接点击下载"));
  } else {
    if (statusLabel_) SetWidgetText(statusLabel_, G("未找到此网站的下载规则，请自行增加规则"));
  }
}

bool RuleWindow::HasRuleForAddress() {
  return FindRuleFor(store_, addressBox_ ? WidgetText(addressBox_) : Text()).has_value();
}

void RuleWindow::MarkPattern(RuleField field) {
  if (QWidget* box = FieldBox(field)) MarkBox(box, PatternProblemText(WidgetText(box)));
}

void RuleWindow::MarkSetting(RuleSetting setting) {
  if (QLineEdit* box = SettingBox(setting)) MarkBox(box, SettingProblemText(setting, WidgetText(box)));
}

QString RuleWindow::PatternProblem(RuleField field) const { return MarkedProblem(FieldBox(field)); }

QString RuleWindow::SettingProblem(RuleSetting setting) const {
  return MarkedProblem(SettingBox(setting));
}

}  // namespace qv
