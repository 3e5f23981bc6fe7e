// What the bookshelf does with its books, for every front end:
//   检查更新 — a book's chapter list fetched and matched against the book's state; nothing is
//     downloaded (CheckShelfBook for one book, ShelfUpdate with checkOnly for many).
//   全部更新 / quorvane-cli update — ShelfUpdate: one book session per book, several books at
//     once on the shared pool; each book's list fetched, its new and missing chapters
//     downloaded, the book merged when nothing failed.
// Both record what they learn on the shelf through the session's own shelf notes (see
// NoteBookOnShelf), as every list fetch and run does. Books of one site share that site's
// pacing, so running them side by side asks no site faster than its limits allow.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "download/book_session.h"
#include "library/shelf.h"
#include "rules/rule.h"
#include "shell/book_rows.h"

namespace qv {

// The rule for an address; nullopt when there is none.
using RuleLookup = std::function<std::optional<Rule>(const Text& address)>;

// The folder a book folder's save folder is: its parent.
Text SaveFolderOf(const Text& bookFolder);

enum class ShelfOutcome {
  kChecked,       // the list was fetched and matched (检查更新)
  kUpToDate,      // nothing new or missing: nothing downloaded
  kSaved,         // every chapter downloaded and the book merged
  kSomeFailed,    // some chapters were given up (no merge), or the merge failed
  kStopped,       // stopped by the user
  kNoRule,        // no rule for the address
  kNeedsBrowser,  // the rule needs page capture, which this front end cannot do
  kListFailed,    // the chapter list could not be fetched
};

// A chapter an update did not save: its row (0-based), title and state (given up with its
// reason, or still waiting: not downloaded).
struct UnsavedChapter {
  int row = 0;
  Text title;
  ChapterState state;
  bool operator==(const UnsavedChapter&) const = default;
};

struct ShelfResult {
  ShelfOutcome outcome = ShelfOutcome::kListFailed;
  Text title;       // as fetched (the shelf's when the list was not fetched)
  Text rule;        // the rule's name, when the book has one
  Text folder;      // the book folder (absolute): the shelf's, or the fetched title's
  int total = 0;    // chapters in the list
  int saved = 0;    // of those, saved
  int fresh = 0;    // new since the book's last run
  int downloaded = 0;  // saved by this update
  int failed = 0;      // given up by this update
  Text reason;      // why not, for the failed outcomes (CP936)
  size_t replacedCharacters = 0;  // characters GBK could not hold, written as "?" (files and book)
  std::vector<UnsavedChapter> unsaved;  // the chapters this update left unsaved, in row order
};

// One line about the result, in CP936: e.g. "共 45 章，已下载 40 章，新增 5 章".
Text DescribeShelfResult(const ShelfResult& result);

// 检查更新 of one book: fetches its list with its rule, matches it against its state and notes
// the figures on the shelf at `shelfPath`. A `cancel` set before the fetch starts stops it
// (kStopped); one that must end a fetch under way is ShelfUpdate's Stop. Any thread; uses
// nothing of the windows.
ShelfResult CheckShelfBook(const ShelfBook& book, const RuleLookup& rules,
                           const std::filesystem::path& shelfPath,
                           const std::atomic<bool>* cancel = nullptr);

struct ShelfUpdateOptions {
  int books = 8;                 // books at once (at least one)
  RuleLookup rules;              // looked up for every book on the thread that calls Start
  std::filesystem::path shelf;   // the bookshelf the books are noted on
  BookFormats formats;           // what a book's merge writes
  PageLoader* loader = nullptr;  // page capture's browser; null: such books end kNeedsBrowser
  bool checkOnly = false;        // 检查更新: lists fetched and matched, nothing downloaded
  BookTextOptions text;          // the encoding of chapter files and the books' text
  std::filesystem::path sharedReplacements;  // "替换规则.txt" beside the rule file; empty: none
};

// What an update tells while it runs, from its own and the engine's threads, never under a
// lock of the update: callers queue what they are told. The index is the book's in the list
// the update was given. A handler must not call Stop or Wait.
struct ShelfUpdateEvents {
  std::function<void(size_t, const ShelfBook&)> started;      // the book's turn came
  std::function<void(size_t, const BookProgress&)> progress;  // its session's progress
  std::function<void(size_t, int row, const BookRow&)> chapterFinished;  // saved or given up
  std::function<void(size_t, const SessionNotice&)> notice;   // a notice its session raised
  std::function<void(size_t, const ShelfResult&)> finished;   // its outcome, as soon as it ends
};

// Updates shelf books, each in a book session of its own, at most options.books at once, all
// on the shared download pool. Each book: its list fetched into its own folder's save folder,
// what is new or missing downloaded (auto-merge on: merged when nothing failed), noted on the
// shelf.
class ShelfUpdate {
 public:
  ShelfUpdate(std::vector<ShelfBook> books, ShelfUpdateOptions options, ShelfUpdateEvents events);
  // Stops what runs and waits for it.
  ~ShelfUpdate();
  ShelfUpdate(const ShelfUpdate&) = delete;
  ShelfUpdate& operator=(const ShelfUpdate&) = delete;

  // Looks the books' rules up and starts the first books; once.
  void Start();
  // Ends every book: list fetches are cancelled, runs stopped (their chapters under way
  // finish), no further book starts. Any thread; does not wait.
  void Stop();
  // Waits until every started book has ended; the results in the books' order. A book that
  // never started (stopped first) is kStopped without events.
  std::vector<ShelfResult> Wait();

 private:
  struct Book;
  struct Running;
  // A worker: takes the books in turn until none is left or the update stops.
  void Work();
  // The book's update into its result; `running` is its session once it has one.
  void UpdateBook(Book& book, std::shared_ptr<Running>& running);
  // A session is Stop's to end while registered; false when the update was stopped first.
  bool Register(const std::shared_ptr<Running>& running);
  void Unregister(const std::shared_ptr<Running>& running);
  bool Stopped();

  std::vector<std::unique_ptr<Book>> books_;
  ShelfUpdateOptions options_;
  ShelfUpdateEvents events_;
  std::mutex mu_;  // guards the four below
  bool stopped_ = false;
  bool started_ = false;
  size_t next_ = 0;  // the next book to take on
  std::vector<std::shared_ptr<Running>> running_;
  std::mutex waitMu_;  // one Wait joins the workers
  std::vector<std::thread> workers_;
};

}  // namespace qv
