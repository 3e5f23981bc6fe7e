#include "cli/book_printer.h"

namespace qv::cli {

std::string ChapterText(int row, const BookRow& r) {
  return std::to_string(row + 1) + " " + U(r.title) + ": " + U(StatusText(r.state));
}

Tone ChapterTone(const BookRow& r) {
  return r.state.IsSaved() ? Tone::kSaved : r.state.IsGivenUp() ? Tone::kFailed : Tone::kPlain;
}

void BookPrinter::StartRun(int total, int savedBefore, int toFetch) {
  std::lock_guard lock(mu_);
  total_ = total;
  savedBefore_ = savedBefore;
  toFetch_ = toFetch;
  finished_ = 0;
}

void BookPrinter::ChapterFinished(int row, const BookRow& r) {
  std::lock_guard lock(mu_);
  const int n = ++finished_;
  if (r.state.IsGivenUp()) failed_.fetch_add(1);
  if (mode_ == ProgressMode::kPerChapter) {
    // Printed under the lock: the counter rises line by line.
    Note("[" + std::to_string(n) + "/" + std::to_string(toFetch_) + "] " + ChapterText(row, r),
         ChapterTone(r));
  }
}

void BookPrinter::RowsChanged(const std::vector<int>& rows) {
  if (!verbose_ || session_ == nullptr) return;
  for (int row : rows) {
    const BookRow r = session_->Row(row);
    std::lock_guard lock(mu_);
    if (r.state.phase != ChapterPhase::kWaitingRetry) {
      waiting_.erase(row);
    } else if (waiting_.insert(row).second) {
      // Once per wait, as it starts: the seconds it counts down from.
      Note("wait " + std::to_string(r.state.secondsLeft) + " s before asking for row " +
           std::to_string(row + 1) + " again");
    }
  }
}

void BookPrinter::ProgressChanged() {
  if (mode_ == ProgressMode::kQuiet || session_ == nullptr) return;
  const BookProgress p = session_->Progress();
  if (p.runTotal == 0) return;  // no run under way (a chapter list was just fetched)
  if (mode_ == ProgressMode::kPerChapter) {
    // One line each time the site's pacing changes.
    if (p.pacedConnections != lastPaced_.exchange(p.pacedConnections))
      Note(PacingLine(p.pacedConnections), Tone::kWarning);
    return;
  }
  int saved = 0, total = 0;
  const int failed = failed_.load();
  {
    std::lock_guard lock(mu_);
    saved = savedBefore_ + p.runDone - failed;
    total = total_;
  }
  live_.Show(p.runDone, p.runTotal, saved, total, failed, p.pacedConnections);
}

}  // namespace qv::cli
