/*
 * Keeps the chapter table and the window's controls in plain containers behind one mutex per
 * object, so engine code written against ChapterTable and Controls runs without a window and a
 * test can read back what it did. Mutating calls also leave a record: status texts per row, texts
 * per control, notices, opened paths and a pump count. Notice, InputBox and Pump copy the
 * test-supplied handler under the lock and call it after releasing the lock. Wait sleeps a scaled
 * time and then pumps once.
 */
#include "shell/memory_ports.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace qv {

int MemoryTable::RowCount() {
  std::lock_guard lock(mu_);
  return static_cast<int>(rows_.size());
}

void MemoryTable::AppendRow(const Text& number) {
  std::lock_guard lock(mu_);
  Row r;
  r.cells[0] = number;
  rows_.push_back(std::move(r));
  // statusHistory_ stays parallel to rows_. Every append, insert, erase and clear is mirrored
  // there, so index i names the same row in both. A plain row starts with an empty history.
  statusHistory_.emplace_back();
}

void MemoryTable::AppendChapter(const Text& number, const Text& title, const Text& link,
                                const Text& status, CheckMark checkState) {
  std::lock_guard lock(mu_);
  Row r;
  r.cells[0] = number;
  r.cells[1] = title;
  r.cells[2] = link;
  r.cells[3] = status;
  r.check = checkState;
  rows_.push_back(std::move(r));
  // A chapter row's history starts with its initial status.
  statusHistory_.push_back({status});
}

void MemoryTable::InsertRow(int index, const Text& number) {
  std::lock_guard lock(mu_);
  // An index equal to the row count appends; an index outside 0..count is ignored silently.
  if (index < 0 || index > static_cast<int>(rows_.size())) return;
  Row r;
  r.cells[0] = number;
  rows_.insert(rows_.begin() + index, std::move(r));
  statusHistory_.insert(statusHistory_.begin() + index, std::vector<Text>{});
}

void MemoryTable::DeleteRow(int index) {
  std::lock_guard lock(mu_);
  if (!Valid(index)) return;
  rows_.erase(rows_.begin() + index);
  statusHistory_.erase(statusHistory_.begin() + index);
}

void MemoryTable::DeleteAllRows() {
  std::lock_guard lock(mu_);
  rows_.clear();
  statusHistory_.clear();
}

Text MemoryTable::CellText(int row, int column) {
  std::lock_guard lock(mu_);
  // Row holds four cells, so a column outside 0–3, or an invalid row, reads an empty text.
  if (!Valid(row) || column < 0 || column > 3) return {};
  return rows_[row].cells[column];
}

void MemoryTable::SetCellText(int row, int column, const Text& text) {
  std::lock_guard lock(mu_);
  if (!Valid(row) || column < 0 || column > 3) return;
  rows_[row].cells[column] = text;
  // Only writes to the status column are logged, and each write is logged even when the text is
  // unchanged.
  if (column == kColStatus) statusHistory_[row].push_back(text);
}

CheckMark MemoryTable::CheckState(int row) {
  std::lock_guard lock(mu_);
  // A row that does not exist reads as unchecked.
  return Valid(row) ? rows_[row].check : kUnchecked;
}

void MemoryTable::SetCheckState(int row, CheckMark state) {
  std::lock_guard lock(mu_);
  if (Valid(row)) rows_[row].check = state;
}

void MemoryTable::SetHighlight(int row, bool on) {
  std::lock_guard lock(mu_);
  if (Valid(row)) rows_[row].highlighted = on;
}

bool MemoryTable::IsHighlighted(int row) {
  std::lock_guard lock(mu_);
  return Valid(row) && rows_[row].highlighted;
}

std::vector<int> MemoryTable::HighlightedRows() {
  std::lock_guard lock(mu_);
  std::vector<int> out;
  // Indexes come out in ascending order.
  for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
    if (rows_[i].highlighted) out.push_back(i);
  }
  return out;
}

void MemoryTable::ScrollIntoView(int row) {
  std::lock_guard lock(mu_);
  if (Valid(row)) lastScrolled_ = row;
}

void MemoryTable::ShowRow(int row) {
  std::lock_guard lock(mu_);
  if (Valid(row)) lastShown_ = row;
}

bool MemoryTable::HitTest(int x, int y, int& row, int& column) {
  std::lock_guard lock(mu_);
  if (x < 0 || y < 0) return false;
  // Row height is 20 px: y = 45 gives row 2. Row is written even when the call then returns false.
  row = y / 20;
  if (!Valid(row)) return false;
  const int widths[4] = {70, 300, 0, 80};
  int left = 0;
  column = -1;
  for (int c = 0; c < 4; ++c) {
    // Column 2 has width 0 and never matches. Column 3 therefore starts at 70 + 300 + 0 = 370, so
    // x = 380 gives column 3, and x of 450 or more matches no column.
    if (widths[c] > 0 && x >= left && x < left + widths[c]) column = c;
    left += widths[c];
  }
  return column >= 0;
}

std::vector<MemoryTable::Row> MemoryTable::Snapshot() {
  std::lock_guard lock(mu_);
  // Returns a copy taken under the lock, so the caller can inspect it without holding the lock.
  return rows_;
}

int MemoryTable::LastScrolledRow() {
  std::lock_guard lock(mu_);
  return lastScrolled_;
}

int MemoryTable::LastShownRow() {
  std::lock_guard lock(mu_);
  return lastShown_;
}

std::vector<Text> MemoryTable::StatusHistory(int row) {
  std::lock_guard lock(mu_);
  return Valid(row) ? statusHistory_[row] : std::vector<Text>{};
}

