/*
 * Shows a vector of BookRow as a four-column Qt table and keeps the attached view's selection in
 * step with each row's highlighted flag. Reset and Update only mark the selection stale.
 * SyncSelection rebuilds it when mouse, key or focus events reach the view and before program
 * scrolls. User selection changes flow back through TakeUserSelection into the rows and the
 * highlight handler; changingSelection_ keeps the model's own selection edits from echoing back. A
 * following flag decides whether FollowRow scrolls the view.
 */
#include "gui/chapter_model.h"

#include <QEvent>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QTableView>

#include "gui/box_text.h"
#include "text/encoding.h"

namespace qv {
namespace {

// Columns 0 to 3, matching the four titles and columnCount.
bool ValidColumn(int column) { return column >= 0 && column < 4; }

const QString& ColumnTitle(int column) {
  // Built once, on the first call; the caller must pass a valid column.
  static const QString titles[4] = {
      QStringFromGbk(Utf8ToGbk("选择")), QStringFromGbk(Utf8ToGbk("章节名")),
      QStringFromGbk(Utf8ToGbk("章节网址")), QStringFromGbk(Utf8ToGbk("下载状态"))};
  return titles[column];
}

QVariant AlignmentOf(int column) {
  const Qt::Alignment a =
      column == kColStatus ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter);
  return QVariant::fromValue(a);
}

// The number column shows the row's number; any column past the link gets the status text.
Text CellOf(const BookRow& r, int column) {
  switch (column) {
    case kColNumber: return r.number;
    case kColTitle: return r.title;
    case kColLink: return r.link;
    default: return StatusText(r.state);
  }
}

}  // namespace

ChapterModel::ChapterModel(QObject* parent) : QAbstractTableModel(parent) {}

// The filters on both the view and its viewport catch the key and focus events and the mouse
// events before they act on the selection.
void ChapterModel::AttachView(QTableView* view) {
  view_ = view;
  view->setModel(this);
  connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &ChapterModel::TakeUserSelection);
  connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { UserScrolled(); });
  view->installEventFilter(this);
  view->viewport()->installEventFilter(this);
}

bool ChapterModel::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::FocusIn:
      // Rebuilds a stale selection before the user's input works on it; the event itself is passed
      // on unfiltered.
      SyncSelection();
      break;
    default:
      break;
  }
  return QAbstractTableModel::eventFilter(watched, event);
}

void ChapterModel::SetUserHandlers(CheckHandler checked, HighlightHandler highlighted) {
  checked_ = std::move(checked);
  highlighted_ = std::move(highlighted);
}

int ChapterModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Count(); }

int ChapterModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 4; }

QVariant ChapterModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || !Valid(index.row()) || !ValidColumn(index.column())) return {};
  const BookRow& r = rows_[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return QStringFromGbk(CellOf(r, index.column()));
    case Qt::ToolTipRole:
      // The whole text of a cell the column may cut ("失败3次：HT…").
      if (index.column() != kColTitle && index.column() != kColStatus) return {};
      return QStringFromGbk(CellOf(r, index.column()));
    case Qt::CheckStateRole:
      // Only the number column carries a check box.
      if (index.column() != kColNumber) return {};
      return QVariant::fromValue(r.checked ? Qt::Checked : Qt::Unchecked);
    case Qt::TextAlignmentRole:
      return AlignmentOf(index.column());
    default:
      return {};
  }
}

QVariant ChapterModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || !ValidColumn(section)) {
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  if (role == Qt::DisplayRole) return ColumnTitle(section);
  if (role == Qt::TextAlignmentRole) return AlignmentOf(section);
  return {};
}

Qt::ItemFlags ChapterModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == kColNumber) f |= Qt::ItemIsUserCheckable;
  return f;
}

// Only check-state edits in the number column are accepted. The handler is told after dataChanged,
// so the view already shows the new state.
bool ChapterModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || !index.isValid() || index.column() != kColNumber ||
      !Valid(index.row())) {
    return false;
  }
  // Anything other than Qt::Checked, including partly checked, counts as unchecked.
  const bool on = value.toInt() == Qt::Checked;
  rows_[static_cast<size_t>(index.row())].checked = on;
  emit dataChanged(index, index, {Qt::CheckStateRole});
  if (checked_) checked_(index.row(), on);
  return true;
}

void ChapterModel::Reset(std::vector<BookRow> rows) {
  // The reset clears the view's selection; the flag stops that from being taken as the user
  // clearing every highlight.
  changingSelection_ = true;
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
  changingSelection_ = false;
  // A remembered row past the new end is forgotten, so the next user scroll resumes following.
  if (lastShown_ >= Count()) lastShown_ = -1;
  selectionStale_ = true;
}

