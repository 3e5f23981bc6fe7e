// The download of a book: the download, pause, stop and merge buttons, the chapter task that
// the thread pool runs for each checked row, page capture through the embedded browser, the
// chapter files and the book merge, and the double-click that opens a chapter file.
//
// The engine reaches the windows only through ChapterTable and Controls. Its handlers run on the
// window thread; ChapterFetchTask runs on the pool's workers. It uses the process-wide objects
// of download_state.h, which CreateProcessObjects must have made before an engine exists.
//
// A run takes what it needs from the windows once, when it starts (RunJob); its tasks then write
// to the table and the status line but read nothing from the windows. So a run keeps the rule it
// started with to its end, even when typing another address shows another rule meanwhile.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "shell/ports.h"
#include "download/page_browser.h"
#include "library/book_state.h"
#include "pacing/site_pacing.h"
#include "text/gbk_text.h"
#include "web/page_chain.h"

namespace qv {

// How often a run's waits look again at what they wait for (a loaded page, an idle pool), in ms.
inline constexpr int kPollMs = 50;

// One checked row of a run, taken from the table when the run starts.
struct ChapterJob {
  int row = 0;    // 0-based index in the chapter table
  Text title;     // column 1, the first line of the chapter file
  Text link;      // column 2, put directly after the run's base address
  Text filePath;  // the row's chapter file
  Text address;   // base address + link: the chapter's key in the book state
  Text fileName;  // the chapter file's name inside the book folder
  BookStateWriter* state = nullptr;  // the run's book state; none: the outcome is not recorded
};

// The pause and stop of a run as its chapter tasks see them: a task waiting for its turn at the
// site or before its next try ends the wait at once on stop, and sends nothing while paused.
struct RunFlags {
  std::atomic<bool> pause{false};
  std::atomic<bool> stop{false};
  PaceFlags Flags() const { return PaceFlags{&stop, &pause}; }
};

// What a whole run works with, taken once when it starts: the book, and the rule it was started
// with (base address, markers, next-page pattern, page-capture flag, pacing).
struct RunJob {
  Text title;
  Text author;
  Text address;  // the chapter-list address (the EPUB's identifier comes from it)
  Text folder;
  Text baseAddress;
  Text leftMarker;
  Text rightMarker;
  // Group 1 of its first match in a chapter page is the link to the chapter's next page; empty:
  // every chapter is one page.
  Text pagePattern;
  bool pageCapture = false;
  // The site's limits (最大连接数, 请求间隔) and the phrases of a page that refuses the reader
  // (拦截文字).
  PaceLimits pace;
  std::vector<Text> blockPhrases;
  std::shared_ptr<RunFlags> flags = std::make_shared<RunFlags>();
  Text rule;  // the rule's name, for the book state
  std::vector<ChapterJob> chapters;  // the checked rows, in table order
  // The book state of the folder, recorded as chapters are saved or given up.
  std::shared_ptr<BookStateWriter> state;
};

// The text a capture takes from a page the browser loaded: what the browser hands over, with
// text that still is UTF-8 bytes of a page declaring that charset converted to CP936.
Text CapturedPageText(PageBrowser& browser);

class DownloadEngine {
 public:
  // `browser` may be null when no page capture is possible; a capture run then gives every
  // checked row up at once. The engine sets the browser's load-finished handler.
  DownloadEngine(ChapterTable& table, Controls& controls, PageBrowser* browser = nullptr);
  // Waits, pumping, for chapter tasks still running (queued ones are dropped) before it goes.
  ~DownloadEngine();
  DownloadEngine(const DownloadEngine&) = delete;
  DownloadEngine& operator=(const DownloadEngine&) = delete;

  // 按钮_下载章节内容: downloads every checked row (over HTTP on the pool, or by page capture
  // when 选择框_页面抓取 is checked), then runs the finish step unless stopped.
  void StartDownload();
  // 按钮_暂停继续: pauses or resumes the pool or the capture loop; caption "暂停" / "继续".
  void TogglePause();
  // 按钮_停止: drops the queued chapters (HTTP) or ends the capture loop before its next row.
  void StopDownload();
  // Reports the run in 标签4 and, with autoMerge and no failure, merges the book.
  void FinishDownload(bool autoMerge);

  // What a run over the first rowCount rows works with: the book's title, author and folder,
  // the base address, the markers, the next-page pattern and the page-capture flag shown now,
  // and every checked row with its chapter file (the file its chapter's record names, or a new
  // one, see ChapterFileNamer), and the folder's book state to record the outcomes in.
  RunJob TakeRunJob(int rowCount);

