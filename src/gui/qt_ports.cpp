/*
 * Adapts the chapter table and the window's registered controls to calls that may come from the
 * engine on any thread: each read goes through OnWindowThread with a default of its own type, and
 * each change through RunOnWindowThread. QtChapterTable also tracks whether the view should follow
 * the running row. FollowRow and ShowRow record the last row the program showed and scroll with
 * programScroll_ set, while UserScrolled turns following off when the user moves that row out of
 * sight and back on when it returns. QtControls keeps widgets by role, plus one progress bar that
 * receives the book's progress.
 */
#include "gui/qt_ports.h"

#include <QScrollBar>

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QInputDialog>
#include <QUrl>
#include <algorithm>

#include "gui/box_text.h"
#include "gui/notices.h"
#include "gui/window_bridge.h"
#include "text/encoding.h"

namespace qv {

// ---- QtChapterTable ----

QtChapterTable::QtChapterTable(ChapterModel* model, QTableView* view)
    : model_(model), view_(view) {
  // Without a view nothing is watched; otherwise every value change of the vertical scroll bar
  // reaches UserScrolled, including those caused by the program's own scrollTo.
  if (view_ != nullptr) {
    QObject::connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, view_,
                     [this] { UserScrolled(); });
  }
}

void QtChapterTable::UserScrolled() {
  // Scrolls made by FollowRow and ShowRow set programScroll_ around scrollTo, so only the user's
  // scrolling can change following_ here.
  if (programScroll_ || !view_ || !model_) return;
  // With no row shown yet, or the shown row removed since, there is nothing to lose sight of, so
  // following resumes.
  if (lastShown_ < 0 || lastShown_ >= model_->Count()) {
    following_ = true;
    return;
  }
  // Following again once the row the program last showed is in sight.
  const int top = view_->rowAt(0);
  int bottom = view_->rowAt(view_->viewport()->height() - 1);
  // rowAt gives -1 when the bottom edge of the viewport lies below the last row; for example, 10
  // rows filling half the viewport count as visible down to row 9.
  if (bottom < 0) bottom = model_->Count() - 1;
  // For example, with lastShown_ 37 and rows 30 to 45 in sight, following stays on; after the user
  // scrolls up to rows 0 to 15, it is off until row 37 comes back into view.
  following_ = top >= 0 && top <= lastShown_ && lastShown_ <= bottom;
}

int QtChapterTable::RowCount() {
  return OnWindowThread([&] { return model_ ? model_->Count() : 0; }, 0);
}

// Only the number cell is filled; the title, link, status and check mark keep the defaults of a
// new Row.
void QtChapterTable::AppendRow(const Text& number) {
  RunOnWindowThread([&] {
    if (!model_) return;
    ChapterModel::Row r;
    r.cells[kColNumber] = number;
    model_->Append(std::move(r));
  });
}

void QtChapterTable::AppendChapter(const Text& number, const Text& title, const Text& link,
                                   const Text& status, CheckMark checkState) {
  RunOnWindowThread([&] {
    if (!model_) return;
    ChapterModel::Row r;
    r.cells[kColNumber] = number;
    r.cells[kColTitle] = title;
    r.cells[kColLink] = link;
    r.cells[kColStatus] = status;
    r.check = checkState;
    model_->Append(std::move(r));
  });
}

void QtChapterTable::InsertRow(int index, const Text& number) {
  RunOnWindowThread([&] {
    if (!model_) return;
    ChapterModel::Row r;
    r.cells[kColNumber] = number;
    model_->Insert(index, std::move(r));
  });
}

void QtChapterTable::DeleteRow(int index) {
  RunOnWindowThread([&] {
    if (model_) model_->Remove(index);
  });
}

void QtChapterTable::DeleteAllRows() {
  RunOnWindowThread([&] {
    if (model_) model_->Clear();
  });
}

Text QtChapterTable::CellText(int row, int column) {
  return OnWindowThread([&] { return model_ ? model_->Cell(row, column) : Text(); }, Text());
}

void QtChapterTable::SetCellText(int row, int column, const Text& text) {
  RunOnWindowThread([&] {
    if (model_) model_->SetCell(row, column, text);
  });
}

