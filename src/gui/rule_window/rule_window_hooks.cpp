/*
 * Fills the main window's rule-window hooks. Loading finds the main window's address box, status
 * label, capture check box and rule button by name, hands them to LoadRuleWindow, and the main
 * window keeps the result. Every other hook reaches that window through RuleWindowOf, so it does
 * nothing once the main window holds none.
 */
#include "gui/rule_window/rule_window_hooks.h"

#include <QAbstractButton>

#include "gui/main_window.h"
#include "gui/rule_window/rule_window.h"

namespace qv {

RuleWindow* RuleWindowOf(MainWindow& mainWindow) {
  return qobject_cast<RuleWindow*>(mainWindow.ruleWindow());
}

void AttachRuleWindow(MainWindowHooks& hooks) {
  hooks.loadRuleWindow = [](MainWindow& m) {
    MainWindowParts parts;
    parts.window = &m;
    parts.addressBox = m.Find("编辑框_章节列表网址");
    parts.statusLabel = m.Find("标签4");
    parts.captureCheck = m.Find<QAbstractButton>("选择框_页面抓取");
    parts.ruleButton = m.Find<QAbstractButton>("按钮_选择规则");
    m.SetRuleWindow(LoadRuleWindow(parts));
  };
  // Turns a RuleWindow method into a hook that runs it on the main window's rule window. The hook
  // is skipped when the main window holds no window, or holds a widget that is not a RuleWindow.
  auto with = [](void (RuleWindow::*step)()) {
    return [step](MainWindow& m) {
      if (RuleWindow* w = RuleWindowOf(m)) (w->*step)();
    };
  };
  hooks.fillRuleList = with(&RuleWindow::FillRuleList);
  hooks.lookUpAddress = with(&RuleWindow::LookUpRuleForAddress);
  hooks.placeRuleWindow = with(&RuleWindow::PlaceRuleWindow);
  hooks.raiseRuleWindow = with(&RuleWindow::RaiseRuleWindow);
  hooks.toggleRuleWindow = with(&RuleWindow::ToggleRuleWindow);
  hooks.destroyRuleWindow = [](MainWindow& m) {
    RuleWindow* w = RuleWindowOf(m);
    // From here on nothing reaches the rule window through the main window.
    m.SetRuleWindow(nullptr);
    DestroyRuleWindow(w);
  };
}

}  // namespace qv
