// The book session's download run: the checked rows taken on once, their chapters read (over
// HTTP by tasks of the shared pool, each task taking chapters in turn, or one by one through
// the browser on the capture thread), saved and recorded, and the finish step once the last
// chapter is done.
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <optional>
#include <thread>

#include "download/book_session.h"
#include "download/chapter_reader.h"
#include "download/download_state.h"
#include "download/engine_texts.h"
#include "download/session_internal.h"
#include "library/book_files.h"
#include "library/shelf.h"
#include "pacing/rule_pace.h"
#include "rules/safe_file.h"

namespace qv {
namespace {

// The runs whose tasks may be in the pool, by number: a pool task carries the number of its run.
class RunRegistry {
 public:
  int32_t Add(std::shared_ptr<BookSession::Run> run) {
    std::lock_guard lock(mu_);
    const int32_t number = next_;
    next_ = next_ == INT32_MAX ? 1 : next_ + 1;
    runs_[number] = std::move(run);
    return number;
  }
  std::shared_ptr<BookSession::Run> Find(int32_t number) {
    std::lock_guard lock(mu_);
    const auto it = runs_.find(number);
    return it == runs_.end() ? nullptr : it->second;
  }
  void Remove(int32_t number) {
    std::lock_guard lock(mu_);
    runs_.erase(number);
  }