CheckMark QtChapterTable::CheckState(int row) {
  return OnWindowThread([&] { return model_ ? model_->Check(row) : kUnchecked; }, kUnchecked);
}

void QtChapterTable::SetCheckState(int row, CheckMark state) {
  RunOnWindowThread([&] {
    if (model_) model_->SetCheck(row, state);
  });
}

void QtChapterTable::SetHighlight(int row, bool on) {
  RunOnWindowThread([&] {
    if (model_) model_->SetHighlighted(row, on);
  });
}

bool QtChapterTable::IsHighlighted(int row) {
  return OnWindowThread([&] { return model_ && model_->Highlighted(row); }, false);
}

std::vector<int> QtChapterTable::HighlightedRows() {
  return OnWindowThread([&] { return model_ ? model_->HighlightedRows() : std::vector<int>(); },
                        std::vector<int>());
}

void QtChapterTable::FollowRow(int row) {
  // lastShown_ is updated even when not following, so that UserScrolled compares against the
  // newest row when the user scrolls back.
  if (!model_ || !view_ || !model_->Valid(row)) return;
  lastShown_ = row;
  if (!following_) return;
  // The model is synced before the view is asked about rows, here and in ShowRow and HitTest.
  model_->SyncView();
  programScroll_ = true;
  view_->scrollTo(model_->index(row, kColNumber));
  programScroll_ = false;
}

void QtChapterTable::ScrollIntoView(int row) {
  RunOnWindowThread([&] { FollowRow(row); });
}

// Highlighting comes first, so the row is marked even when the user has scrolled away and
// FollowRow does not scroll.
void QtChapterTable::BeginRow(int row) {
  RunOnWindowThread([&] {
    if (model_) model_->SetHighlighted(row, true);
    FollowRow(row);
  });
}

// Unlike BeginRow, this does not scroll: the row's highlight, check mark and status cell are set
// in that order.
void QtChapterTable::EndRow(int row, bool highlight, CheckMark check, const Text& status) {
  RunOnWindowThread([&] {
    if (!model_) return;
    model_->SetHighlighted(row, highlight);
    model_->SetCheck(row, check);
    model_->SetCell(row, kColStatus, status);
  });
}

// Scrolls whether or not the view was following, and turns following back on afterwards.
void QtChapterTable::ShowRow(int row) {
  RunOnWindowThread([&] {
    if (!model_ || !view_ || !model_->Valid(row)) return;
    lastShown_ = row;
    model_->SyncView();
    programScroll_ = true;
    view_->scrollTo(model_->index(row, kColNumber));
    programScroll_ = false;
    following_ = true;  // the row the program last showed is in sight
  });
}

// The point is taken as view coordinates by indexAt; on a miss, row and column are left untouched
// and the result is false.
bool QtChapterTable::HitTest(int x, int y, int& row, int& column) {
  struct Hit {
    bool ok = false;
    int row = -1, column = -1;
  };
  const Hit hit = OnWindowThread(
      [&] {
        Hit h;
        if (!model_ || !view_) return h;
        model_->SyncView();
        const QModelIndex i = view_->indexAt(QPoint(x, y));
        if (!i.isValid()) return h;
        h = {true, i.row(), i.column()};
        return h;
      },
      Hit());
  if (!hit.ok) return false;
  row = hit.row;
  column = hit.column;
  return true;
}

// ---- QtControls ----

void QtControls::RegisterBox(Ctl role, QWidget* widget) { boxes_[role] = widget; }

void QtControls::RegisterProgressBar(QProgressBar* bar) { progress_ = bar; }

QWidget* QtControls::Widget(Ctl role) const {
  auto it = boxes_.find(role);
  // The QPointer yields null once the widget is destroyed, so an unregistered role and a deleted
  // widget both read as empty, unchecked or disabled, and changes to them are skipped.
  return it == boxes_.end() ? nullptr : it->second.data();
}

Text QtControls::GetText(Ctl c) {
  return OnWindowThread([&] { return WidgetText(Widget(c)); }, Text());
}

void QtControls::SetText(Ctl c, const Text& text) {
  RunOnWindowThread([&] { SetWidgetText(Widget(c), text); });
}

