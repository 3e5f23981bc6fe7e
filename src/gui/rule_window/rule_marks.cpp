/*
 * Turns a pattern's compile check or a setting's range check into the problem text a box shows,
 * then marks the box with it. The mark is a red border, a tool tip and an accessible description,
 * and the text is kept in the box's properties so MarkedProblem can read it back.
 */
#include "gui/rule_window/rule_marks.h"

#include <QLineEdit>
#include <QVariant>
#include <QWidget>

#include "gui/box_text.h"
#include "text/encoding.h"
#include "text/regex_object.h"

namespace qv {
namespace {

Text G(std::string_view utf8) { return Utf8ToGbk(utf8); }

}  // namespace

QString PatternProblemText(const Text& pattern) {
  const PatternCheck c = CheckPattern(pattern);
  return c.ok ? QString()
              : QStringFromGbk(G("正则表达式无法编译：") + c.message + G("（第") +
                               Decimal(c.position) + G("个字符处）"));
}

QString SettingProblemText(RuleSetting setting, const Text& text) {
  switch (setting) {
    case RuleSetting::kMaxConnections:
      if (IsValidRuleSetting(setting, text)) return {};
      return QStringFromGbk(G("最大连接数应为1到") + Decimal(kMaxRuleConnections) +
                            G("之间的整数，未保存"));
    case RuleSetting::kRequestGap:
      if (IsValidRuleSetting(setting, text)) return {};
      return QStringFromGbk(G("请求间隔应为0到") + Decimal(kMaxRuleRequestGapMs) +
                            G("之间的整数（毫秒），未保存"));
    case RuleSetting::kBlockPhrases:
      return {};
    case RuleSetting::kPagePattern:
    case RuleSetting::kListPagePattern:
    case RuleSetting::kSearchResults:
      // An empty pattern setting has no problem; any other text is compiled like the rule's own
      // patterns. Block phrases and any setting not listed are never marked.
      return text.empty() ? QString() : PatternProblemText(text);
    default:
      break;
  }
  return {};
}

void MarkBox(QWidget* box, const QString& problem) {
  // Repeat marks are skipped. The patternMarked check makes the first call mark the box even when
  // the problem is empty, since an unset property reads as an empty string.
  if (box->property("patternProblem").toString() == problem &&
      box->property("patternMarked").isValid()) {
    return;
  }
  box->setProperty("patternMarked", true);
  box->setProperty("patternProblem", problem);
  box->setToolTip(problem);
  box->setAccessibleDescription(problem);
  // Any box that is not a QLineEdit gets the QPlainTextEdit selector.
  const char* type = qobject_cast<QLineEdit*>(box) != nullptr ? "QLineEdit" : "QPlainTextEdit";
  box->setStyleSheet(problem.isEmpty()
                         ? QString()
                         : QStringLiteral("%1 { border: 2px solid red; }").arg(QLatin1String(type)));
}

QString MarkedProblem(const QWidget* box) {
  return box != nullptr ? box->property("patternProblem").toString() : QString();
}

}  // namespace qv