 private:
  std::mutex mu_;
  std::map<int32_t, std::shared_ptr<BookSession::Run>> runs_;
  int32_t next_ = 1;
};

RunRegistry& Runs() {
  static RunRegistry registry;
  return registry;
}

// A pool that the previous user stopped may still be winding down its last workers.
bool StartPool() {
  ThreadPool& pool = DownloadPool();
  bool sawStopped = false;
  for (int tries = 0; tries < 1000; ++tries) {
    if (pool.Start() || pool.IsRunning()) return true;
    if (pool.CurrentState() == ThreadPool::kStopped) {
      if (sawStopped) return false;  // it could not start at all
      sawStopped = true;
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

// The routine given to the pool: value1 is the run's number. A run no longer registered does
// nothing.
void SessionChapterTask(int32_t value1, int32_t /*value2*/) {
  if (std::shared_ptr<BookSession::Run> run = Runs().Find(value1)) run->session->RunLoop(run);
}

namespace {

// How a chapter's reading shows in its row.
class RowProgress : public ReadProgress {
 public:
  RowProgress(std::function<void(ChapterState)> show, std::function<void()> paced,
              std::function<bool()> waitForCheck = {}, std::function<void()> checkWaitEnded = {})
      : show_(std::move(show)),
        paced_(std::move(paced)),
        waitForCheck_(std::move(waitForCheck)),
        checkWaitEnded_(std::move(checkWaitEnded)) {}
  void Attempt(int attempt, int page) override { show_(ChapterState::Fetching(attempt, page)); }
  void WaitingRetry(int secondsLeft) override { show_(ChapterState::WaitingRetry(secondsLeft)); }
  void Held() override { show_(ChapterState::Waiting()); }
  void SitePaced() override { paced_(); }
  bool WaitForCheck() override { return waitForCheck_ ? waitForCheck_() : true; }
  void CheckWaitEnded() override {
    if (checkWaitEnded_) checkWaitEnded_();
  }

 private:
  std::function<void(ChapterState)> show_;
  std::function<void()> paced_;
  std::function<bool()> waitForCheck_;
  std::function<void()> checkWaitEnded_;
};

// Whether the run has chapters left to take on. Under the session's lock.
bool ChaptersLeft(const BookSession::Run& run) {
  return run.next.load() < run.chapters.size() || !run.retake.empty();
}

}  // namespace

Text BookSession::RunStatusLocked() const {
  const EngineTexts& t = DownloadTexts();
  if (run_ && run_->checkWaiter) return t.checkWaiting;
  const BookProgress progress = ProgressLocked();
  const int saved = run_ ? run_->saved : 0;
  if (progress.pacedConnections > 0) {
    return Decimal(saved) + t.pacedPrefix + Decimal(progress.pacedConnections) + t.pacedSuffix;
  }
  return Decimal(saved) + t.progressSuffix;
}

std::shared_ptr<BookSession::Run> BookSession::MakeRun() {
  auto run = std::make_shared<Run>();
  run->session = this;
  std::vector<BookRow> rows;
  {
    std::lock_guard lock(mu_);
    run->title = title_;
    run->author = author_;
    run->address = address_;
    run->options = options_;
    run->rule = rule_.value_or(Rule{});
    rows = rows_;
  }
  run->folder = BookFolderIn(run->options.saveFolder, run->title);
  const RulePace pace = RulePaceOf(run->rule.settings);
  run->pace = pace.limits;
  run->blockPhrases = pace.blockPhrases;
  run->checkPhrases = run->rule.CheckPhrases();
  // The folder's state: the chapters saved by earlier runs keep their files.
  BookState state = ReadBookState(run->folder).value_or(BookState{});
  state.address = run->address;
  state.rule = run->rule.name;
  state.title = run->title;
  state.author = run->author;
  state.chapterCount = static_cast<int>(rows.size());
  ChapterFileNamer namer(state);
  for (size_t r = 0; r < rows.size(); ++r) {
    if (!rows[r].checked) {
      if (state.Find(rows[r].address) == nullptr) {
        ChapterRecord left;
        left.link = rows[r].address;
        left.title = rows[r].title;
        left.outcome = ChapterOutcome::kLeftOut;
        run->leftOut.push_back(std::move(left));
      }
      continue;
    }
    ChapterJob job;
    job.row = static_cast<int>(r);
    job.title = rows[r].title;
    job.address = rows[r].address;
    job.fileName = namer.NameFor(job.address, job.row);
    job.filePath = InFolder(run->folder, job.fileName);
    run->chapters.push_back(std::move(job));
  }
  run->paceAddress = run->chapters.empty() ? run->address : run->chapters.front().address;
  run->state = std::make_shared<BookStateWriter>(run->folder, std::move(state));
  return run;
}

bool BookSession::Download() {
  const EngineTexts& t = DownloadTexts();
  int checked = 0;
  {
    std::lock_guard lock(mu_);
    if (activity_ != SessionActivity::kIdle || shutDown_) return false;
    for (const BookRow& r : rows_) checked += r.checked ? 1 : 0;
    if (checked > 0) activity_ = SessionActivity::kDownloading;
  }
  if (checked == 0) {
    // Nothing to do: no folder, no book; what a killed run left in the book's folder goes all the
    // same.
    const SessionOptions options = Options();
    const Text folder = BookFolderIn(options.saveFolder, Title());
    if (RegularFileExists(BookStatePath(folder)) || std::filesystem::is_directory(FsPath(folder))) {
      RemoveStaleTemporaries(FsPath(folder));
    }
    SetStatus(t.nothingToDownload);
    TellNotice(t.nothingToDownload, NoticeStyle::kInfo);
    return false;
  }
  // The capture loop of the previous run has ended; collect its thread.
  Collect(captureThread_);
  std::shared_ptr<Run> run = MakeRun();
  // Writing is checked before anything is fetched: a folder that cannot take a file (read-only,
  // no permission, a full disk) would only be found out after every chapter was asked for.
  if (const Text problem = FolderWriteProblem(run->folder); !problem.empty()) {
    const Text text = t.cannotWritePrefix + run->folder + t.reasonSeparator + problem;
    RunResult refused;
    refused.notStarted = text;
    {
      std::lock_guard lock(mu_);
      lastRun_ = refused;
      activity_ = SessionActivity::kIdle;
    }
    idle_.notify_all();
    SetStatus(text);
    Tell([](SessionObserver& o) { o.ActivityChanged(SessionActivity::kIdle, false); });
    TellNotice(text, NoticeStyle::kError);
    return false;
  }
  // What a killed run or merge left behind in the book's folder and beside it.
  RemoveStaleTemporaries(FsPath(run->folder));
  RemoveStaleTemporaries(FsPath(run->options.saveFolder.empty() ? Text(".") : run->options.saveFolder));
  for (ChapterRecord& left : run->leftOut) run->state->Record(std::move(left));
  run->leftOut.clear();
  {
    std::lock_guard lock(mu_);
    run_ = run;
    paused_ = false;
    runDone_ = 0;
    runTotal_ = static_cast<int>(run->chapters.size());
    // The book's saved and given-up rows, leaving out the rows the run takes on: those are
    // counted when their chapters end.
    std::vector<bool> inRun(rows_.size(), false);
    for (const ChapterJob& c : run->chapters) inRun[static_cast<size_t>(c.row)] = true;
    bookSaved_ = bookFailed_ = 0;
    for (size_t r = 0; r < rows_.size(); ++r) {
      if (inRun[r]) continue;
      bookSaved_ += rows_[r].state.IsSaved() ? 1 : 0;
      bookFailed_ += rows_[r].state.IsGivenUp() ? 1 : 0;
    }
  }
  SetStatus(t.runStarted);
  TellProgress();
  Tell([](SessionObserver& o) { o.ActivityChanged(SessionActivity::kDownloading, false); });

  if (run->rule.pageCapture) {
    captureThread_ = std::thread([this, run] { CaptureWork(run); });
    return true;
  }
  const bool started = StartPool();
  run->number = Runs().Add(run);
  // Each task takes one chapter and queues itself again behind the other runs' tasks, so books
  // of several sites share the pool in turn; no more tasks than the site takes at once.
  const int tasks = static_cast<int>(
      std::min<size_t>(run->chapters.size(), static_cast<size_t>(std::max(1, run->pace.maxConnections))));
  run->loops.store(tasks);
  for (int k = 0; k < tasks; ++k) {
    if (!started || !DownloadPool().Submit(&SessionChapterTask, run->number, 0)) LoopEnded(run);
  }
  return true;
}

void BookSession::RunLoop(const std::shared_ptr<Run>& run) {
  // Chapters a browser check held back come first, then the next one of the list.
  std::optional<size_t> index;
  {
    std::lock_guard lock(mu_);
    if (!run->retake.empty()) {
      index = run->retake.front();
      run->retake.erase(run->retake.begin());
    }
  }
  if (!index) {
    const size_t next = run->next.fetch_add(1);
    if (next < run->chapters.size()) index = next;
  }
  bool done = true;
  if (index && !run->stop.load()) {
    run->underWay.fetch_add(1);
    done = ReadAndSave(*run, *index);
    run->underWay.fetch_sub(1);
  }
  // A chapter held back waits for the run's check waiter: this task ends, and its worker serves
  // other books meanwhile. Once the waiter is through, the tasks are made again.
  bool more = false;
  {
    std::lock_guard lock(mu_);
    more = done && !run->stop.load() && ChaptersLeft(*run);
  }
  if (more) {
    AddTasks(run);
    if (DownloadPool().Submit(&SessionChapterTask, run->number, 0)) return;  // goes on queued
  }
  LoopEnded(run);
}

void BookSession::AddTasks(const std::shared_ptr<Run>& run) {
  int add = 0;
  {
    std::lock_guard lock(mu_);
    const size_t next = std::min(run->next.load(), run->chapters.size());
    const size_t left = run->chapters.size() - next + run->retake.size();
    const int want = static_cast<int>(
        std::min<size_t>(left, static_cast<size_t>(std::max(1, run->pace.maxConnections))));
    add = want - run->loops.load();
    if (add > 0) run->loops.fetch_add(add);
  }
  for (int k = 0; k < add; ++k) {
    if (!DownloadPool().Submit(&SessionChapterTask, run->number, 0)) LoopEnded(run);
  }
}

void BookSession::LoopEnded(const std::shared_ptr<Run>& run) {
  if (run->loops.fetch_sub(1) != 1) return;
  if (!run->stop.load()) {
    bool held = false;
    {
      std::lock_guard lock(mu_);
      held = !run->retake.empty();
    }
    // Chapters held back by a check whose waiter ended before they were put back: a task
    // takes them on.
    if (held) {
      run->loops.fetch_add(1);
      if (DownloadPool().Submit(&SessionChapterTask, run->number, 0)) return;
      run->loops.fetch_sub(1);
    }
    std::vector<size_t> left;
    {
      std::lock_guard lock(mu_);
      left.swap(run->retake);
    }
    // The last task of the run: chapters no task could take (the pool would not take a task)
    // are given up, not left looking as if they were still to come; a stopped run leaves them
    // waiting.
    for (size_t i = run->next.exchange(run->chapters.size()); i < run->chapters.size(); ++i) {
      left.push_back(i);
    }
    for (size_t i : left) {
      GiveUp(*run, i, ChapterState::GivenUp(GiveUpKind::kAttempts, DownloadTexts().notStarted));
    }
  }
  FinishRun(run);
}

bool BookSession::ReadAndSave(Run& run, size_t index) {
  const ChapterJob& c = run.chapters[index];
  ChangeRow(c.row, [](BookRow& r) { r.highlighted = true; });
  Tell([&](SessionObserver& o) { o.RowTaken(c.row); });
  // The status line as the run stands now, unless a pause or a stop holds it.
  auto tellStatus = [&] {
    Text status;
    bool held = false;
    {
      std::lock_guard lock(mu_);
      held = run.statusHeld;
      status = RunStatusLocked();
    }
    if (!held) SetStatus(status);
  };
  RowProgress progress(
      [&](ChapterState s) { ChangeRow(c.row, [&](BookRow& r) { r.state = s; }); },
      [&] {
        tellStatus();
        int connections = 0;
        {
          std::lock_guard lock(mu_);
          connections = ProgressLocked().pacedConnections;
        }
        TellProgress();
        if (connections > 0) {
          Tell([&](SessionObserver& o) { o.SitePaced(connections); });
        }
      },
      // One chapter of the run waits for a browser check; the others are held back.
      [&] {
        {
          std::lock_guard lock(mu_);
          if (run.checkWaiter) return false;
          run.checkWaiter = true;
        }
        tellStatus();
        return true;
      },
      [&] {
        {
          std::lock_guard lock(mu_);
          run.checkWaiter = false;
        }
        tellStatus();
      });
  HttpChapterRules rules;
  rules.leftMarker = run.rule.leftMarker;
  rules.rightMarker = run.rule.rightMarker;
  rules.blockPhrases = run.blockPhrases;
  rules.checkPhrases = run.checkPhrases;
  rules.pace = run.pace;
  rules.referer = run.address;
  rules.flags = run.Flags();
  HttpChapterSource source(std::move(rules));
  const ChapterRead read = ReadChapter(c.address, run.rule.PagePattern(), source, progress);
  switch (read.outcome) {
    case ChapterRead::kInterrupted:
      // Stopped before it was tried to its end: neither saved nor given up, still to download.
      ChangeRow(c.row, [](BookRow& r) {
        r.highlighted = false;
        r.state = ChapterState::Waiting();
      });
      return true;
    case ChapterRead::kHeld: {
      // Its site's browser check is being waited for by another chapter: read again after it.
      ChangeRow(c.row, [](BookRow& r) {
        r.highlighted = false;
        r.state = ChapterState::Waiting();
      });
      std::lock_guard lock(mu_);
      run.retake.push_back(index);
      return false;
    }
    case ChapterRead::kGivenUp:
      // Not saved: an earlier file of the chapter stays as it was, the row stays checked.
      GiveUp(run, index, read.givenUp);
      return true;
    case ChapterRead::kRead:
      break;
  }
  if (const int error = WriteChapter(run, index, read.content); error != 0) {
    // Not saved: the row stays checked for the next run, and the run must not merge.
    SaveFailed(run, index, error);
    return true;
  }
  Saved(run, index);
  return true;
}

int BookSession::WriteChapter(Run& run, size_t index, const Text& content) {
  const ChapterJob& c = run.chapters[index];
  const BookEncoding encoding = run.options.text.encoding;
  size_t replaced = 0;
  const Text text = ToBookEncoding(ChapterFileText(c.title, content), encoding, &replaced);
  int error = 0;
  if (!WriteFileBytes(c.filePath, text, &error)) return error;
  ChapterRecord record;
  record.link = c.address;
  record.title = c.title;
  record.outcome = ChapterOutcome::kSaved;
  record.file = c.fileName;
  record.size = text.size();
  record.hash = ContentHash(text);
  record.savedAt = static_cast<int64_t>(std::time(nullptr));
  record.encoding = encoding;
  StampChapterFile(c.filePath, record);
  run.state->Record(std::move(record));
  if (replaced > 0) {
    std::lock_guard lock(mu_);
    run.replaced += replaced;
  }
  return 0;
}

void BookSession::GiveUp(Run& run, size_t index, const ChapterState& state) {
  const ChapterJob& c = run.chapters[index];
  ChapterRecord record;
  record.link = c.address;
  record.title = c.title;
  record.outcome = ChapterOutcome::kGivenUp;
  record.reason = StatusText(state);
  record.file = c.fileName;
  run.state->Record(std::move(record));
  BookRow row;
  {
    std::lock_guard lock(mu_);
    if (static_cast<size_t>(c.row) < rows_.size()) {
      rows_[static_cast<size_t>(c.row)].state = state;
      row = rows_[static_cast<size_t>(c.row)];
    }
    ++run.failed;
    run.browserChecks += state.kind == GiveUpKind::kBrowserCheck ? 1 : 0;
    run.logins += state.kind == GiveUpKind::kLogin ? 1 : 0;
    ++runDone_;
    ++bookFailed_;
    if (run.firstGivenUp < 0 || c.row < run.firstGivenUp) run.firstGivenUp = c.row;
  }
  const std::vector<int> rows{c.row};
  Tell([&](SessionObserver& o) { o.RowsChanged(rows); });
  Tell([&](SessionObserver& o) { o.ChapterFinished(c.row, row); });
  TellProgress();
}

void BookSession::SaveFailed(Run& run, size_t index, int error) {
  const Text reason = FileErrorText(error);
  GiveUp(run, index, ChapterState::GivenUp(GiveUpKind::kSaveFailed, reason));
  // A full disk, a read-only or forbidden folder: the next saves would fail the same way, so the
  // run stops here, keeping every chapter saved before.
  if (error == ENOSPC || error == EDQUOT || error == EROFS || error == EACCES || error == EPERM ||
      error == EIO || error == EFBIG) {
    Text status;
    {
      std::lock_guard lock(mu_);
      if (run.stop.exchange(true)) return;
      run.stopped = true;
      run.statusHeld = true;
      run.stopReason = DownloadTexts().saveStoppedPrefix + run.folder + DownloadTexts().reasonSeparator + reason;
      if (activity_ == SessionActivity::kDownloading) activity_ = SessionActivity::kStopping;
      paused_ = false;
      run.pause.store(false);
      status = run.stopReason;
    }
    SetStatus(status);
    Tell([](SessionObserver& o) { o.ActivityChanged(SessionActivity::kStopping, false); });
  }
}

void BookSession::Saved(Run& run, size_t index) {
  const ChapterJob& c = run.chapters[index];
  BookRow row;
  Text status;
  bool held = false;
  {
    std::lock_guard lock(mu_);
    if (static_cast<size_t>(c.row) < rows_.size()) {
      BookRow& r = rows_[static_cast<size_t>(c.row)];
      r.highlighted = false;
      r.checked = false;
      r.state = ChapterState::Saved();
      row = r;
    }
    ++run.saved;
    ++runDone_;
    ++bookSaved_;
    held = run.statusHeld;
    status = RunStatusLocked();
    if (!held) status_ = status;
  }
  const std::vector<int> rows{c.row};
  Tell([&](SessionObserver& o) { o.RowsChanged(rows); });
  Tell([&](SessionObserver& o) { o.ChapterFinished(c.row, row); });
  if (!held) Tell([&](SessionObserver& o) { o.StatusChanged(status); });
  TellProgress();
}

void BookSession::CaptureWork(std::shared_ptr<Run> run) {
  CaptureChapterRules rules;
  rules.leftMarker = run->rule.leftMarker;
  rules.rightMarker = run->rule.rightMarker;
  rules.blockPhrases = run->blockPhrases;
  rules.gapMs = run->pace.gapMs;
  rules.wantMarkup = !run->rule.PagePattern().empty();
  rules.flags = PaceFlags{&run->stop};
  rules.pageWaitLimit = run->options.pageWaitLimit;
  // One source for the whole run: it keeps the rule's gap between two page loads.
  CaptureChapterSource source(loader_, rules);
  for (size_t i = 0; i < run->chapters.size(); ++i) {
    while (run->pause.load() && !run->stop.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPaceSliceMs));
    }
    if (run->stop.load()) break;
    run->next.store(i + 1);
    const ChapterJob& c = run->chapters[i];
    // A row unchecked by hand while the loop ran is left alone.
    bool checked = false;
    {
      std::lock_guard lock(mu_);
      checked = static_cast<size_t>(c.row) < rows_.size() && rows_[static_cast<size_t>(c.row)].checked;
    }
    if (!checked) continue;
    run->underWay.store(1);
    ChangeRow(c.row, [](BookRow& r) { r.highlighted = true; });
    Tell([&](SessionObserver& o) { o.RowTaken(c.row); });
    RowProgress progress(
        [&](ChapterState s) { ChangeRow(c.row, [&](BookRow& r) { r.state = s; }); }, [] {});
    const ChapterRead read = ReadChapter(c.address, run->rule.PagePattern(), source, progress);
    if (read.outcome != ChapterRead::kRead) {
      ChangeRow(c.row, [](BookRow& r) { r.highlighted = false; });
      GiveUp(*run, i, read.outcome == ChapterRead::kGivenUp ? read.givenUp
                                                             : ChapterState::GivenUp(GiveUpKind::kAttempts));
    } else {
      if (const int error = WriteChapter(*run, i, read.content); error != 0) {
        ChangeRow(c.row, [](BookRow& r) { r.highlighted = false; });
        SaveFailed(*run, i, error);
      } else {
        Saved(*run, i);
      }
    }
    run->underWay.store(0);
  }
  FinishRun(run);
}

void BookSession::Pause() {
  Text status;
  {
    std::lock_guard lock(mu_);
    if (!run_ || paused_ || activity_ != SessionActivity::kDownloading) return;
    paused_ = true;
    run_->pause.store(true);
    run_->statusHeld = true;
    status = DownloadTexts().pausedPrefix + Decimal(run_->saved) + DownloadTexts().pausedSuffix;
  }
  SetStatus(status);
  Tell([](SessionObserver& o) { o.ActivityChanged(SessionActivity::kDownloading, true); });
}

void BookSession::Resume() {
  {
    std::lock_guard lock(mu_);
    if (!run_ || !paused_) return;
    paused_ = false;
    run_->pause.store(false);
    if (activity_ != SessionActivity::kDownloading) return;
    run_->statusHeld = false;
  }
  SetStatus(DownloadTexts().runStarted);
  Tell([](SessionObserver& o) { o.ActivityChanged(SessionActivity::kDownloading, false); });
}

void BookSession::Stop() {
  Text status;
  {
    std::lock_guard lock(mu_);
    if (!run_ || activity_ != SessionActivity::kDownloading) return;
    // Chapters waiting for their turn or their next try end at once; those fetching finish.
    run_->stop.store(true);
    run_->pause.store(false);
    run_->stopped = true;
    run_->statusHeld = true;
    paused_ = false;
    activity_ = SessionActivity::kStopping;
    const int underWay = run_->rule.pageCapture ? 1 : run_->underWay.load();
    status = DownloadTexts().stoppingPrefix + Decimal(underWay) + DownloadTexts().stoppingSuffix;
  }
  SetStatus(status);
  Tell([](SessionObserver& o) { o.ActivityChanged(SessionActivity::kStopping, false); });
}

RunResult BookSession::LastRun() const {
  std::lock_guard lock(mu_);
  return lastRun_;
}

RunResult BookSession::WaitForRun() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return run_ == nullptr && finishing_ == 0; });
  return lastRun_;
}

