// A book session: one book as the engine keeps it — its rule, address, title, author, folder and
// rows — and what can be done with it: fetch its chapter list, download its checked chapters
// (over HTTP on the shared pool, or by page capture through a PageLoader), pause, go on, stop,
// merge, and the table tools on its rows.
//
// A session is given values (a Rule, an address, options) and reports values: typed row states,
// progress, the status line, notices, and at the end of a list fetch or a run its result. It
// reports them to observers, called without any of the session's locks held, from whichever
// thread made the change (the list fetch's thread, a pool worker, the capture thread, or the
// caller's). Observers never make the session wait: a front end queues what it is told and
// reads the rows and the progress back (Row, Rows, Progress) when it draws. Nothing of a
// session waits for a window.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "download/page_loader.h"
#include "library/book_state.h"
#include "output/book_text.h"
#include "pacing/site_pacing.h"
#include "rules/rule.h"
#include "shell/book_rows.h"
#include "shell/notice.h"
#include "shell/row_tools.h"
#include "shell/settings.h"  // BookFormats
#include "text/gbk_text.h"

namespace qv {

// What a session works with beside its rule and address; set between runs.
struct SessionOptions {
  Text saveFolder;               // the folder book folders go into (CP936; empty: the current one)
  std::filesystem::path shelf;   // the bookshelf file every list fetch and run notes the book on
  BookFormats formats;
  bool autoMerge = true;         // 下载完成自动合并: merge at the end of a run without failures
  std::chrono::milliseconds pageWaitLimit{60000};  // how long a captured page may take to load
  // 书籍编码, 繁简转换, 去除重复标题: the encoding chapter files are saved in, and the books'
  // text. The default is the books as the site gave them, in GBK.
  BookTextOptions text;
  // The shared replacement lines' file ("替换规则.txt" beside the rule file); empty: none. Its
  // lines apply before the rule's own "替换规则".
  std::filesystem::path sharedReplacements;
};

// A notice the engine raises for the user (title, text, style, and after how long it closes
// itself; 0: it stays until answered).
struct SessionNotice {
  Text title;
  Text text;
  int timeoutMs = 0;
  NoticeStyle style = NoticeStyle::kInfo;
  // The book file a merge this notice reports on wrote (empty: none).
  Text bookFile{};
};

// The end of a chapter-list fetch.
struct ListResult {
  bool ok = false;
  bool cancelled = false;
  Text reason;   // why it failed (CP936), when known
  Text title;
  Text author;
  Text address;  // the list's address
  int rows = 0;
  BookSummary summary;   // the rows against the book folder's state
  bool hadState = false; // the book folder had a state
  int pages = 0;           // list pages read (more than one with 目录分页正则表达式)
  int repeatsDropped = 0;  // rows left out because their chapter was listed already
  bool rowsCut = false;    // the list was longer than kMaxListRows and was cut there
};

// The end of a merge.
struct MergeResult {
  bool ok = false;
  Text problem;  // why it failed, when known (CP936)
  int missing = 0;  // rows still checked: chapters not downloaded (the 合并全本 button's merge)
  Text bookFile{};  // the book written: the TXT file, or the EPUB file when only that was chosen
  size_t replacedCharacters = 0;  // characters a GBK text book could not hold, written as "?"
  // Replacement lines that did not compile or ran out of time, each said once (CP936).
  std::vector<Text> replacementProblems;
};

// The end of a run.
struct RunResult {
  bool started = false;  // false: nothing was checked, nothing done
  bool stopped = false;
  int saved = 0;
  int failed = 0;
  int firstFailedRow = -1;  // the lowest row given up, -1: none
  bool merged = false;      // the book was merged at the end
  std::optional<MergeResult> merge;  // a merge was tried at the end
  // The rules take auto-merge back after a run that could not merge (failures, no format, a
  // failed merge) so that 合并全本 can be pressed; the front end shows it.
  bool autoMergeTakenBack = false;
  // Not started: why (the book folder cannot be written, CP936); empty otherwise.
  Text notStarted;
  // Stopped because a chapter could not be saved (a full disk): why.
  Text stopReason;
  // Of the chapters given up: those a browser check of their site stopped ("需要浏览器验证"),
  // and those that need a login ("需要登录网站").
  int browserChecks = 0;
  int logins = 0;
  // Characters the GBK chapter files could not hold, written as "?".
  size_t replacedCharacters = 0;
};

enum class SessionActivity {
  kIdle,
  kFetchingList,
  kDownloading,
  kStopping,  // a run was stopped; its chapters under way finish
  kMerging,
};

class SessionObserver {
 public:
  virtual ~SessionObserver() = default;
  // The rows were replaced (a list fetched, a tool that deleted or moved rows, an undo).
  virtual void RowsReset() {}
  // These rows changed; read them with Row. Several calls may come for one row.
  virtual void RowsChanged(const std::vector<int>& /*rows*/) {}
  // A run took the row on: a front end that follows the run shows it.
  virtual void RowTaken(int /*row*/) {}
  // A chapter of a run ended (saved or given up) with this state.
  virtual void ChapterFinished(int /*row*/, const BookRow& /*row*/) {}
  // The progress changed; read it with Progress.
  virtual void ProgressChanged() {}
  // The status line.
  virtual void StatusChanged(const Text& /*text*/) {}
  // The title, author and base address changed.
  virtual void BookChanged() {}
  virtual void ActivityChanged(SessionActivity /*activity*/, bool /*paused*/) {}
  virtual void Notice(const SessionNotice& /*notice*/) {}
  // A refusal of the site slowed it down to `connections` requests in flight.
  virtual void SitePaced(int /*connections*/) {}
  virtual void ListFetched(const ListResult& /*result*/) {}
  virtual void RunFinished(const RunResult& /*result*/) {}
};

class BookSession {
 public:
  // `loader` is the browser page capture loads pages with; null: none, and a capture run gives
  // every chapter up at once. It must outlive the session.
  explicit BookSession(PageLoader* loader = nullptr);
  // Stops what runs and waits for it (its chapters under way finish).
  ~BookSession();
  BookSession(const BookSession&) = delete;
  BookSession& operator=(const BookSession&) = delete;

