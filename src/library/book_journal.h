// The book state's journal, "书籍状态.journal" beside "书籍状态.tsv": the records of the chapters
// saved since the state file was last written, appended one line each as they are saved, so
// that a process killed at any moment loses none of them. The next read of the state folds it
// in (see ReadBookState); each rewrite of the state file empties it again.
//
// Its text is the state file's with its own first line (see BookJournalHead): the book's lines
// and the column line, then record lines in the order they were appended.
#pragma once

#include <cstdint>
#include <string_view>

#include "rules/file_descriptor.h"
#include "text/gbk_text.h"

namespace qv {

// The journal of one book folder, open for appending. Not thread-safe: its owner serialises
// the calls (BookStateWriter does so under its lock).
class BookJournal {
 public:
  // Opens the folder's journal if there is one, and makes sure what is appended starts a line
  // of its own: a journal whose first line is not a journal's is emptied (no reader takes any of
  // its lines), and a torn last line (the process died while appending) is cut off.
  explicit BookJournal(Text folder);
  BookJournal(const BookJournal&) = delete;
  BookJournal& operator=(const BookJournal&) = delete;

  // Appends the record `line` (ending in "\n") with one write; a journal that is empty or not
  // there yet is created with `head` in front. A completed write survives the process being
  // killed. False when it failed, with errno saying why; the journal is then as before.
  bool Append(std::string_view line, std::string_view head);
  // The journal's length in bytes (0: none), and whether there is one (perhaps empty).
  uint64_t Size() const { return size_; }
  bool Present() const { return fd_.ok(); }
  // After the state file was written with every record of the journal's first `mark` bytes:
  // removes the journal, or, when more was appended since, keeps only those lines (behind
  // `head` unless `mark` is 0, where the journal's own head is among them). False when that
  // failed; the journal then stays as it was, which is harmless: its lines read again the same.
  bool Compact(uint64_t mark, std::string_view head);

 private:
  // Opens (with `create`, creates) the journal and cuts it to whole lines as the constructor
  // says; false, with errno, when it is not open after.
  bool Open(bool create);

  const Text folder_;
  FileDescriptor fd_;
  uint64_t size_ = 0;
};

}  // namespace qv
