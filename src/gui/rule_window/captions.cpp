/*
 * Builds the rule window's buttons and caption labels from UTF-8 captions, which are shown through
 * the GBK text path, and ties each label to its box.
 */
#include "gui/rule_window/captions.h"

#include <QLabel>
#include <QPushButton>

#include "gui/box_text.h"
#include "text/encoding.h"

namespace qv {

QPushButton* RuleWindowButton(QWidget* parent, const char* name, std::string_view captionUtf8) {
  auto* b = new QPushButton(parent);
  b->setObjectName(QString::fromUtf8(name));
  SetWidgetText(b, Utf8ToGbk(captionUtf8));
  // Auto-default is off, so the button does not become the one Enter presses when it takes focus
  // in a dialog.
  b->setAutoDefault(false);
  return b;
}

QLabel* CaptionLabel(QWidget* parent, const char* objectName, std::string_view captionUtf8,
                     QWidget* box) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromUtf8(objectName));
  SetWidgetText(label, Utf8ToGbk(captionUtf8));
  label->setBuddy(box);
  // The accessible name is built from the UTF-8 caption, not from the GBK text.
  QString name = QString::fromUtf8(captionUtf8.data(), static_cast<qsizetype>(captionUtf8.size()));
  name.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
  box->setAccessibleName(name);
  return label;
}

}  // namespace qv