  void AddObserver(SessionObserver* observer);
  void RemoveObserver(SessionObserver* observer);

  // The book's rule and chapter-list address, for the next list fetch (a run keeps the rule it
  // started with).
  void SetRule(std::optional<Rule> rule);
  std::optional<Rule> CurrentRule() const;
  void SetAddress(Text address);
  Text Address() const;
  void SetOptions(SessionOptions options);
  SessionOptions Options() const;

  // --- The chapter list.
  // Starts fetching the list on a thread of the session's own: the rows, the book's title,
  // author and base address are emptied at once and filled when it ends (ListFetched). False
  // when busy; for an empty or malformed address or without a rule the book is emptied too
  // (the rows shown belong to no other address), the status line and an error notice say
  // why, and false.
  bool FetchList();
  // The fetch under way ends: its transfer is aborted and nothing of it is kept.
  void CancelFetch();
  // Waits for the list fetch under way (or the last one) to end and its end to be told to the
  // observers, and gives its result.
  ListResult WaitForList();

  // --- The download.
  // Starts downloading the checked rows; false when busy, or nothing was checked (the status
  // line and a notice say so then).
  bool Download();
  // Pause sends nothing more: chapters waiting end their waits, none starts; Resume goes on.
  void Pause();
  void Resume();
  // Drops the chapters not yet taken on; those under way finish (or end their waits at once).
  void Stop();
  // Waits for the run under way (or the last one) and gives its result.
  RunResult WaitForRun();
  // The last run's result (one that did not start says why), without waiting.
  RunResult LastRun() const;
  // 合并全本: writes the chosen book formats from the saved rows, in row order; the status line
  // and a notice say how it went.
  MergeResult Merge();
  // The same on a thread of the session's own (activity kMerging meanwhile); false when busy.
  // The status line and the notice come when it ends.
  bool StartMerge();

  // Ends every fetch and run: the window closes. Waits for the chapters under way.
  void Shutdown();

  // --- The rows and the book.
  int RowCount() const;
  BookRow Row(int row) const;  // an empty row outside the table
  std::vector<BookRow> Rows() const;
  // Replaces the rows (tests, and an undo of the table tools).
  void SetRows(std::vector<BookRow> rows);
  void SetChecked(int row, bool on);
  // The table's own selection, as the user made it.
  void SetHighlighted(const std::vector<int>& rows);
  BookProgress Progress() const;
  Text StatusLine() const;
  SessionActivity Activity() const;
  bool Paused() const;
  bool Busy() const { return Activity() != SessionActivity::kIdle; }
  // Idle, and every list fetch, run and merge has told its observers all it had to say (a
  // front end that queues events knows that what it has queued is the whole story).
  bool Quiet() const;
  Text Title() const;
  Text Author() const;
  Text BaseAddress() const;
  // Sets the book's title and author (tests; a book put together by hand).
  void SetBook(Text title, Text author, Text baseAddress = {});
  // The last list fetch's rows against the book state.
  ListResult LastList() const;

  // Paths of the book, inside the save folder. ChapterFile is the file the row's chapter owns
  // by the book state (empty when it has none).
  Text BookFolder() const;
  Text BookFile() const;
  Text EpubFile() const;
  Text ChapterFile(int row) const;
  // The book state of the folder: the run's while one runs, else as the file holds it.
  std::optional<BookState> StateOf(const Text& folder) const;