void ChapterModel::Update(int row, BookRow value) {
  if (!Valid(row)) return;
  BookRow& r = rows_[static_cast<size_t>(row)];
  // Only a change of highlight marks the selection stale; other field updates leave the view's
  // selection alone.
  if (r.highlighted != value.highlighted) selectionStale_ = true;
  r = std::move(value);
  emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void ChapterModel::SyncSelection() {
  if (!selectionStale_) return;
  selectionStale_ = false;
  if (!view_) return;
  QItemSelectionModel* selection = view_->selectionModel();
  // Whole runs of highlighted rows as ranges; cleared and selected in two calls, each of which
  // Qt handles without comparing old and new ranges one by one.
  QItemSelection wanted;
  // For example, highlighted rows 2, 3, 4 and 7 give two ranges: 2 to 4 and 7 to 7.
  const int n = Count();
  for (int r = 0; r < n;) {
    if (!rows_[static_cast<size_t>(r)].highlighted) {
      ++r;
      continue;
    }
    int end = r;
    while (end + 1 < n && rows_[static_cast<size_t>(end + 1)].highlighted) ++end;
    wanted.append(QItemSelectionRange(index(r, 0), index(end, columnCount() - 1)));
    r = end + 1;
  }
  changingSelection_ = true;
  selection->clearSelection();
  if (!wanted.isEmpty()) selection->select(wanted, QItemSelectionModel::Select);
  changingSelection_ = false;
}

void ChapterModel::TakeUserSelection(const QItemSelection& selected,
                                     const QItemSelection& deselected) {
  // Selection changes made by Reset or SyncSelection are ignored here.
  if (changingSelection_) return;
  for (const QItemSelectionRange& range : deselected) {
    for (int r = range.top(); r <= range.bottom(); ++r) {
      if (Valid(r)) rows_[static_cast<size_t>(r)].highlighted = false;
    }
  }
  for (const QItemSelectionRange& range : selected) {
    for (int r = range.top(); r <= range.bottom(); ++r) {
      if (Valid(r)) rows_[static_cast<size_t>(r)].highlighted = true;
    }
  }
  // After each user change, the handler gets the full list of highlighted rows.
  if (highlighted_) highlighted_(HighlightedRows());
}

Text ChapterModel::Cell(int row, int column) const {
  if (!Valid(row) || !ValidColumn(column)) return {};
  return CellOf(rows_[static_cast<size_t>(row)], column);
}

bool ChapterModel::Checked(int row) const {
  return Valid(row) && rows_[static_cast<size_t>(row)].checked;
}

bool ChapterModel::Highlighted(int row) const {
  return Valid(row) && rows_[static_cast<size_t>(row)].highlighted;
}

std::vector<int> ChapterModel::HighlightedRows() const {
  std::vector<int> out;
  for (int r = 0; r < Count(); ++r) {
    if (rows_[static_cast<size_t>(r)].highlighted) out.push_back(r);
  }
  return out;
}

void ChapterModel::UserScrolled() {
  if (programScroll_ || !view_) return;
  // With no remembered row, any user scroll resumes following.
  if (lastShown_ < 0 || lastShown_ >= Count()) {
    following_ = true;
    return;
  }
  // Following again once the row the program last showed is in sight.
  const int top = view_->rowAt(0);
  // rowAt gives -1 below the last row when the table is shorter than the viewport; the last row
  // then counts as the bottom.
  int bottom = view_->rowAt(view_->viewport()->height() - 1);
  if (bottom < 0) bottom = Count() - 1;
  // For example, rows 10 to 30 visible with lastShown_ 25 resumes following, while lastShown_ 40
  // stops it.
  following_ = top >= 0 && top <= lastShown_ && lastShown_ <= bottom;
}

void ChapterModel::ScrollTo(int row) {
  // programScroll_ marks the scroll bar change as the program's, so UserScrolled ignores it. view_
  // is not checked here; FollowRow and ShowRow check it first.
  lastShown_ = row;
  SyncSelection();
  programScroll_ = true;
  view_->scrollTo(index(row, kColNumber));
  programScroll_ = false;
}

void ChapterModel::FollowRow(int row) {
  if (!view_ || !Valid(row)) return;
  if (!following_) {
    // When not following, the row is only remembered, so scrolling it into sight turns following
    // back on.
    lastShown_ = row;
    return;
  }
  ScrollTo(row);
}

void ChapterModel::ShowRow(int row) {
  if (!view_ || !Valid(row)) return;
  ScrollTo(row);
  following_ = true;  // the row the program last showed is in sight
}

}  // namespace qv