bool QtControls::IsChecked(Ctl c) {
  return OnWindowThread(
      [&] {
        auto* b = qobject_cast<QAbstractButton*>(Widget(c));
        return b != nullptr && b->isChecked();
      },
      false);
}

void QtControls::SetChecked(Ctl c, bool on) {
  RunOnWindowThread([&] {
    if (auto* b = qobject_cast<QAbstractButton*>(Widget(c))) b->setChecked(on);
  });
}

bool QtControls::IsEnabled(Ctl c) {
  return OnWindowThread(
      [&] {
        QWidget* w = Widget(c);
        return w != nullptr && w->isEnabled();
      },
      false);
}

void QtControls::SetEnabled(Ctl c, bool on) {
  RunOnWindowThread([&] {
    if (QWidget* w = Widget(c)) w->setEnabled(on);
  });
}

NoticeAnswer QtControls::Notice(const Text& title, const Text& text, int timeoutMs,
                                NoticeStyle style) {
  return TimedNotice(title, text, timeoutMs, style);
}

bool QtControls::InputBox(const Text& prompt, const Text& title, const Text& initial,
                          Text& entered) {
  struct Answer {
    bool ok = false;
    Text text;
  };
  const Answer a = OnWindowThread(
      [&] {
        Answer out;
        QInputDialog dialog(QApplication::activeWindow());
        dialog.setInputMode(QInputDialog::TextInput);
        dialog.setWindowTitle(CaptionFromGbk(title));
        dialog.setLabelText(CaptionFromGbk(prompt));
        const QString shownInitial = QStringFromGbk(initial);
        dialog.setTextValue(shownInitial);
        // Cancelling returns false and leaves entered as it was.
        if (dialog.exec() != QDialog::Accepted) return out;
        out.ok = true;
        // Untouched, the initial bytes come back exactly.
        out.text =
            dialog.textValue() == shownInitial ? initial : GbkFromQString(dialog.textValue());
        return out;
      },
      Answer());
  if (a.ok) entered = a.text;
  return a.ok;
}

void QtControls::Pump() {
  // Calls from other threads and calls within kPumpInterval of the last pump do nothing, so a
  // tight engine loop does not handle events on every call.
  if (!IsWindowThread()) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastPump_ < kPumpInterval) return;
  QCoreApplication::processEvents();
  // The time is taken after processEvents, so the interval counts from the end of event handling.
  lastPump_ = std::chrono::steady_clock::now();
}

void QtControls::Wait(double count, WaitUnit unit) { ResponsiveWait(count, unit); }

bool QtControls::OpenWithDesktop(const Text& path) {
  bool opened = false;
  RunOnWindowThread([&] {
    std::error_code ec;
    // A relative path is resolved against the current folder; if that fails, opened stays false
    // and nothing is opened.
    const std::filesystem::path fs = std::filesystem::absolute(FsPath(path), ec);
    if (ec) return;
    opened = QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(fs.string())));
  });
  return opened;
}

void QtControls::SetTextAndProgress(Ctl c, const Text& text, const BookProgress& progress) {
  // On the window thread the two calls run directly.
  RunOnWindowThread([&] {
    SetText(c, text);
    SetProgress(progress);
  });
}

void QtControls::SetProgress(const BookProgress& progress) {
  RunOnWindowThread([&] {
    if (!progress_) return;
    const int total = progress.total;
    progress_->setProperty("runDone", progress.runDone);
    progress_->setProperty("runTotal", progress.runTotal);
    // A total of 0 still gets a range of 0..1 with value 0, because a QProgressBar whose minimum
    // equals its maximum shows a busy indicator.
    progress_->setRange(0, std::max(total, 1));
    // Saved is clamped into range: with total 120 and saved 130, the bar shows 120.
    progress_->setValue(total > 0 ? std::clamp(progress.saved, 0, total) : 0);
    // The text is shown as given: no "%" in it stands for a value.
    const QString text = QStringFromGbk(BookProgressText(progress)).replace('%', QStringLiteral("%%"));
    progress_->setFormat(text);
    // With no total, both the bar's text and its accessible description are cleared.
    progress_->setTextVisible(total > 0);
    progress_->setAccessibleDescription(total > 0 ? QStringFromGbk(BookProgressText(progress)) : QString());
  });
}

}  // namespace qv
