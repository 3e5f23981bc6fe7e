// What quorvane-cli shows of one book's session: the engine's error notices on stderr, and
// while it downloads, by the progress mode, the live line, or one line per finished chapter
// and one per change of the site's pacing.
#pragma once

#include <atomic>

#include "cli/terminal.h"
#include "download/book_session.h"

namespace qv::cli {

class BookPrinter : public SessionObserver {
 public:
  explicit BookPrinter(ProgressMode mode) : mode_(mode) {}
  // The session it reads the progress of; it must outlive the printer's observing.
  void Follow(BookSession& session) {
    session_ = &session;
    session.AddObserver(this);
  }
  // A run of `total` chapters asked for starts: the chapter lines count to it.
  void StartRun(int total) { total_ = total; }
  // The live line ends, so that the summary comes below it.
  void EndRun() { live_.End(); }

  void ChapterFinished(int row, const BookRow& r) override;
  void ProgressChanged() override;
  void Notice(const SessionNotice& notice) override { ShowNotice(notice); }

 private:
  const ProgressMode mode_;
  BookSession* session_ = nullptr;
  int total_ = 0;
  std::atomic<int> finished_{0};
  std::atomic<int> failed_{0};
  std::atomic<int> lastPaced_{0};
  LiveLine live_;
};

// "row title: status" of a finished chapter (row 0-based, shown 1-based).
std::string ChapterText(int row, const BookRow& r);

}  // namespace qv::cli