  // --- The table tools (none that deletes or moves rows while a fetch or run is under way).
  ToolOutcome CheckAll();
  ToolOutcome InvertAll();
  ToolOutcome HighlightAtInterval(const Text& firstBox, const Text& intervalBox, const Text& lastBox);
  ToolOutcome ActOnHighlighted(HighlightedRowsAction action);
  ToolOutcome MoveHighlighted(MoveDirection direction, const Text& entered);
  // Whether rows may be deleted or moved now.
  bool RowsEditable() const;

  // How often the last run rewrote its book state, and the time those writes took.
  struct StateWrites {
    int count = 0;
    std::chrono::nanoseconds time{0};
  };
  StateWrites LastRunStateWrites() const;

  struct Run;  // a download under way

 private:
  friend void SessionChapterTask(int32_t, int32_t);
  // --- List fetch.
  void ListWork(Text address, Rule rule, SessionOptions options);
  // --- Download.
  std::shared_ptr<Run> MakeRun();
  void RunLoop(const std::shared_ptr<Run>& run);
  // False when the chapter was held back by its site's browser check (Run::retake).
  bool ReadAndSave(Run& run, size_t index);
  // Tasks for the chapters left, up to the site's connections, beside the calling one.
  void AddTasks(const std::shared_ptr<Run>& run);
  void CaptureWork(std::shared_ptr<Run> run);
  void GiveUp(Run& run, size_t index, const ChapterState& state);
  // A chapter file that could not be written (system error `error`).
  void SaveFailed(Run& run, size_t index, int error);
  void Saved(Run& run, size_t index);
  // Writes chapter `index`'s file in the run's encoding and records it; 0, or the system error.
  int WriteChapter(Run& run, size_t index, const Text& content);
  void LoopEnded(const std::shared_ptr<Run>& run);
  void FinishRun(const std::shared_ptr<Run>& run);
  MergeResult MergeBook(const Text& title, const Text& author, const Text& address,
                        const BookFormats& formats);
  BookProgress ProgressLocked() const;
  Text RunStatusLocked() const;
  // Row `row` changes under the lock with `change`; observers are told after.
  template <class F>
  void ChangeRow(int row, F&& change);
  // --- Events, each sent to every observer without the session's lock held.
  template <class F>
  void Tell(F&& f);
  void SetStatus(const Text& text);
  void SetActivity(SessionActivity activity);
  void TellProgress();
  void TellNotice(const Text& text, NoticeStyle style, int timeoutMs = 0, Text bookFile = {});
  ToolOutcome EditRows(bool reorders, ToolOutcome (*tool)(std::vector<BookRow>&),
                       const std::function<ToolOutcome(std::vector<BookRow>&)>& f = {});
  struct RowFile {
    Text path;  // empty: the row has no file
    BookEncoding encoding = BookEncoding::kGbk;
  };
  std::function<RowFile(int)> RowFilesLocked(const Text& title) const;
  // Ends a thread of the session that is done: joined, or, when it is the calling thread itself
  // (the next step started from its own last event), let go, since all it has left is to return.
  static void Collect(std::thread& thread);

  PageLoader* loader_;
  mutable std::mutex mu_;  // guards everything below but the observers and threads
  std::condition_variable idle_;
  std::optional<Rule> rule_;
  Text address_;
  SessionOptions options_;
  Text title_;
  Text author_;
  Text baseAddress_;
  std::vector<BookRow> rows_;
  Text status_;
  SessionActivity activity_ = SessionActivity::kIdle;
  bool paused_ = false;
  ListResult lastList_;
  RunResult lastRun_;
  StateWrites lastStateWrites_;
  bool merging_ = false;
  bool shutDown_ = false;
  // Progress of the book: rows saved and given up, of all rows; of the run: chapters done.
  int bookSaved_ = 0;
  int bookFailed_ = 0;
  int runDone_ = 0;
  int runTotal_ = 0;
  std::shared_ptr<Run> run_;  // the run under way
  // List fetches, runs and merges whose last step is still telling the observers.
  int finishing_ = 0;
  // The list fetch under way.
  std::thread listThread_;
  std::atomic<bool> listCancelled_{false};
  std::atomic<bool> listStop_{false};
  // The capture loop of a capture run.
  std::thread captureThread_;
  // A merge started with StartMerge.
  std::thread mergeThread_;

  std::mutex observersMu_;
  std::vector<SessionObserver*> observers_;
};

// Stops every session's run and list fetch and waits for their chapters under way: the program
// is closing.
void ShutDownAllSessions();

}  // namespace qv