  // One chapter of `run` over HTTP, on a pool worker: its pages (see ReadChapterPages), each
  // with up to three attempts. An attempt fails when the transfer did not complete, the status
  // is not 2xx, the page is empty or has no chapter body; a chapter with a page whose attempts
  // all failed is not saved, stays checked, counts as a failure and shows "失败3次：" with the
  // last attempt's reason.
  void ChapterFetchTask(const RunJob& run, const ChapterJob& chapter);
  // Stores a chapter as the row's file: unhighlights and unchecks the row, "下载完毕", counts
  // it, records it in the book state. A file that cannot be written, or a chapter the book
  // state cannot record, leaves the row checked, shows "保存失败" and counts as a failure; false
  // then.
  bool SaveChapterFile(const ChapterJob& chapter, const Text& text);
  // Records in the book state that the chapter was given up, with the reason.
  void RecordGivenUp(const ChapterJob& chapter, const Text& reason);
  // Writes each chosen book format (选择框_生成TXT, 选择框_生成EPUB) from the files of the rows
  // reading "下载完毕", in table order, replacing each book only once the new one is complete.
  // True when every chosen format was written (false when none is chosen); the reason of an
  // EPUB failure is kept for the notice.
  bool MergeBook();
  // True when 选择框_生成TXT or 选择框_生成EPUB is checked.
  bool AnyBookFormatChosen();
  // 按钮_合并.
  void MergeButtonHandler();
  // Double-click on the chapter table at the viewport point (x, y): opens the row's chapter
  // file with the desktop's program when the point is in column 1 or after and the file exists.
  void OpenChapterFile(int x, int y);

  // Paths from the current captions of 标签_书名 and 标签_作者 (see book_files.h), inside the
  // save folder. ChapterFilePath is the file the row's chapter owns (see RowFileName); empty
  // when the row has none.
  Text BookFolder();
  Text ChapterFilePath(int row);
  Text BookFilePath();
  Text EpubFilePath();

  // The capture loop over the checked rows among the first rowCount, on the window thread.
  void PageCapture(int rowCount);
  // The capture loop over the rows of `run` that are still checked when it reaches them.
  void PageCapture(const RunJob& run);
  // The browser's page text in CP936.
  Text GetPageText();

  // Shows on the progress bar what the table holds now: its rows, the saved ones and the given
  // up ones (after rows were deleted or moved). Window thread, outside a run.
  void ShowBookProgress();

  // The engine's half of closing the main window (see StopPoolOnClose in download_state.h).
  void StopPoolOnClose();

  // The folder the book folder and the book file go into (CP936; empty: the current
  // directory). Window thread, while no run is under way.
  void SetSaveFolder(const Text& folder) { saveFolder_ = folder; }
  const Text& SaveFolder() const { return saveFolder_; }

  // True while StartDownload is working.
  bool IsRunning() const { return running_; }

  // The bookshelf file (empty: none) that every run notes its book on when it ends (see
  // NoteBookOnShelf). Window thread, between runs.
  void SetShelf(std::filesystem::path shelf) { shelf_ = std::move(shelf); }
  // How often the last run rewrote its book state, and the time those writes took; and the
  // records its chapter tasks appended to the journal, and the time that took.
  struct StateWrites {
    int count = 0;
    std::chrono::nanoseconds time{0};
    int journalAppends = 0;  // saved chapters' records appended to the journal
    std::chrono::nanoseconds journalTime{0};
  };
  StateWrites LastRunStateWrites() const { return lastStateWrites_; }

  // The name of the rule shown now, recorded in the book state by the next run.
  void SetRuleName(const Text& name) { ruleName_ = name; }

  // The book state of the folder: the run's while one runs, else as the folder's file holds it.
  // Window thread.
  std::optional<BookState> StateOf(const Text& folder);

  // How long one capture attempt waits for its page (default 60 s).
  void SetPageWaitLimit(std::chrono::milliseconds limit) { pageWaitLimit_ = limit; }

