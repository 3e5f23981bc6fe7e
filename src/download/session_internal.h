// What the parts of the book session share inside the download library: a run under way and
// the session's two event helpers.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>
#include <vector>

#include "download/book_session.h"
#include "library/book_state.h"
#include "pacing/site_pacing.h"
#include "rules/rule.h"

namespace qv {

// A chapter-list address as typed can be fetched: an http or https address, and without a
// scheme a host with an optional port before the path ("htp:/site/1/" is no such address).
bool ListAddressValid(std::string_view typed);

// One checked row of a run, taken from the rows when the run starts.
struct ChapterJob {
  int row = 0;     // 0-based index in the rows
  Text title;      // the first line of the chapter file
  Text address;    // the chapter's address: its key in the book state
  Text fileName;   // the chapter file's name inside the book folder
  Text filePath;   // the chapter file
};

struct BookSession::Run {
  BookSession* session = nullptr;
  int32_t number = 0;  // its number in the run registry (pool tasks carry it)
  // The book and the rule the run started with; it keeps them to its end.
  Text title;
  Text author;
  Text address;
  Text folder;
  Rule rule;
  PaceLimits pace;
  std::vector<Text> blockPhrases;
  std::vector<Text> checkPhrases;
  SessionOptions options;
  Text paceAddress;  // the site whose pacing the progress shows
  std::vector<ChapterJob> chapters;
  std::shared_ptr<BookStateWriter> state;
  // The rows of the list the run was not asked for and no run has taken on: recorded as left
  // out once the run starts, so that an update leaves them out too.
  std::vector<ChapterRecord> leftOut;
  // Pause and stop as the chapters see them.
  std::atomic<bool> stop{false};
  std::atomic<bool> pause{false};
  PaceFlags Flags() const { return PaceFlags{&stop, &pause}; }
  std::atomic<size_t> next{0};   // the next chapter to take on
  std::atomic<int> loops{0};     // pool tasks of the run alive (each takes chapters in turn)
  std::atomic<int> underWay{0};  // chapters being read now
  // Under the session's lock:
  int saved = 0;
  int failed = 0;
  int browserChecks = 0;  // given up for a browser check
  int logins = 0;         // given up for a login
  size_t replaced = 0;    // characters the chapter files' encoding could not hold
  int firstGivenUp = -1;
  bool statusHeld = false;  // paused or stopping: the status line tells that, not the progress
  bool stopped = false;     // stopped by the user or the closing program
  Text stopReason;          // stopped because a chapter could not be saved: why
  // One chapter of the run waits for its site's browser check; the others that meet it are
  // held back into `retake` and their tasks end, so the pool's workers serve other books.
  bool checkWaiter = false;
  std::vector<size_t> retake;  // chapters held back by a check, taken on again before `next`
};

template <class F>
void BookSession::Tell(F&& f) {
  std::vector<SessionObserver*> observers;
  {
    std::lock_guard lock(observersMu_);
    observers = observers_;
  }
  for (SessionObserver* o : observers) f(*o);
}

template <class F>
void BookSession::ChangeRow(int row, F&& change) {
  {
    std::lock_guard lock(mu_);
    if (row < 0 || static_cast<size_t>(row) >= rows_.size()) return;
    change(rows_[static_cast<size_t>(row)]);
  }
  const std::vector<int> rows{row};
  Tell([&](SessionObserver& o) { o.RowsChanged(rows); });
}

}  // namespace qv