void BookSession::FinishRun(const std::shared_ptr<Run>& run) {
  const EngineTexts& t = DownloadTexts();
  // Every outcome of the run on disk before the merge (and before a stopped run ends).
  run->state->Flush();
  // The run's book on the shelf: its figures as the rows hold them now.
  if (!run->options.shelf.empty()) {
    ShelfBook book;
    book.title = run->title;
    book.author = run->author;
    book.rule = run->rule.name;
    book.address = run->address;
    book.folder = run->folder;
    {
      std::lock_guard lock(mu_);
      book.total = static_cast<int>(rows_.size());
      for (const BookRow& r : rows_) book.saved += r.state.IsSaved() ? 1 : 0;
    }
    // A book with a chapter on disk is a downloaded book.
    const bool downloaded = book.saved > 0;
    NoteBookOnShelf(run->options.shelf, std::move(book), downloaded, false);
  }

  RunResult result;
  result.started = true;
  std::vector<SessionNotice> notices;
  auto notice = [&](const Text& text, NoticeStyle style) {
    notices.push_back(SessionNotice{t.noticeTitle, text, 0, style});
  };
  Text status;
  {
    std::lock_guard lock(mu_);
    result.stopped = run->stopped || run->stop.load();
    result.saved = run->saved;
    result.failed = run->failed;
    result.browserChecks = run->browserChecks;
    result.logins = run->logins;
    result.firstFailedRow = run->firstGivenUp;
    result.replacedCharacters = run->replaced;
  }
  if (!run->stopReason.empty()) {
    // Stopped because nothing more could be saved: the status line and a notice say why.
    result.stopReason = run->stopReason;
    status = run->stopReason + t.listNoteSeparator + t.stoppedPrefix + Decimal(result.saved) +
             t.stoppedMiddle + Decimal(result.failed) + t.stoppedSuffix;
    notice(status, NoticeStyle::kError);
  } else if (result.stopped) {
    status = t.stoppedPrefix + Decimal(result.saved) + t.stoppedMiddle + Decimal(result.failed) +
             t.stoppedSuffix;
  } else {
    const Text failedText = t.failedPrefix + Decimal(result.failed) + t.failedSuffix;
    if (!run->options.autoMerge) {
      status = failedText;
      // Failures are named: the chapters are not all downloaded.
      notice(result.failed > 0 ? failedText : t.chaptersDone,
             result.failed > 0 ? NoticeStyle::kError : NoticeStyle::kInfo);
    } else if (result.failed > 0) {
      result.autoMergeTakenBack = true;
      status = failedText;
    } else if (!run->options.formats.Any()) {
      // Nothing merged: the button stays at hand for a merge once a format is chosen.
      result.autoMergeTakenBack = true;
      status = t.noFormatChosen;
      notice(t.noFormatChosen, NoticeStyle::kInfo);
    } else {
      SetStatus(t.merging);
      SetActivity(SessionActivity::kMerging);
      const MergeResult merged = MergeBook(run->title, run->author, run->address, run->options.formats);
      result.merge = merged;
      if (merged.ok) {
        result.merged = true;
        status = t.bookDone;
        notice(t.bookDone, NoticeStyle::kInfo);
        notices.back().bookFile = merged.bookFile;
      } else {
        result.autoMergeTakenBack = true;
        status = t.mergeFailedLabel;
        notice(merged.problem.empty() ? t.mergeFailedLabel : t.mergeFailedLabel + "\r\n" + merged.problem,
               NoticeStyle::kError);
      }
    }
  }
  // Characters the GBK chapter files (or book) could not hold are named, never dropped silently.
  const size_t replaced = result.replacedCharacters + (result.merge ? result.merge->replacedCharacters : 0);
  if (replaced > 0) status += t.listNoteSeparator + Utf8ToGbk(ReplacedCharactersNotice(replaced));
  if (result.merge) {
    for (const Text& problem : result.merge->replacementProblems) notice(problem, NoticeStyle::kError);
  }
  run->state->Flush();
  if (run->number != 0) Runs().Remove(run->number);
  {
    std::lock_guard lock(mu_);
    lastStateWrites_ = {run->state->WriteCount(), run->state->WriteTime()};
    status_ = status;
    run_.reset();
    runTotal_ = 0;
    runDone_ = 0;
    activity_ = SessionActivity::kIdle;
    paused_ = false;
    lastRun_ = result;
    // Until the last word below is said, the session is still this thread's to use.
    ++finishing_;
  }
  // The run is over before anything is said about it: its controls settle first.
  Tell([&](SessionObserver& o) { o.StatusChanged(status); });
  TellProgress();
  Tell([](SessionObserver& o) { o.ActivityChanged(SessionActivity::kIdle, false); });
  Tell([&](SessionObserver& o) { o.RunFinished(result); });
  for (const SessionNotice& n : notices) Tell([&](SessionObserver& o) { o.Notice(n); });
  // Told under the lock: a waiter may destroy the session as soon as it has the lock, and this
  // pool thread must be done with the session by then.
  std::lock_guard lock(mu_);
  --finishing_;
  idle_.notify_all();
}

void BookSession::Shutdown() {
  {
    std::lock_guard lock(mu_);
    shutDown_ = true;
    if (activity_ == SessionActivity::kFetchingList) {
      listStop_.store(true);
      listCancelled_.store(true);
    }
    if (run_) {
      run_->stop.store(true);
      run_->pause.store(false);
      run_->stopped = true;
    }
  }
  Collect(listThread_);
  {
    // The chapters under way finish; those not taken on are dropped.
    std::unique_lock lock(mu_);
    idle_.wait(lock, [this] { return run_ == nullptr && finishing_ == 0; });
  }
  Collect(captureThread_);
  Collect(mergeThread_);
}

}  // namespace qv
