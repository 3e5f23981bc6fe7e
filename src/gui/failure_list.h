// "失败章节": the chapters a book gave up, one line each with its row, its title and the whole
// reason, opened from the status line after a run with failures; 重试失败章节 downloads them
// again.
#pragma once

#include <QDialog>
#include <functional>
#include <vector>

#include "shell/book_rows.h"

class QTableWidget;

namespace qv {

class FailureList : public QDialog {
  Q_OBJECT

 public:
  // `retry` gets the 0-based rows listed when 重试失败章节 is pressed (the list then closes).
  FailureList(std::function<void(const std::vector<int>&)> retry, QWidget* parent);

  // Lists the given-up rows of `rows`.
  void Fill(const std::vector<BookRow>& rows);
  // The 0-based rows listed.
  const std::vector<int>& Listed() const { return listed_; }
  QTableWidget* table() const { return table_; }

 private:
  std::function<void(const std::vector<int>&)> retry_;
  QTableWidget* table_ = nullptr;
  std::vector<int> listed_;
};

}  // namespace qv
