#include "cli/book_printer.h"

namespace qv::cli {

std::string ChapterText(int row, const BookRow& r) {
  return std::to_string(row + 1) + " " + U(r.title) + ": " + U(StatusText(r.state));
}

void BookPrinter::ChapterFinished(int row, const BookRow& r) {
  const int n = finished_.fetch_add(1) + 1;
  if (r.state.IsGivenUp()) failed_.fetch_add(1);
  if (mode_ == ProgressMode::kPerChapter) {
    Out("[" + std::to_string(n) + "/" + std::to_string(total_) + "] " + ChapterText(row, r));
  }
}

void BookPrinter::ProgressChanged() {
  if (mode_ == ProgressMode::kQuiet || session_ == nullptr) return;
  const BookProgress p = session_->Progress();
  if (p.runTotal == 0) return;  // no run under way (a chapter list was just fetched)
  if (mode_ == ProgressMode::kPerChapter) {
    // One line each time the site's pacing changes.
    if (p.pacedConnections != lastPaced_.exchange(p.pacedConnections))
      Out(PacingLine(p.pacedConnections));
    return;
  }
  live_.Show(p.runDone, p.runTotal, failed_.load(), p.pacedConnections);
}

}  // namespace qv::cli