 private:
  // One page of a chapter as read and judged.
  struct ChapterPage {
    Text cut;     // the chapter body on the page, between the run's markers
    Text source;  // where the next-page link is looked for: the page, or its markup
    Text reason;  // why the page is no chapter page
    // A status that ends the chapter as it stands, instead of "失败3次：" and the reason.
    Text finalStatus;
    // The run stopped while the page waited for its turn: the chapter was not tried to its end.
    bool interrupted = false;
  };
  // Reads the page at `address`, page `pageNumber` (1-based) of the chapter, into `page`;
  // false when it is no chapter page.
  using PageReader =
      std::function<bool(const Text& address, int pageNumber, ChapterPage& page)>;
  // The text of a chapter, or the status it is given up with.
  struct ChapterText {
    bool ok = false;
    bool interrupted = false;  // the run stopped before the chapter was read or given up
    Text content;  // the cut texts of its pages, joined in order
    Text status;   // when not ok
  };
  // The pages of a chapter, read with `read`: the first at the base address followed by the
  // row's link, each next one at the link the run's next-page pattern finds on the page before,
  // as long as the PageChain follows it. A page that fails fails the chapter; so do a pattern
  // that cannot be used and a chain that would go on past kMaxChapterPages pages.
  ChapterText ReadChapterPages(const RunJob& run, const ChapterJob& chapter,
                               const PageReader& read);
  // The status of an attempt: "正在下载" or "重试下载" and its number, " 第n页" after it for a
  // page after the first.
  Text AttemptStatus(int attempt, int pageNumber) const;
  // One page over HTTP: up to three attempts that fail, each at the site's pace; a refusal of the
  // site (429, 503, a page with a 拦截文字 phrase) is tried again after its wait without using up
  // an attempt, up to kMaxRefusals in a row.
  bool FetchChapterPage(const RunJob& run, const ChapterJob& chapter, const Text& address,
                        int pageNumber, ChapterPage& page);
  // One page through the browser, with up to five attempts.
  bool CapturePage(const RunJob& run, const ChapterJob& chapter, const Text& address,
                   int pageNumber, ChapterPage& page);
  bool CaptureRow(const RunJob& run, const ChapterJob& chapter);
  // Whether the pause and stop buttons act on the capture loop: the running run's mode, or
  // outside a run the check box.
  bool CaptureMode();
  // On the window thread the count lock is awaited handling events (tasks may need them).
  void CountGivenUp(int row, bool onWindowThread = false);
  // The book's saved and given-up rows, leaving out the rows `run` (may be null) takes on.
  void CountBookRows(const RunJob* run);
  void ReportProgressLocked();
  // The progress ReportProgressLocked shows (count lock held).
  BookProgress ProgressLocked();
  // The status line of a run under way after `saved` chapters, with the site's pacing while it
  // is slowed.
  Text RunStatus(int32_t saved, const BookProgress& progress) const;
  // Shows the row's wait before its next try, "等待重试 n秒", counting down; false when the run
  // stopped meanwhile.
  bool WaitBeforeRetry(const RunJob& run, int row, std::chrono::milliseconds wait);
  // Shows at once on the progress how the site is paced now (after a refusal).
  void NoteSitePace();
  void SetRunControls(bool running);
  void SetStatus(const Text& text);
  Text Title();
  bool StartPool();
  // Merges the book `title` by `author`, whose chapter-list address is `address`.
  bool MergeBookAs(const Text& title, const Text& author, const Text& address);
  // `text`, followed by the reason of the last merge's failure when one is known.
  Text WithMergeProblem(const Text& text) const;
  // `path` inside the save folder.
  Text InSaveFolder(const Text& path) const;
  // The run's book on the shelf: its figures as the table shows them now.
  void NoteRunOnShelf(const RunJob& run);
  // The files of the rows, by their chapters' records, for the book `title`.
  std::function<Text(int)> RowFiles(const Text& title);

  ChapterTable& table_;
  Controls& controls_;
  PageBrowser* browser_;
  bool running_ = false;  // window thread only
  std::shared_ptr<const RunJob> run_;  // the job of the run under way; window thread only
  bool merging_ = false;  // window thread only
  Text mergeProblem_;     // window thread only
  Text saveFolder_;        // set on the window thread between runs; read by the tasks
  Text ruleName_;          // window thread
  std::filesystem::path shelf_;  // window thread
  StateWrites lastStateWrites_;  // window thread
  std::chrono::milliseconds pageWaitLimit_{60000};
  // When the capture last started loading a page (window thread).
  std::chrono::steady_clock::time_point lastCaptureStart_{};
  // Progress of the current run: chapters done (saved or given up) of those taken on.
  std::atomic<int32_t> runDone_{0};
  std::atomic<int32_t> runTotal_{0};
  // Progress of the book: rows of the table saved and given up, of all its rows.
  std::atomic<int32_t> bookSaved_{0};
  std::atomic<int32_t> bookFailed_{0};
  std::atomic<int32_t> bookTotal_{0};
  // The site the current run's chapters are fetched from, and its own limits: the progress
  // shows while its refusals keep it slowed. Set before the run's tasks start.
  Text paceAddress_;
  PaceLimits paceLimits_;
  // The lowest row the current run gave up (-1: none), shown when the run ends.
  std::atomic<int32_t> firstGivenUp_{-1};
  // While paused or stopping the status line tells that, not the progress of the tasks.
  std::atomic<bool> statusHeld_{false};
};

// The routine given to the pool for each chapter: value1 is the number under which StartDownload
// registered its run, value2 the chapter's index in the run's job. Runs ChapterFetchTask for
// that chapter on the engine of that run; a run no longer registered does nothing.
void ChapterTaskEntry(int32_t value1, int32_t value2);

}  // namespace qv
