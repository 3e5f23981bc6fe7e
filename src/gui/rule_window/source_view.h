// The rule test's source view: the text of the pages a test read, with what the rule's
// patterns and markers matched on a coloured ground.
#pragma once

class QPlainTextEdit;

namespace qv {

struct RuleCheckResult;

// Fills `view` from `shown`, the result on show (null: none yet; `running` says whether one is
// awaited). Each mark carries its kind (SourceMark::Kind) as its format's UserProperty.
void FillSourceView(QPlainTextEdit* view, const RuleCheckResult* shown, bool running);

}  // namespace qv
