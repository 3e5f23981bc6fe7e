#include "download/download_engine.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "shell/chapter_tools.h"
#include "download/book_files.h"
#include "download/chapter_reader.h"
#include "download/download_state.h"
#include "download/engine_texts.h"
#include "library/shelf.h"
#include "pacing/rule_pace.h"
#include "pacing/site_pacing.h"
#include "rules/safe_file.h"
#include "text/encoding.h"
#include "text/markers.h"
#include "web/http_fetch.h"
#include "web/page_chain.h"
#include "web/response_decoder.h"

namespace qv {
namespace {

constexpr int kHttpAttempts = 3;
// Refusals in a row after which a chapter is given up: the site will not serve it now.
constexpr int kMaxRefusals = 10;
// A chapter page beyond this is no chapter page: it is refused rather than held and decoded.

// The runs whose chapter tasks may be in the pool, by number: a pool task carries two integers,
// the number of its run and the index of its chapter in the run's job.
class RunRegistry {
 public:
  struct Entry {
    DownloadEngine* engine = nullptr;
    std::shared_ptr<const RunJob> job;
  };

  int32_t Add(DownloadEngine* engine, std::shared_ptr<const RunJob> job) {
    std::lock_guard lock(mu_);
    const int32_t number = next_;
    next_ = next_ == INT32_MAX ? 1 : next_ + 1;
    runs_[number] = Entry{engine, std::move(job)};
    return number;
  }
  std::optional<Entry> Find(int32_t number) {
    std::lock_guard lock(mu_);
    const auto it = runs_.find(number);
    if (it == runs_.end()) return std::nullopt;
    return it->second;
  }
  void Remove(int32_t number) {
    std::lock_guard lock(mu_);
    runs_.erase(number);
  }

 private:
  std::mutex mu_;
  std::map<int32_t, Entry> runs_;
  int32_t next_ = 1;
};

// The rows still checked: those a run downloads, and after a run those it did not save.
int CheckedRows(ChapterTable& table) {
  int n = 0;
  for (int r = 0, rows = table.RowCount(); r < rows; ++r) n += table.CheckState(r) == qv::kChecked ? 1 : 0;
  return n;
}

// A status a chapter is left with when it was not saved: given up after its attempts, not
// written, or refused for its size.
bool IsGivenUpStatus(const Text& status) {
  const EngineTexts& t = DownloadTexts();
  return status.starts_with(t.givenUp) || status == t.saveFailed || status == t.pageTooLarge;
}

RunRegistry& Runs() {
  static RunRegistry registry;
  return registry;
}

// Holds the count lock for the window thread, which keeps handling its events until it has the
// lock: a chapter task may hold it while it waits for the window thread to carry out a write to
// the table, so a plain wait there would never end.
class WindowThreadCountGuard {
 public:
  WindowThreadCountGuard(SectionLock& lock, Controls& controls) : lock_(lock) {
    while (!lock_.TryEnter()) controls.Wait(1, WaitUnit::kMilliseconds);
  }
  ~WindowThreadCountGuard() { lock_.Leave(); }
  WindowThreadCountGuard(const WindowThreadCountGuard&) = delete;
  WindowThreadCountGuard& operator=(const WindowThreadCountGuard&) = delete;