MemoryControls::MemoryControls()
    : noticeHandler_([](const NoticeRecord& n) {
        const bool question =
            n.style == NoticeStyle::kYesNo || n.style == NoticeStyle::kYesNoCancel;
        // Answers kYes only for kYesNo and kYesNoCancel, compared by equality; every other style
        // gets kOk.
        return question ? NoticeAnswer::kYes : NoticeAnswer::kOk;
      }) {
  // TxtCheck starts checked; every other control reads unchecked until it is set.
  checked_[Ctl::TxtCheck] = true;  // as the main window starts without a settings file
}

Text MemoryControls::GetText(Ctl c) {
  std::lock_guard lock(mu_);
  auto it = text_.find(c);
  return it == text_.end() ? Text() : it->second;
}

void MemoryControls::SetText(Ctl c, const Text& text) {
  std::lock_guard lock(mu_);
  text_[c] = text;
  // Every write is appended to the control's history, including repeats of the same value.
  history_[c].push_back(text);
}

bool MemoryControls::IsChecked(Ctl c) {
  std::lock_guard lock(mu_);
  auto it = checked_.find(c);
  return it != checked_.end() && it->second;
}

void MemoryControls::SetChecked(Ctl c, bool on) {
  std::lock_guard lock(mu_);
  checked_[c] = on;
}

bool MemoryControls::IsEnabled(Ctl c) {
  std::lock_guard lock(mu_);
  // disabled_ holds only disabled controls, so a control never touched reads enabled.
  return disabled_.count(c) == 0;
}

void MemoryControls::SetEnabled(Ctl c, bool on) {
  std::lock_guard lock(mu_);
  if (on) {
    disabled_.erase(c);
  } else {
    disabled_.insert(c);
  }
}

NoticeAnswer MemoryControls::Notice(const Text& title, const Text& text, int timeoutMs,
                                    NoticeStyle style) {
  NoticeHandler handler;
  NoticeRecord rec{title, text, timeoutMs, style};
  {
    std::lock_guard lock(mu_);
    notices_.push_back(rec);
    // The handler is copied under the lock and run after the lock is released, so other threads
    // are not held up while it runs. An empty handler answers kOk.
    handler = noticeHandler_;
  }
  return handler ? handler(rec) : NoticeAnswer::kOk;
}

bool MemoryControls::InputBox(const Text& prompt, const Text& title, const Text& initial,
                              Text& entered) {
  InputHandler handler;
  {
    std::lock_guard lock(mu_);
    handler = inputHandler_;
  }
  // With no input handler the box counts as cancelled: the call returns false and entered is left
  // untouched.
  if (!handler) return false;
  return handler(prompt, title, initial, entered);
}

void MemoryControls::Pump() {
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    ++pumps_;
    hook = pumpHook_;
  }
  // The hook runs outside the lock, after the count has been incremented.
  if (hook) hook();
}

void MemoryControls::Wait(double count, WaitUnit unit) {
  const double perUnit = MillisecondsPerUnit(unit);
  double scale;
  {
    std::lock_guard lock(mu_);
    scale = waitScale_;
  }
  // The requested time is scaled: with the default scale of 0.01, a request worth 3000 ms sleeps
  // 30 ms.
  const auto ms = std::chrono::duration<double, std::milli>(count * perUnit * scale);
  std::this_thread::sleep_for(ms);
  // One sleep, then exactly one Pump, so the pump hook runs once per Wait.
  Pump();
}

bool MemoryControls::OpenWithDesktop(const Text& path) {
  std::lock_guard lock(mu_);
  // The path is recorded whatever the answer.
  opened_.push_back(path);
  return desktopOpens_;
}

void MemoryControls::SetDesktopOpens(bool opens) {
  std::lock_guard lock(mu_);
  desktopOpens_ = opens;
}

void MemoryControls::SetProgress(const BookProgress& progress) {
  std::lock_guard lock(mu_);
  progress_ = progress;
}

std::pair<int, int> MemoryControls::Progress() {
  std::lock_guard lock(mu_);
  // Only the run's part: runDone and runTotal.
  return {progress_.runDone, progress_.runTotal};
}

BookProgress MemoryControls::LastProgress() {
  std::lock_guard lock(mu_);
  return progress_;
}

void MemoryControls::SetNoticeHandler(NoticeHandler h) {
  std::lock_guard lock(mu_);
  noticeHandler_ = std::move(h);
}

void MemoryControls::SetInputHandler(InputHandler h) {
  std::lock_guard lock(mu_);
  inputHandler_ = std::move(h);
}

void MemoryControls::SetPumpHook(std::function<void()> h) {
  std::lock_guard lock(mu_);
  pumpHook_ = std::move(h);
}

void MemoryControls::SetWaitScale(double scale) {
  std::lock_guard lock(mu_);
  waitScale_ = scale;
}

std::vector<MemoryControls::NoticeRecord> MemoryControls::Notices() {
  std::lock_guard lock(mu_);
  return notices_;
}

std::vector<Text> MemoryControls::OpenedFiles() {
  std::lock_guard lock(mu_);
  return opened_;
}

long MemoryControls::PumpCount() {
  std::lock_guard lock(mu_);
  return pumps_;
}

std::vector<Text> MemoryControls::TextHistory(Ctl c) {
  std::lock_guard lock(mu_);
  auto it = history_.find(c);
  return it == history_.end() ? std::vector<Text>{} : it->second;
}

}  // namespace qv
