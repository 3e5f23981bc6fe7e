// The book state: one file per book folder ("书籍状态.tsv", UTF-8) that records the book
// (chapter-list address, rule, title, author, chapters in the list) and, per chapter taken on
// by a run, its address, title, outcome (saved, or given up with the reason), the name of its
// chapter file in the folder, and for a saved chapter the file's byte size, content hash and
// the time it was saved.
//
// A chapter is known by its address (the base address followed by the row's link), so a
// chapter keeps its own file wherever its row moves: the merge and the double-click take the
// file named in the chapter's record, never a file by the row's position alone. A chapter
// without a record falls back to the numbered file of its row ("N.txt", as folders made before
// the state was kept hold them), unless that file is recorded for another chapter.
//
// The file is always replaced atomically (temporary file, flush, rename). A folder without a
// state file, or with one that cannot be read, simply has no known saved chapter.
//
// Texts are CP936 in memory, as everywhere in the program; the file holds them as UTF-8.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rules/file_descriptor.h"
#include "text/gbk_text.h"

namespace qv {

// "书籍状态.tsv" (CP936), and its path inside the CP936 `folder`.
Text BookStateFileName();
Text BookStatePath(std::string_view folder);

// A fast 64-bit hash of a chapter file's bytes: it tells a file altered by hand from the one
// saved (not meant against deliberate collisions).
uint64_t ContentHash(std::string_view bytes);

enum class ChapterOutcome { kSaved, kGivenUp };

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
};

// Fills the record's inode and times from the file at the CP936 `path`; false when it cannot.
bool StampChapterFile(std::string_view path, ChapterRecord& record);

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
  // given-up outcome does not replace a saved record: the saved file stays the chapter's text.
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

// The state file's text, and back. Parse gives nullopt for a text that is not a state file;
// record lines it cannot read are left out.
std::string FormatBookState(const BookState& state);
std::optional<BookState> ParseBookState(std::string_view text);

// The state of the book in `folder`; nullopt when the folder has no state file or it cannot be
// read. Temporary files of a write that never completed are not looked at.
std::optional<BookState> ReadBookState(std::string_view folder);
// Replaces the folder's state file atomically; false (the old file kept) when that failed.
bool WriteBookState(std::string_view folder, const BookState& state);

// The file of a table row whose chapter is at `link` and which stands at 0-based `row`: the
// file named in its record; without a record the numbered file of the row, unless the state
// records that file for another chapter (then empty: the row has no file). `state` may be null.
Text RowFileName(const BookState* state, std::string_view link, int row);

// True when the record is saved and its file is in `folder` with the recorded size and hash
// (see ChapterRecord::inode for when the hash is taken as it was recorded).
bool ChapterFileIntact(std::string_view folder, const ChapterRecord& record);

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

// Matches the chapters at `links` (in list order) against `state` of the book in `folder`.
// Without a state (null) nothing is saved and nothing counts as new.
ListMatch MatchChapterList(std::string_view folder, const BookState* state,
                           const std::vector<Text>& links);

// The same in two steps, so that the files can be checked while the list is still being read
// (FolderCheck): `intact` says per record of `state` (by index in Records()) whether it is
// saved with its file intact; then the match of the list against those.
ListMatch MatchChapterList(const BookState* state, const std::vector<bool>& intact,
                           const std::vector<Text>& links);

// Reads a book folder's state and checks the file of each record (as ChapterFileIntact),
// shared by whichever threads have time for it: the first to call Work reads the state, then
// every caller takes files in batches until none is left. A fetch starts it on a helper thread as
// soon as it knows the folder, and its own thread joins in once the list is read.
class FolderCheck {
 public:
  explicit FolderCheck(Text folder) : folder_(std::move(folder)) {}
  FolderCheck(const FolderCheck&) = delete;
  FolderCheck& operator=(const FolderCheck&) = delete;

  const Text& Folder() const { return folder_; }
  // Does a share of the work; returns when no file is left to start on.
  void Work();
  // Works along, waits until every file is checked, and hands over the state (nullopt: the
  // folder has none) and, per record, whether its file is intact. Once only.
  std::pair<std::optional<BookState>, std::vector<bool>> Take();

 private:
  enum class Phase { kUnread, kReading, kChecking };
  const Text folder_;
  std::mutex mu_;
  std::condition_variable cv_;
  Phase phase_ = Phase::kUnread;
  std::optional<BookState> state_;
  std::vector<char> intact_;
  FileDescriptor dir_;  // the folder, open once its state is read
  std::atomic<size_t> next_{0};
  size_t checked_ = 0;
  size_t workers_ = 0;  // threads checking files
};

// The summary from the state alone, without a fetched list: the chapters of the last run's
// list and the saved records (their files not looked at).
BookSummary SummarizeBookState(const BookState& state);

// Hands out the chapter files of a run: a chapter keeps the file its record names; any other
// gets the numbered file of its row unless another chapter owns that name, else the next
// number that no chapter owns. Names handed out are owned from then on.
class ChapterFileNamer {
 public:
  explicit ChapterFileNamer(const BookState& state);
  Text NameFor(const Text& link, int row);

 private:
  const BookState& state_;
  std::unordered_map<Text, Text> given_;       // link -> file, this run's new names
  std::unordered_map<Text, bool> givenFiles_;  // the names handed out
  long long next_ = 1;
};

// The state of a run's book: changed by the chapter tasks from any thread, written by a writer
// thread of its own at most once per interval after a change, and at once by Flush. So a run of
// thousands of chapters rewrites the file about once a second, and a crash loses at most the
// last interval's records.
class BookStateWriter {
 public:
  BookStateWriter(Text folder, BookState state,
                  std::chrono::milliseconds interval = std::chrono::seconds(1));
  // Flushes what is not written yet, then ends the writer thread.
  ~BookStateWriter();
  BookStateWriter(const BookStateWriter&) = delete;
  BookStateWriter& operator=(const BookStateWriter&) = delete;

  // Records a chapter (see BookState::Put). Any thread; never waits for a write.
  void Record(ChapterRecord record);
  // Writes every change now. True when the file holds every record (or nothing was changed).
  bool Flush();
  // The state as recorded so far.
  BookState Snapshot() const;
  const Text& Folder() const { return folder_; }

  // How many times the file was written, and the time those writes took.
  int WriteCount() const;
  std::chrono::nanoseconds WriteTime() const;

 private:
  void Loop();
  // Writes the state as it is now; the write lock serialises the file writes.
  bool WriteNow();

  const Text folder_;
  const std::chrono::milliseconds interval_;
  mutable std::mutex mu_;  // guards everything below but the thread
  std::condition_variable wake_;
  BookState state_;
  std::vector<std::string> lines_;  // record lines as written, parallel to the state's records
  uint64_t changes_ = 0;            // changes recorded so far
  uint64_t written_ = 0;            // changes the file holds
  bool stopping_ = false;
  bool lastWriteFailed_ = false;
  int writes_ = 0;
  std::chrono::nanoseconds writeTime_{0};
  std::mutex writeMu_;
  std::thread thread_;
};

}  // namespace qv
