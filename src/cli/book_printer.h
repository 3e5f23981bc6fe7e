// What quorvane-cli shows of one book's run on stderr, by the progress mode: the live line, or
// one line per finished chapter (counted in the order they finished) and one per change of the
// site's pacing. The engine's notices are the window's: the commands say what failed in their
// own words from the results.
#pragma once

#include <atomic>
#include <mutex>
#include <set>

#include "cli/terminal.h"
#include "download/book_session.h"

namespace qv::cli {

class BookPrinter : public SessionObserver {
 public:
  // `verbose`: each wait a chapter starts before it is asked for again is said as well.
  explicit BookPrinter(ProgressMode mode, bool verbose = false)
      : mode_(mode), verbose_(verbose) {}
  // The session it reads the progress of; it must outlive the printer's observing.
  void Follow(BookSession& session) {
    session_ = &session;
    session.AddObserver(this);
  }
  // A run starts that takes on `toFetch` chapters of the `total` asked for, `savedBefore` of
  // them saved already: the chapter lines count to `toFetch`, the live line as the summary.
  void StartRun(int total, int savedBefore, int toFetch);
  // The live line ends with the summary's figures, so that the summary comes below it.
  void EndRun(int saved, int total, int failed) { live_.End(saved, total, failed); }

  void ChapterFinished(int row, const BookRow& r) override;
  void ProgressChanged() override;
  void RowsChanged(const std::vector<int>& rows) override;

 private:
  const ProgressMode mode_;
  const bool verbose_;
  std::set<int> waiting_;  // rows whose wait was said, under mu_
  BookSession* session_ = nullptr;
  std::mutex mu_;  // guards the four below; held while a chapter line is printed
  int total_ = 0;
  int savedBefore_ = 0;
  int toFetch_ = 0;
  int finished_ = 0;
  std::atomic<int> failed_{0};
  std::atomic<int> lastPaced_{0};
  LiveLine live_;
};

// "row title: status" of a finished chapter (row 0-based, shown 1-based).
std::string ChapterText(int row, const BookRow& r);
// The tone of a finished chapter's line: saved or failed.
Tone ChapterTone(const BookRow& r);

}  // namespace qv::cli
