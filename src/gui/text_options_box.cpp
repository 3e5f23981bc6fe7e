/*
 * Shows the stored text options in two lists and a check box, and writes all three back to the
 * settings on any change. Each list's rows follow a fixed table, so a row index maps straight to
 * its value both when the box is filled and in Options.
 */
#include "gui/text_options_box.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>

namespace qv {
namespace {

// Row i of the encoding list is kEncodings[i]; Options relies on the rows being added in this
// order.
constexpr BookEncoding kEncodings[] = {BookEncoding::kGbk, BookEncoding::kGb18030, BookEncoding::kUtf8};
constexpr ScriptConversion kConversions[] = {ScriptConversion::kNone, ScriptConversion::kToSimplified,
                                             ScriptConversion::kToTraditional};

QString FromUtf8(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

TextOptionsBox::TextOptionsBox(Settings& settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
  setObjectName(QStringLiteral("文本选项"));
  const BookTextOptions shown = ReadBookTextOptions(settings_);
  encoding_ = new QComboBox(this);
  encoding_->setObjectName(QStringLiteral("组合框_书籍编码"));
  encoding_->setAccessibleName(QStringLiteral("书籍编码"));
  encoding_->setToolTip(QStringLiteral("书籍编码"));
  for (BookEncoding e : kEncodings) {
    encoding_->addItem(FromUtf8(BookEncodingName(e)));
    // A stored value matching no entry leaves the first row, which the first addItem made current.
    if (e == shown.encoding) encoding_->setCurrentIndex(encoding_->count() - 1);
  }
  conversion_ = new QComboBox(this);
  conversion_->setObjectName(QStringLiteral("组合框_繁简转换"));
  conversion_->setAccessibleName(QStringLiteral("繁简转换"));
  conversion_->setToolTip(QStringLiteral("繁简转换"));
  for (ScriptConversion c : kConversions) {
    conversion_->addItem(FromUtf8(ScriptConversionName(c)));
    if (c == shown.conversion) conversion_->setCurrentIndex(conversion_->count() - 1);
  }
  dedupTitle_ = new QCheckBox(QStringLiteral("去除重复标题"), this);
  dedupTitle_->setObjectName(QStringLiteral("选择框_去除重复标题"));
  dedupTitle_->setChecked(shown.dedupTitle);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(encoding_);
  layout->addWidget(conversion_);
  layout->addWidget(dedupTitle_);
  layout->addStretch(1);
  // Connected only after the starting values are set, so filling the box does not write the
  // settings back.
  connect(encoding_, &QComboBox::currentIndexChanged, this, &TextOptionsBox::Changed);
  connect(conversion_, &QComboBox::currentIndexChanged, this, &TextOptionsBox::Changed);
  connect(dedupTitle_, &QCheckBox::toggled, this, &TextOptionsBox::Changed);
}

BookTextOptions TextOptionsBox::Options() const {
  BookTextOptions o;
  // An empty list gives -1; clamping to 0 keeps the table index in range.
  o.encoding = kEncodings[std::max(0, encoding_->currentIndex())];
  o.conversion = kConversions[std::max(0, conversion_->currentIndex())];
  o.dedupTitle = dedupTitle_->isChecked();
  return o;
}

void TextOptionsBox::Changed() {
  WriteBookTextOptions(settings_, Options());
  // All three options are written on every change; a failed save only emits SaveFailed.
  if (!settings_.Save()) emit SaveFailed();
}

}  // namespace qv
