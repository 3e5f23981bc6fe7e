// Fetching a book's chapter-list page into the chapter table, on a worker thread.
//
// Start (the fetch button) clears the table, the book labels and the base address, disables
// the buttons, the rule window and the row move/delete tools, and starts one worker. The worker
// fetches and decodes the page at the address box, runs the book-title, author and
// chapter-list patterns shown in the rule window, fills the labels and appends one checked row
// per chapter, derives the base address and the last-row box, shows the result, and enables
// again what Start disabled (pause and stop stay disabled; the download button only after a
// fetch that found chapters). A transfer that did not complete, a status other than 2xx, a page
// without title or a title without chapter is a failed fetch: labels and table stay empty.
//
// When the book's folder (the title's folder inside the save folder) has a book state, every
// row whose chapter was saved with its file intact comes up unchecked "下载完毕", every other one
// checked "等待下载", and the status line counts them: "共 n 章，已下载 s 章，新增 k 章".
//
// Chapter-list patterns give their groups in pairs, one pair per chapter: group 2j-1 is the
// link and group 2j the title; a last unpaired group is ignored.
//
// The worker reaches the windows only through ChapterTable and Controls. The object owns the
// worker thread: Shutdown (the window is closing) ends a transfer under way and waits for the
// worker, so the table and controls must outlive the object.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "library/book_state.h"
#include "shell/ports.h"

namespace qv {

class ChapterListFetch {
 public:
  ChapterListFetch(ChapterTable& table, Controls& controls);
  ~ChapterListFetch();
  ChapterListFetch(const ChapterListFetch&) = delete;
  ChapterListFetch& operator=(const ChapterListFetch&) = delete;

  // The fetch button's handling, on the window thread. Does nothing while a fetch runs or
  // after Shutdown.
  void Start();
  // Whether a worker is under way.
  bool Running() const;
  // The user cancels the fetch under way: its transfer ends, nothing of its result is kept
  // (the table and the book labels stay empty) and the controls are enabled again without a
  // notice. Does not wait for the worker; window thread.
  void Cancel();
  // Tells Start whether there is a rule for the address now in the address box. Without one
  // Start fetches nothing: the patterns shown belong to another site. Unset: always.
  void SetRuleCheck(std::function<bool()> hasRule) { hasRule_ = std::move(hasRule); }
  // The folder book folders are in (CP936; empty: the current directory), for the next Start.
  void SetSaveFolder(const Text& folder) { saveFolder_ = folder; }
  // The last successful fetch's chapters against the book state: total, saved, new; and
  // whether the folder had a state. Empty while a fetch runs.
  BookSummary Summary() const;
  bool HadState() const;
  // The bookshelf file (empty: none) that a successful fetch notes its book on (see
  // NoteBookOnShelf), and the name of the rule shown, asked when a fetch starts. Window thread,
  // between fetches.
  void SetShelf(std::filesystem::path shelf, std::function<Text()> ruleName) {
    shelf_ = std::move(shelf);
    shelfRule_ = std::move(ruleName);
  }
  // Ends a fetch under way (its transfer is aborted, the rest skipped) and waits for the
  // worker. Called when the window closes; later Starts do nothing.
  void Shutdown();

 private:
  void Work(const Text& saveFolder);
  // Shows the result (`doneText` on success, when given); a failure with its reason when known.
  void Finish(bool ok, const Text& reason = {}, const Text& doneText = {});
  bool Stopping() const { return stopping_.load(std::memory_order_acquire); }
  bool Cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  void FinishCancelled();

  ChapterTable& table_;
  Controls& controls_;
  std::function<bool()> hasRule_;
  Text saveFolder_;  // window thread; handed to the worker when it starts
  std::filesystem::path shelf_;      // window thread; read by the worker it starts
  std::function<Text()> shelfRule_;  // window thread
  Text shelfRuleName_;               // set by Start before the worker starts
  mutable std::mutex summaryMu_;
  BookSummary summary_;
  bool hadState_ = false;
  std::mutex mu_;  // guards worker_ (Start and Shutdown)
  std::thread worker_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> cancelled_{false};
  // Set by Cancel and Shutdown: a fetch waiting for its turn at the site gives up the wait.
  std::atomic<bool> paceStop_{false};
};

}  // namespace qv
