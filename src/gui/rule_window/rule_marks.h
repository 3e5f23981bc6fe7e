// The rule window's validation marks: what is wrong with a pattern or a setting as typed, and
// how a box shows it.
#pragma once

#include <QString>

#include "rules/site_rule.h"
#include "text/gbk_text.h"

class QWidget;

namespace qv {

// The compile error of a pattern as the boxes show it; empty when it compiles.
QString PatternProblemText(const Text& pattern);

// What is wrong with a setting box's text, as shown; empty when it can be saved. A next-page
// pattern that does not compile is marked, though it is saved as typed like the other patterns.
QString SettingProblemText(RuleSetting setting, const Text& text);

// A box whose text has a problem gets a red border and the problem as its tool tip and
// accessible description; a box without one gets neither. The problem shown is kept in the
// box's "patternProblem" property.
void MarkBox(QWidget* box, const QString& problem);

// The problem a box was last marked with (empty: none).
QString MarkedProblem(const QWidget* box);

}  // namespace qv
