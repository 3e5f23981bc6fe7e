// The book state of a run, recorded by its chapter tasks and written to the book folder.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library/book_journal.h"
#include "library/book_state_model.h"

namespace qv {

// The state of a run's book: changed by the chapter tasks from any thread, written by a writer
// thread of its own at most once per interval after a change, and at once by Flush. Each saved
// chapter's record is appended to the folder's journal as it is recorded, and each rewrite
// empties the journal of what it wrote, so a process killed at any moment keeps every chapter
// it recorded as saved; given-up outcomes wait for the next rewrite. The rewrites only fold the
// journal into the file, so a run of thousands of chapters rewrites it every few seconds.
class BookStateWriter {
 public:
  BookStateWriter(Text folder, BookState state,
                  std::chrono::milliseconds interval = std::chrono::seconds(5));
  // Flushes what is not written yet, then ends the writer thread.
  ~BookStateWriter();
  BookStateWriter(const BookStateWriter&) = delete;
  BookStateWriter& operator=(const BookStateWriter&) = delete;

  // Records a chapter (see BookState::Put), from any thread; never waits for a rewrite. The
  // record of a saved chapter is appended to the journal first, with one write that outlives
  // the process: false when that failed, with errno saying why (a full disk), and the chapter
  // is not recorded (it must not be called saved).
  bool Record(ChapterRecord record);
  // Writes every change now. True when the file holds every record (or nothing was changed).
  bool Flush();
  // The state as recorded so far.
  BookState Snapshot() const;
  const Text& Folder() const { return folder_; }

  // How many times the file was written, and the time those writes took (with the journal's
  // compaction after each).
  int WriteCount() const;
  std::chrono::nanoseconds WriteTime() const;
  // How many records were appended to the journal, and the time the appends took (in the
  // chapter tasks).
  int JournalCount() const;
  std::chrono::nanoseconds JournalTime() const;

 private:
  void Loop();
  // Writes the state as it is now; the write lock serialises the file writes.
  bool WriteNow();

  const Text folder_;
  const std::chrono::milliseconds interval_;
  mutable std::mutex mu_;  // guards everything below but the thread
  std::condition_variable wake_;
  BookState state_;
  BookJournal journal_;
  const std::string journalHead_;  // a new journal's first lines
  std::vector<std::string> lines_;  // record lines as written, parallel to the state's records
  uint64_t changes_ = 0;            // changes recorded so far
  uint64_t written_ = 0;            // changes the file holds
  bool stopping_ = false;
  bool lastWriteFailed_ = false;
  int writes_ = 0;
  std::chrono::nanoseconds writeTime_{0};
  int appends_ = 0;
  std::chrono::nanoseconds appendTime_{0};
  std::mutex writeMu_;
  std::thread thread_;
};

}  // namespace qv
