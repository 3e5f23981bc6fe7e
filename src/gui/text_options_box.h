// The main window's text options, one line among the download controls: 书籍编码, 繁简转换
// (each a list named by its tooltip and accessible name) and 去除重复标题, kept in the settings
// file as soon as one changes.
#pragma once

#include <QWidget>

#include "shell/settings.h"
#include "text/book_text_options.h"

class QCheckBox;
class QComboBox;

namespace qv {

class TextOptionsBox : public QWidget {
  Q_OBJECT

 public:
  // Shows what `settings` holds; `settings` must outlive the box.
  TextOptionsBox(Settings& settings, QWidget* parent = nullptr);

  BookTextOptions Options() const;

 signals:
  // The settings file could not be written: the choice holds for this run only.
  void SaveFailed();

 private:
  void Changed();

  Settings& settings_;
  QComboBox* encoding_;
  QComboBox* conversion_;
  QCheckBox* dedupTitle_;
};

}  // namespace qv
