// The book state in memory: the book (chapter-list address, rule, title, author, chapters in
// the list) and, per chapter taken on by a run, its record (address, title, outcome, chapter
// file, and for a saved chapter the file's size, hash and stamp); and the match of a fetched
// chapter list against it.
//
// A chapter is known by its address (the base address followed by the row's link), so a
// chapter keeps its own file wherever its row moves: the merge and the double-click take the
// file named in the chapter's record, never a file by the row's position alone.
//
// Texts are CP936 in memory, as everywhere in the program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "text/encoding.h"
#include "text/gbk_text.h"

namespace qv {

// "书籍状态.tsv" (CP936), and its path inside the CP936 `folder`.
Text BookStateFileName();
Text BookStatePath(std::string_view folder);
// "书籍状态.journal" (CP936), the state's journal beside it (see book_journal.h), and its path.
Text BookJournalFileName();
Text BookJournalPath(std::string_view folder);

// kLeftOut: the row was in the list when a run started but not asked for (--from/--to, or
// unchecked in the window), and no run has taken it on: an update leaves it out as well. Readers
// from before it skip such a record line, which makes the chapter count as new to them.
enum class ChapterOutcome { kSaved, kGivenUp, kLeftOut };

struct ChapterRecord {
  Text link;   // the chapter's address (base address + the row's link): the record's key
  Text title;  // the row's title when the chapter was last taken on
  ChapterOutcome outcome = ChapterOutcome::kGivenUp;
  Text reason;         // given up: why (the row's status text); empty when saved
  Text file;           // the chapter file's name inside the book folder, e.g. "12.txt"
  uint64_t size = 0;   // saved: the file's byte size
  uint64_t hash = 0;   // saved: ContentHash of the file's bytes
  int64_t savedAt = 0; // saved: when, in seconds since 1970 UTC
  // saved: how the file looked on disk right after the save (inode, modification and change
  // times in ns; 0 unknown). A file that still looks exactly so, at the recorded size, is taken
  // to hold the recorded hash without being read; any other is read and hashed.
  uint64_t inode = 0;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;
  // saved: the encoding the file was written in (the book's encoding at the time).
  BookEncoding encoding = BookEncoding::kGbk;

  bool operator==(const ChapterRecord&) const = default;
};

class BookState {
 public:
  Text address;  // the chapter-list address
  Text rule;     // the name of the rule the book was downloaded with
  Text title;
  Text author;
  int chapterCount = 0;  // rows in the chapter list when a run last started

  // The record of the chapter at `link`, or nullptr.
  const ChapterRecord* Find(std::string_view link) const;
  // The record whose file is `file`, or nullptr.
  const ChapterRecord* OwnerOf(std::string_view file) const;
  // Adds the record, or replaces the one of the same link; returns its index in Records(). A
  // given-up or left-out outcome does not replace a saved record: the saved file stays the
  // chapter's text.
  size_t Put(ChapterRecord record);
  // Room for `records` records, so that reading a long book's state does not grow it in steps.
  void Reserve(size_t records);
  // The records in the order their chapters were first recorded (the file lists them in the
  // order of their files).
  const std::vector<ChapterRecord>& Records() const { return records_; }
  int SavedCount() const;

 private:
  // Looked up by string_view, without a copy of the key.
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Index = std::unordered_map<Text, size_t, KeyHash, std::equal_to<>>;
  std::vector<ChapterRecord> records_;
  Index byLink_;
  Index byFile_;
};

// Saved, total and new chapters of a book: what a bookshelf shows of it.
struct BookSummary {
  int total = 0;  // chapters in the list
  int saved = 0;  // of those, saved with their file intact
  int fresh = 0;  // of those, never recorded at all (new since the last run)
};

// The chapter list as fetched, matched against the folder's state.
struct ListMatch {
  bool hasState = false;
  std::vector<bool> saved;  // per row: saved, its file intact (the row needs no download)
  BookSummary summary;
};

// Matches the chapters at `links` (in list order) against `state`, given per record of `state`
// (by index in Records()) whether it is saved with its file intact (see FolderCheck). Without
// a state (null) nothing is saved and nothing counts as new.
ListMatch MatchChapterList(const BookState* state, const std::vector<bool>& intact,
                           const std::vector<Text>& links);

// The summary from the state alone, without a fetched list: the chapters of the last run's
// list and the saved records (their files not looked at).
BookSummary SummarizeBookState(const BookState& state);

}  // namespace qv
