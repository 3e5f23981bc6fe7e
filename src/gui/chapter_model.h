// The chapter table 超级列表框1: a Qt model over a book's rows as the book session keeps them,
// and the following of the rows a run takes on.
//
// The model holds the rows as they were last drawn: the window replaces them all in one step
// (a fetched list, an undo, a delete or a move) or row by row as the session reports changes.
// A row's highlight is the view's selection: the program's highlight is copied into the view
// once per draw (SyncSelection), and what the user selects or checks goes at once to the
// handlers the window sets (the session's SetHighlighted and SetChecked).
#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <functional>
#include <vector>

#include "shell/book_rows.h"

class QItemSelection;
class QTableView;

namespace qv {

class ChapterModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit ChapterModel(QObject* parent = nullptr);

  // The view that shows these rows; its selection is the highlight. Call once.
  void AttachView(QTableView* view);
  // Where the user's check-box clicks and selections go, besides these rows.
  using CheckHandler = std::function<void(int row, bool checked)>;
  using HighlightHandler = std::function<void(const std::vector<int>& rows)>;
  void SetUserHandlers(CheckHandler checked, HighlightHandler highlighted);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // The user's click on a check box.
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

  // Drawing: every row replaced in one step, or one row as it is now (outside: ignored).
  void Reset(std::vector<BookRow> rows);
  void Update(int row, BookRow value);
  // Copies the rows' highlight into the view's selection when it changed since the last copy.
  void SyncSelection();

  // Reading, by 0-based row; a row or column outside the table reads as empty.
  int Count() const { return static_cast<int>(rows_.size()); }
  bool Valid(int row) const { return row >= 0 && row < Count(); }
  const std::vector<BookRow>& Rows() const { return rows_; }
  Text Cell(int row, int column) const;
  bool Checked(int row) const;
  bool Highlighted(int row) const;
  std::vector<int> HighlightedRows() const;

  // FollowRow brings a row a run took on into view, but only while the user has not scrolled
  // away from the row it last showed; scrolling back to it, or FollowAgain (the user starts a
  // tool or a run), makes it follow again. ShowRow brings a row into view in any case (the end
  // of a run shows its first given-up chapter).
  void FollowRow(int row);
  void ShowRow(int row);
  void FollowAgain() { following_ = true; }
  bool Following() const { return following_; }

 protected:
  // The user's clicks and keys act on an up-to-date selection.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void TakeUserSelection(const QItemSelection& selected, const QItemSelection& deselected);
  void UserScrolled();
  void ScrollTo(int row);

  std::vector<BookRow> rows_;
  bool selectionStale_ = false;
  bool changingSelection_ = false;  // the program, not the user, is changing the selection
  QPointer<QTableView> view_;
  CheckHandler checked_;
  HighlightHandler highlighted_;
  bool following_ = true;
  bool programScroll_ = false;
  int lastShown_ = -1;
};

}  // namespace qv