 private:
  SectionLock& lock_;
};

}  // namespace

void ChapterTaskEntry(int32_t value1, int32_t value2) {
  const std::optional<RunRegistry::Entry> run = Runs().Find(value1);
  if (!run || value2 < 0 || static_cast<size_t>(value2) >= run->job->chapters.size()) return;
  run->engine->ChapterFetchTask(*run->job, run->job->chapters[static_cast<size_t>(value2)]);
}

DownloadEngine::DownloadEngine(ChapterTable& table, Controls& controls, PageBrowser* browser)
    : table_(table), controls_(controls), browser_(browser) {
  CreateProcessObjects();
  if (browser_) {
    browser_->SetLoadFinishedHandler([] { TheDownloadState().documentReady = 1; });
  }
}

DownloadEngine::~DownloadEngine() {
  if (ProcessObjectsExist()) {
    ThreadPool& pool = DownloadPool();
    if (!pool.IsIdle()) {
      if (run_) run_->flags->stop.store(true);
      pool.Stop(ThreadPool::kDropNoWait);
      while (!pool.IsIdle()) controls_.Wait(1, WaitUnit::kSeconds);
    }
  }
  if (browser_) browser_->SetLoadFinishedHandler({});
}

Text DownloadEngine::Title() { return controls_.GetText(Ctl::TitleLabel); }
Text DownloadEngine::InSaveFolder(const Text& path) const { return InFolder(saveFolder_, path); }
Text DownloadEngine::BookFolder() { return InSaveFolder(BookFolderPath(Title())); }
Text DownloadEngine::ChapterFilePath(int row) { return RowFiles(Title())(row); }

std::optional<BookState> DownloadEngine::StateOf(const Text& folder) {
  if (run_ && run_->state && run_->state->Folder() == folder) return run_->state->Snapshot();
  return ReadBookState(folder);
}

std::function<Text(int)> DownloadEngine::RowFiles(const Text& title) {
  const Text folder = InSaveFolder(BookFolderPath(title));
  auto state = std::make_shared<const std::optional<BookState>>(StateOf(folder));
  const Text base = run_ ? run_->baseAddress : controls_.GetText(Ctl::BaseAddressBox);
  return [this, folder, base, state](int row) -> Text {
    const Text name =
        RowFileName(state->has_value() ? &**state : nullptr, base + table_.CellText(row, kColLink), row);
    return name.empty() ? Text() : InFolder(folder, name);
  };
}
Text DownloadEngine::BookFilePath() {
  return InSaveFolder(BookFilePathFor(Title(), controls_.GetText(Ctl::AuthorLabel)));
}

RunJob DownloadEngine::TakeRunJob(int rowCount) {
  RunJob run;
  run.title = Title();
  run.author = controls_.GetText(Ctl::AuthorLabel);
  run.address = controls_.GetText(Ctl::AddressBox);
  run.folder = InSaveFolder(BookFolderPath(run.title));
  run.baseAddress = controls_.GetText(Ctl::BaseAddressBox);
  run.leftMarker = controls_.GetText(Ctl::LeftMarkerBox);
  run.rightMarker = controls_.GetText(Ctl::RightMarkerBox);
  run.pagePattern = controls_.GetText(Ctl::PagePatternBox);
  run.pageCapture = controls_.IsChecked(Ctl::CaptureCheck);
  RulePace pace = RulePaceInControls(controls_);
  run.pace = pace.limits;
  run.blockPhrases = std::move(pace.blockPhrases);
  run.rule = ruleName_;
  // The folder's state: the chapters saved by earlier runs keep their files.
  BookState state = ReadBookState(run.folder).value_or(BookState{});
  state.address = run.address;
  state.rule = run.rule;
  state.title = run.title;
  state.author = run.author;
  state.chapterCount = rowCount;
  ChapterFileNamer namer(state);
  for (int r = 0; r < rowCount; ++r) {
    if (table_.CheckState(r) != qv::kChecked) continue;
    ChapterJob job;
    job.row = r;
    job.title = table_.CellText(r, kColTitle);
    job.link = table_.CellText(r, kColLink);
    job.address = run.baseAddress + job.link;
    job.fileName = namer.NameFor(job.address, r);
    job.filePath = InFolder(run.folder, job.fileName);
    run.chapters.push_back(std::move(job));
  }
  run.state = std::make_shared<BookStateWriter>(run.folder, std::move(state));
  for (ChapterJob& job : run.chapters) job.state = run.state.get();
  return run;
}

bool DownloadEngine::CaptureMode() {
  return run_ ? run_->pageCapture : controls_.IsChecked(Ctl::CaptureCheck);
}

void DownloadEngine::SetStatus(const Text& text) { controls_.SetText(Ctl::StatusLabel, text); }

void DownloadEngine::SetRunControls(bool running) {
  controls_.SetEnabled(Ctl::DownloadButton, !running);
  controls_.SetEnabled(Ctl::RuleWindow, !running);
  controls_.SetEnabled(Ctl::CaptureCheck, !running);
  // The tasks address rows by index: no fetch (which empties the table), no delete, no move.
  controls_.SetEnabled(Ctl::FetchButton, !running);
  SetRowEditToolsEnabled(controls_, !running);
  controls_.SetEnabled(Ctl::PauseButton, running);
  controls_.SetEnabled(Ctl::StopButton, running);
}

BookProgress DownloadEngine::ProgressLocked() {
  BookProgress progress{bookSaved_.load(), bookFailed_.load(), bookTotal_.load(),
                        runDone_.load(), runTotal_.load()};
  if (progress.runTotal > 0 && !paceAddress_.empty()) {
    const PaceView view = SitePacing::Shared().View(paceAddress_);
    if (view.Slowed(paceLimits_)) progress.pacedConnections = view.allowed;
  }
  return progress;
}

void DownloadEngine::ReportProgressLocked() { controls_.SetProgress(ProgressLocked()); }

void DownloadEngine::CountBookRows(const RunJob* run) {
  const EngineTexts& t = DownloadTexts();
  const int rows = table_.RowCount();
  std::vector<bool> inRun(static_cast<size_t>(rows), false);
  if (run != nullptr) {
    for (const ChapterJob& c : run->chapters) {
      if (c.row >= 0 && c.row < rows) inRun[static_cast<size_t>(c.row)] = true;
    }
  }
  int32_t saved = 0;
  int32_t failed = 0;
  for (int r = 0; r < rows; ++r) {
    if (inRun[static_cast<size_t>(r)]) continue;  // counted when its chapter ends
    const Text status = table_.CellText(r, kColStatus);
    if (status == t.saved) {
      ++saved;
    } else if (IsGivenUpStatus(status)) {
      ++failed;
    }
  }
  bookSaved_.store(saved);
  bookFailed_.store(failed);
  bookTotal_.store(rows);
}

void DownloadEngine::ShowBookProgress() {
  if (running_) return;
  CountBookRows(nullptr);
  runDone_.store(0);
  runTotal_.store(0);
  ReportProgressLocked();
}

void DownloadEngine::CountGivenUp(int row, bool onWindowThread) {
  DownloadState& s = TheDownloadState();
  s.failedCount->Increment();
  auto countLocked = [this, row] {
    runDone_.fetch_add(1);
    bookFailed_.fetch_add(1);
    int32_t first = firstGivenUp_.load();
    while ((first < 0 || row < first) && !firstGivenUp_.compare_exchange_weak(first, row)) {
    }
    ReportProgressLocked();
  };
  if (onWindowThread) {
    WindowThreadCountGuard guard(*s.countLock, controls_);
    countLocked();
  } else {
    SectionGuard guard(*s.countLock);
    countLocked();
  }
}

bool DownloadEngine::StartPool() {
  ThreadPool& pool = DownloadPool();
  // A pool stopped by the previous run may still be winding down its last workers.
  bool sawStopped = false;
  for (int tries = 0; tries < 1000; ++tries) {
    if (pool.Start() || pool.IsRunning()) return true;
    if (pool.CurrentState() == ThreadPool::kStopped) {
      if (sawStopped) return false;  // it could not start at all
      sawStopped = true;
      continue;
    }
    controls_.Wait(10, WaitUnit::kMilliseconds);
  }
  return false;
}

void DownloadEngine::StartDownload() {
  if (running_) return;
  if (CheckedRows(table_) == 0) {
    // Nothing to do: no folder, no book.
    const EngineTexts& t = DownloadTexts();
    SetStatus(t.nothingToDownload);
    controls_.Notice(t.noticeTitle, t.nothingToDownload, 0, NoticeStyle::kInfo);
    return;
  }
  running_ = true;
  DownloadState& s = TheDownloadState();

  SetRunControls(true);
  {
    WindowThreadCountGuard guard(*s.countLock, controls_);
    s.savedCount = 0;
  }
  s.stopRequested = 0;
  statusHeld_.store(false);
  const int rows = table_.RowCount();
  s.failedCount->Set(0);
  SetStatus(DownloadTexts().runStarted);
  run_ = std::make_shared<const RunJob>(TakeRunJob(rows));
  const RunJob& run = *run_;
  paceAddress_ = run.chapters.empty() ? run.address : run.chapters.front().address;
  paceLimits_ = run.pace;
  MakeFolder(run.folder);
  RemoveStaleTemporaries(FsPath(run.folder));
  {
    WindowThreadCountGuard guard(*s.countLock, controls_);
    runDone_.store(0);
    runTotal_.store(static_cast<int32_t>(run.chapters.size()));
    firstGivenUp_.store(-1);
    CountBookRows(&run);
    ReportProgressLocked();
  }

  if (run.pageCapture) {
    PageCapture(run);
  } else {
    ThreadPool& pool = DownloadPool();
    const bool started = StartPool();
    const int32_t number = Runs().Add(this, run_);
    for (size_t i = 0; i < run.chapters.size() && s.stopRequested == 0; ++i) {
      if (!started || !pool.Submit(&ChapterTaskEntry, number, static_cast<int32_t>(i))) {
        // Not queued, so not fetched: a failure, and no merge of a book that lacks it.
        CountGivenUp(run.chapters[i].row, true);
      }
      controls_.Pump();
    }
    // Looked at often, so the finish step follows the last chapter at once.
    while (!pool.IsIdle()) controls_.Wait(kPollMs, WaitUnit::kMilliseconds);
    Runs().Remove(number);
  }
  // Every outcome of the run on disk before the merge (and before a stopped run ends).
  run.state->Flush();
  NoteRunOnShelf(run);

  paceAddress_.clear();
  if (s.stopRequested == 0) {
    FinishDownload(controls_.IsChecked(Ctl::MergeCheck));
  } else {
    const EngineTexts& t = DownloadTexts();
    int32_t saved = 0;
    {
      WindowThreadCountGuard guard(*s.countLock, controls_);
      saved = s.savedCount;
    }
    SetStatus(t.stoppedPrefix + Decimal(saved) + t.stoppedMiddle + Decimal(s.failedCount->Get()) +
              t.stoppedSuffix);
  }
  statusHeld_.store(false);
  run.state->Flush();
  lastStateWrites_ = {run.state->WriteCount(), run.state->WriteTime(), run.state->JournalCount(),
                     run.state->JournalTime()};
  run_.reset();
  SetRunControls(false);
  running_ = false;
}

void DownloadEngine::FinishDownload(bool autoMerge) {
  const EngineTexts& t = DownloadTexts();
  DownloadState& s = TheDownloadState();
  controls_.SetEnabled(Ctl::MergeCheck, false);
  const int32_t failed = s.failedCount->Get();
  const Text failedText = t.failedPrefix + Decimal(failed) + t.failedSuffix;
  if (autoMerge) {
    if (failed > 0) {
      controls_.SetChecked(Ctl::MergeCheck, false);
      controls_.SetEnabled(Ctl::MergeButton, true);
      SetStatus(failedText);
    } else if (!AnyBookFormatChosen()) {
      // Nothing merged: the button stays at hand for a merge once a format is chosen.
      controls_.SetChecked(Ctl::MergeCheck, false);
      controls_.SetEnabled(Ctl::MergeButton, true);
      SetStatus(t.noFormatChosen);
      controls_.Notice(t.noticeTitle, t.noFormatChosen, 0, NoticeStyle::kInfo);
    } else {
      SetStatus(t.merging);
      if (MergeBook()) {
        SetStatus(t.bookDone);
        controls_.Notice(t.noticeTitle, t.bookDone, 0, NoticeStyle::kInfo);
      } else {
        controls_.SetChecked(Ctl::MergeCheck, false);
        controls_.SetEnabled(Ctl::MergeButton, true);
        SetStatus(t.mergeFailedLabel);
        controls_.Notice(t.noticeTitle, WithMergeProblem(t.mergeFailedLabel), 0, NoticeStyle::kError);
      }
    }
  } else {
    SetStatus(failedText);
    // Failures are named: the chapters are not all downloaded.
    controls_.Notice(t.noticeTitle, failed > 0 ? failedText : t.chaptersDone, 0,
                     failed > 0 ? NoticeStyle::kError : NoticeStyle::kInfo);
  }
  controls_.SetEnabled(Ctl::MergeCheck, true);
  // The status keeps naming the failures; the table shows where the first one is.
  const int32_t firstGivenUp = firstGivenUp_.load();
  if (failed > 0 && firstGivenUp >= 0) table_.ShowRow(firstGivenUp);
}

void DownloadEngine::TogglePause() {
  DownloadState& s = TheDownloadState();
  const bool capture = CaptureMode();
  if (controls_.GetText(Ctl::PauseButton) == DownloadTexts().pause) {
    if (capture) {
      s.pauseRequested = 1;
    } else {
      DownloadPool().Pause();
      // Chapters under way send nothing more: their waits end and their next tries wait.
      if (run_) run_->flags->pause.store(true);
    }
    controls_.SetText(Ctl::PauseButton, DownloadTexts().resume);
    if (running_) {
      statusHeld_.store(true);
      int32_t saved = 0;
      {
        WindowThreadCountGuard guard(*s.countLock, controls_);
        saved = s.savedCount;
      }
      SetStatus(DownloadTexts().pausedPrefix + Decimal(saved) + DownloadTexts().pausedSuffix);
    }
  } else {
    if (capture) {
      s.pauseRequested = 0;
    } else {
      if (run_) run_->flags->pause.store(false);
      DownloadPool().Resume();
    }
    controls_.SetText(Ctl::PauseButton, DownloadTexts().pause);
    if (running_ && s.stopRequested == 0) {
      statusHeld_.store(false);
      SetStatus(DownloadTexts().runStarted);
    }
  }
}

void DownloadEngine::StopDownload() {
  DownloadState& s = TheDownloadState();
  const bool capture = CaptureMode();
  // Chapters waiting for their turn or their next try end at once; those fetching finish.
  if (run_) run_->flags->stop.store(true);
  if (!capture) DownloadPool().Stop(ThreadPool::kDropNoWait);
  s.stopRequested = 1;
  s.pauseRequested = 0;
  controls_.SetText(Ctl::PauseButton, DownloadTexts().pause);
  if (running_) {
    // At once: the run is ending, though the chapters under way still finish.
    statusHeld_.store(true);
    controls_.SetEnabled(Ctl::PauseButton, false);
    controls_.SetEnabled(Ctl::StopButton, false);
    const int32_t underWay = capture ? 1 : DownloadPool().BusyCount();
    SetStatus(DownloadTexts().stoppingPrefix + Decimal(underWay) + DownloadTexts().stoppingSuffix);
  }
}

void DownloadEngine::StopPoolOnClose() {
  if (run_) run_->flags->stop.store(true);
  qv::StopPoolOnClose(controls_);
  // The chapters that finished are recorded before the window goes.
  if (run_ && run_->state) run_->state->Flush();
}

void DownloadEngine::ChapterFetchTask(const RunJob& run, const ChapterJob& chapter) {
  DownloadState& s = TheDownloadState();
  const int row = chapter.row;
  {
    SectionGuard guard(*s.countLock);
    table_.BeginRow(row);
  }
  const ChapterText text = ReadChapterPages(
      run, chapter, [&](const Text& address, int pageNumber, ChapterPage& page) {
        return FetchChapterPage(run, chapter, address, pageNumber, page);
      });
  if (text.interrupted) {
    // Stopped before it was tried to its end: neither saved nor given up, still to download.
    SectionGuard guard(*s.countLock);
    table_.SetHighlight(row, false);
    const Text& waiting = DownloadTexts().waiting;
    if (table_.CellText(row, kColStatus) != waiting) table_.SetCellText(row, kColStatus, waiting);
    return;
  }
  if (!text.ok) {
    // Not saved: an earlier file of the chapter stays as it was, the row stays checked.
    table_.SetCellText(row, kColStatus, text.status);
    RecordGivenUp(chapter, text.status);
    CountGivenUp(row);
    return;
  }
  SaveChapterFile(chapter, CleanChapterText(chapter.title + "\r\n" + text.content));
}

Text DownloadEngine::AttemptStatus(int attempt, int pageNumber) const {
  const EngineTexts& t = DownloadTexts();
  Text status = attempt == 1 ? t.downloading : t.retrying + Decimal(attempt);
  if (pageNumber > 1) status += " " + t.pagePrefix + Decimal(pageNumber) + t.pageSuffix;
  return status;
}

bool DownloadEngine::WaitBeforeRetry(const RunJob& run, int row, std::chrono::milliseconds wait) {
  const EngineTexts& t = DownloadTexts();
  const PaceWaitEnd end = PacedWait(wait, run.flags->Flags(), [&](int secondsLeft) {
    table_.SetCellText(row, kColStatus, t.waitingRetry + Decimal(secondsLeft) + t.seconds);
  });
  if (end == PaceWaitEnd::kStopped) return false;
  // Paused: the wait ends here, and the next try waits for the run to go on.
  if (end == PaceWaitEnd::kPaused) table_.SetCellText(row, kColStatus, t.waiting);
  return true;
}

void DownloadEngine::NoteSitePace() {
  DownloadState& s = TheDownloadState();
  SectionGuard guard(*s.countLock);
  const BookProgress progress = ProgressLocked();
  if (statusHeld_.load()) {
    controls_.SetProgress(progress);
  } else {
    controls_.SetTextAndProgress(Ctl::StatusLabel, RunStatus(s.savedCount, progress), progress);
  }
}

Text DownloadEngine::RunStatus(int32_t saved, const BookProgress& progress) const {
  const EngineTexts& t = DownloadTexts();
  if (progress.pacedConnections > 0) {
    return Decimal(saved) + t.pacedPrefix + Decimal(progress.pacedConnections) + t.pacedSuffix;
  }
  return Decimal(saved) + t.progressSuffix;
}

bool DownloadEngine::FetchChapterPage(const RunJob& run, const ChapterJob& chapter,
                                      const Text& address, int pageNumber, ChapterPage& page) {
  const EngineTexts& t = DownloadTexts();
  const int row = chapter.row;
  const PaceFlags flags = run.flags->Flags();
  const Text requestHeaders = BrowserHeaders(run.address);
  int failures = 0;  // attempts that failed
  int refusals = 0;  // refusals of the site in a row
  std::chrono::milliseconds wait{0};
  for (;;) {
    if (wait.count() > 0 && !WaitBeforeRetry(run, row, wait)) {
      page.interrupted = true;
      return false;
    }
    wait = std::chrono::milliseconds(0);
    PaceSlot slot;
    if (!SitePacing::Shared().Acquire(address, run.pace, flags, slot)) {
      page.interrupted = true;
      return false;
    }
    table_.SetCellText(row, kColStatus, AttemptStatus(failures + 1, pageNumber));
    Text sent = requestHeaders;
    Text headers;
    FetchOutcome outcome;
    FetchArgs args;
    args.requestHeaders = &sent;
    args.responseHeaders = &headers;
    args.maxBodyBytes = kMaxChapterPageBytes;
    args.outcome = &outcome;
    std::string body = HttpFetch(address, args);
    if (outcome.failure == FetchFailure::kTooLarge) {
      // No chapter page is that large; fetching it again would not change that.
      slot.Report(PaceResult::kFailed);
      page.finalStatus = t.pageTooLarge;
      return false;
    }

    // The site refuses the reader: tried again once it had its rest, without using up an
    // attempt, and the site's pace slows down.
    auto refused = [&](const Text& reason, std::optional<std::chrono::milliseconds> retryAfter) {
      slot.Report(PaceResult::kRefused, retryAfter);
      page.reason = reason;
      NoteSitePace();
      if (++refusals >= kMaxRefusals) return false;
      wait = retryAfter ? *retryAfter : RefusalBackOff(refusals);
      return true;
    };
    // An attempt that failed: tried again while attempts are left, after a wait when the site
    // or the way to it is in trouble.
    auto failed = [&](const Text& reason, bool backOff) {
      slot.Report(PaceResult::kFailed);
      page.reason = reason;
      refusals = 0;
      if (++failures >= kHttpAttempts) return false;
      if (backOff) wait = FailureBackOff(failures);
      return true;
    };

    if (!outcome.Completed()) {
      if (failed(FetchFailureReason(outcome), true)) continue;
      return false;
    }
    if (outcome.status == 429 || outcome.status == 503) {
      if (refused(FetchFailureReason(outcome), RetryAfterOf(headers))) continue;
      return false;
    }
    if (!outcome.Succeeded()) {
      if (failed(FetchFailureReason(outcome), outcome.status >= 500)) continue;
      return false;
    }
    Text text = ResponseDecoder::DecodeBody(body, headers);
    if (text.empty()) {
      if (failed(t.emptyPage, false)) continue;
      return false;
    }
    if (ResponseDecoder::LooksLikeUtf8(body)) text = ResponseDecoder::Utf8ToLocal(text);
    if (HoldsBlockPhrase(text, run.blockPhrases)) {
      if (refused(t.refused, std::nullopt)) continue;
      return false;
    }
    if (CutChapterBody(text, run.leftMarker, run.rightMarker, page.cut)) {
      slot.Report(PaceResult::kSucceeded);
      page.source = std::move(text);
      return true;
    }
    if (failed(t.noContent, false)) continue;
    return false;
  }
}

DownloadEngine::ChapterText DownloadEngine::ReadChapterPages(const RunJob& run,
                                                             const ChapterJob& chapter,
                                                             const PageReader& read) {
  const EngineTexts& t = DownloadTexts();
  ChapterText chapterText;
  auto givenUp = [&](int pageNumber, const Text& reason) {
    // A page after the first is named: a one-page chapter reads as it always did.
    const Text which =
        pageNumber > 1 ? t.pagePrefix + Decimal(pageNumber) + t.pageSuffix + " " : Text();
    chapterText.status = t.givenUp + t.reasonSeparator + which + reason;
    return chapterText;
  };
  PageChain chain(run.baseAddress + chapter.link);
  for (int pageNumber = 1;; ++pageNumber) {
    const Text address = chain.Addresses().back();
    ChapterPage page;
    if (!read(address, pageNumber, page)) {
      if (page.interrupted) {
        chapterText.interrupted = true;
        return chapterText;
      }
      if (!page.finalStatus.empty()) {
        chapterText.status = page.finalStatus;
        return chapterText;
      }
      return givenUp(pageNumber, page.reason);
    }
    chapterText.content += page.cut;
    if (run.pagePattern.empty()) break;

    Text next;
    const NextPageFind found = FindNextPage(run.pagePattern, address, page.source, next);
    if (found == NextPageFind::kInvalid) return givenUp(pageNumber, t.pagePatternInvalid);
    if (found == NextPageFind::kCutOff) return givenUp(pageNumber, t.pagePatternCutOff);
    const PageChain::Step step = chain.Offer(next);
    if (step == PageChain::kEnd) break;
    if (step == PageChain::kTooLong) {
      // Fifty pages and still a next one: rather a pattern that walks on into other chapters
      // than a chapter, and in either case not the whole of one. Not saved as if it were.
      chapterText.status = t.givenUp + t.reasonSeparator + t.tooManyPages;
      return chapterText;
    }
  }
  chapterText.ok = true;
  return chapterText;
}

bool DownloadEngine::SaveChapterFile(const ChapterJob& chapter, const Text& text) {
  const EngineTexts& t = DownloadTexts();
  DownloadState& s = TheDownloadState();
  const int row = chapter.row;
  // Saved once its file is written and the book state has recorded it (a chapter it could not
  // record would be fetched again after a crash, so it is not called saved either).
  auto recorded = [&] {
    if (chapter.state == nullptr) return true;
    ChapterRecord record;
    record.link = chapter.address;
    record.title = chapter.title;
    record.outcome = ChapterOutcome::kSaved;
    record.file = chapter.fileName;
    record.size = text.size();
    record.hash = ContentHash(text);
    record.savedAt = static_cast<int64_t>(std::time(nullptr));
    StampChapterFile(chapter.filePath, record);
    return chapter.state->Record(std::move(record));
  };
  if (!WriteFileBytes(chapter.filePath, text) || !recorded()) {
    // Not saved: the row stays checked for the next run, and the run must not merge.
    table_.SetCellText(row, kColStatus, t.saveFailed);
    RecordGivenUp(chapter, t.saveFailed);
    CountGivenUp(row);
    return false;
  }
  table_.EndRow(row, false, qv::kUnchecked, t.saved);
  SectionGuard guard(*s.countLock);
  ++s.savedCount;
  runDone_.fetch_add(1);
  bookSaved_.fetch_add(1);
  const BookProgress progress = ProgressLocked();
  if (statusHeld_.load()) {
    controls_.SetProgress(progress);
  } else {
    controls_.SetTextAndProgress(Ctl::StatusLabel, RunStatus(s.savedCount, progress), progress);
  }
  return true;
}

void DownloadEngine::NoteRunOnShelf(const RunJob& run) {
  if (shelf_.empty()) return;
  ShelfBook book;
  book.title = run.title;
  book.author = run.author;
  book.rule = run.rule;
  book.address = run.address;
  book.folder = run.folder;
  book.total = table_.RowCount();
  const Text& saved = DownloadTexts().saved;
  for (int r = 0; r < book.total; ++r) book.saved += table_.CellText(r, kColStatus) == saved;
  // A book with a chapter on disk is a downloaded book.
  const bool downloaded = book.saved > 0;
  NoteBookOnShelf(shelf_, std::move(book), downloaded, false);
}

void DownloadEngine::RecordGivenUp(const ChapterJob& chapter, const Text& reason) {
  if (chapter.state == nullptr) return;
  ChapterRecord record;
  record.link = chapter.address;
  record.title = chapter.title;
  record.outcome = ChapterOutcome::kGivenUp;
  record.reason = reason;
  record.file = chapter.fileName;
  chapter.state->Record(std::move(record));
}

void DownloadEngine::MergeButtonHandler() {
  const EngineTexts& t = DownloadTexts();
  controls_.SetEnabled(Ctl::MergeButton, false);
  if (!AnyBookFormatChosen()) {
    SetStatus(t.noFormatChosen);
    controls_.Notice(t.noticeTitle, t.noFormatChosen, 0, NoticeStyle::kError);
  } else if (MergeBook()) {
    // The whole book only when no chapter is still waiting for its download.
    const int missing = CheckedRows(table_);
    const Text done = missing == 0 ? t.bookDone
                                   : t.mergedPrefix + Decimal(missing) + t.mergedMissingSuffix;
    SetStatus(done);
    controls_.Notice(t.noticeTitle, done, 0, NoticeStyle::kInfo);
  } else {
    SetStatus(t.mergeFailedLabel);
    controls_.Notice(t.noticeTitle, WithMergeProblem(t.mergeFailedNotice), 0, NoticeStyle::kError);
  }
  controls_.SetEnabled(Ctl::MergeButton, true);
}

void DownloadEngine::OpenChapterFile(int x, int y) {
  int row = -1;
  int column = -1;
  if (!table_.HitTest(x, y, row, column) || column < 1) return;
  // The file the row's own chapter was saved in; none for a row without one.
  const Text path = ChapterFilePath(row);
  if (path.empty() || !RegularFileExists(path) || controls_.OpenWithDesktop(path)) return;
  // The desktop has no program for it: say where the file is, so it can be opened by hand.
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(FsPath(path), ec);
  const Text shown = ec ? path : Utf8ToGbk(full.string());
  const EngineTexts& t = DownloadTexts();
  controls_.Notice(t.noticeTitle, t.openFailed + shown, 0, NoticeStyle::kError);
}

}  // namespace qv
