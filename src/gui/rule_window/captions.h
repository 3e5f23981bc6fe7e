// Controls of the rule window made alike: buttons, and the caption label that announces a box.
#pragma once

#include <string_view>

class QLabel;
class QPushButton;
class QWidget;

namespace qv {

// A button of `parent` with its objectName and caption (UTF-8 source text).
QPushButton* RuleWindowButton(QWidget* parent, const char* name, std::string_view captionUtf8);

// The caption label of a box: beside it, as its buddy and its accessible name (without the
// caption's line breaks).
QLabel* CaptionLabel(QWidget* parent, const char* objectName, std::string_view captionUtf8,
                     QWidget* box);

}  // namespace qv
