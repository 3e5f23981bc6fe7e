/*
 * Runs shelf checks and updates on worker threads. A ShelfUpdate holds one Book per input book,
 * and each result starts as kStopped. Start looks up the rules and starts the workers. Each worker
 * claims the next book under mu_ and runs UpdateBook, which builds a Running session, registers it
 * so Stop can end it, fetches the list, and then records the check figures or downloads the
 * checked rows. Stop and Register share stopped_ under mu_, so a session is either registered
 * before the stop and ended by Stop, or refused. Wait joins the workers and copies the results in
 * input order.
 */
#include "download/shelf_runs.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "download/engine_texts.h"
#include "library/book_state.h"
#include "text/encoding.h"

namespace qv {

// Cuts at the last slash: "/books/A" gives "/books", "/A" gives "/" (slash at 0), and a folder
// with no slash gives an empty Text.
Text SaveFolderOf(const Text& bookFolder) {
  const size_t slash = bookFolder.find_last_of('/');
  if (slash == Text::npos) return {};
  if (slash == 0) return "/";
  return bookFolder.substr(0, slash);
}

// The check, up-to-date and saved outcomes share the count() line; the outcomes without figures
// return reason as it stands.
Text DescribeShelfResult(const ShelfResult& r) {
  auto count = [&] {
    return Utf8ToGbk("共 ") + Decimal(r.total) + Utf8ToGbk(" 章，已下载 ") + Decimal(r.saved) +
           Utf8ToGbk(" 章，新增 ") + Decimal(r.fresh) + Utf8ToGbk(" 章");
  };
  switch (r.outcome) {
    case ShelfOutcome::kChecked:
      return count();
    case ShelfOutcome::kUpToDate:
      return Utf8ToGbk("已是最新：") + count();
    case ShelfOutcome::kSaved:
      return Utf8ToGbk("已更新 ") + Decimal(r.downloaded) + Utf8ToGbk(" 章，全书已合并：") + count();
    case ShelfOutcome::kSomeFailed:
      return Utf8ToGbk("已下载 ") + Decimal(r.downloaded) + Utf8ToGbk(" 章，失败 ") +
             Decimal(r.failed) + Utf8ToGbk(" 章，未合并") +
             (r.reason.empty() ? Text{} : Utf8ToGbk("：") + r.reason);
    case ShelfOutcome::kStopped:
      return Utf8ToGbk("已停止：已下载 ") + Decimal(r.downloaded) + Utf8ToGbk(" 章");
    case ShelfOutcome::kNoRule:
    case ShelfOutcome::kNeedsBrowser:
    case ShelfOutcome::kListFailed:
      return r.reason;
  }
  // Reached only for a value outside the listed enumerators, since every case returns.
  return r.reason;
}

// Runs a one-book checkOnly ShelfUpdate with no events. If cancel is already set, Start is never
// called and Wait returns the constructor's kStopped result at once. Any kStopped result is given
// the cancelled reason.
ShelfResult CheckShelfBook(const ShelfBook& book, const RuleLookup& rules,
                           const std::filesystem::path& shelfPath,
                           const std::atomic<bool>* cancel) {
  ShelfUpdateOptions options;
  options.books = 1;
  options.rules = rules;
  options.shelf = shelfPath;
  options.checkOnly = true;
  ShelfUpdate check({book}, std::move(options), {});
  if (cancel == nullptr || !cancel->load()) check.Start();
  ShelfResult result = check.Wait().front();
  if (result.outcome == ShelfOutcome::kStopped) result.reason = Utf8ToGbk("已取消");
  return result;
}

// --- ShelfUpdate.

// A book's session while it runs, with the observer that passes its events on. The observer is
// made first and goes last: the session's threads are joined before it goes.
struct ShelfUpdate::Running {
  class Watch : public SessionObserver {
   public:
    Watch(const ShelfUpdateEvents& events, size_t index) : events_(events), index_(index) {}
    void ProgressChanged() override {
      if (events_.progress) events_.progress(index_, session->Progress());
    }
    void ChapterFinished(int row, const BookRow& r) override {
      if (events_.chapterFinished) events_.chapterFinished(index_, row, r);
    }
    void Notice(const SessionNotice& notice) override {
      if (events_.notice) events_.notice(index_, notice);
    }
    BookSession* session = nullptr;

   private:
    const ShelfUpdateEvents& events_;
    size_t index_;
  };

  Running(const ShelfUpdateEvents& events, size_t index, PageLoader* loader)
      : watch(events, index), session(loader) {
    watch.session = &session;
    session.AddObserver(&watch);
  }

  Watch watch;
  BookSession session;
};

struct ShelfUpdate::Book {
  size_t index = 0;
  ShelfBook book;
  std::optional<Rule> rule;
  ShelfResult result;
};

ShelfUpdate::ShelfUpdate(std::vector<ShelfBook> books, ShelfUpdateOptions options,
                         ShelfUpdateEvents events)
    : options_(std::move(options)), events_(std::move(events)) {
  // Each result starts kStopped with the shelf's title and folder, so a book no worker reaches is
  // reported as stopped by Wait.
  for (size_t i = 0; i < books.size(); ++i) {
    auto b = std::make_unique<Book>();
    b->index = i;
    b->result.outcome = ShelfOutcome::kStopped;
    b->result.title = books[i].title;
    b->result.folder = books[i].folder;
    b->book = std::move(books[i]);
    books_.push_back(std::move(b));
  }
}

ShelfUpdate::~ShelfUpdate() {
  // Stop comes before Wait so that running sessions are cancelled, not waited out.
  Stop();
  Wait();
}

void ShelfUpdate::Start() {
  {
    std::lock_guard lock(mu_);
    // Start takes effect once, and never after Stop.
    if (started_ || stopped_) return;
    started_ = true;
  }
  // Rules are looked up on the calling thread before any worker exists, so workers read b->rule
  // without a lock.
  for (const std::unique_ptr<Book>& b : books_) {
    if (options_.rules) b->rule = options_.rules(b->book.address);
  }
  // options.books clamped to at least 1 and at most the book count: 3 books with books=8 give 3
  // workers, and books=0 gives 1. With zero books there are zero workers, and the inline Work
  // returns at once.
  const size_t workers =
      std::min(books_.size(), static_cast<size_t>(std::max(1, options_.books)));
  for (size_t k = 0; k < workers; ++k) {
    try {
      workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;
    }
  }
  // No thread to be had: the books one after another on this one.
  if (workers_.empty()) Work();
}

void ShelfUpdate::Stop() {
  // Setting stopped_ makes Register refuse later sessions and Work claim no further book. The
  // sessions are copied under the lock and ended after it is released, so their calls run without
  // mu_ held.
  std::vector<std::shared_ptr<Running>> running;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    running = running_;
  }
  for (const std::shared_ptr<Running>& r : running) {
    r->session.CancelFetch();
    r->session.Stop();
  }
}

std::vector<ShelfResult> ShelfUpdate::Wait() {
  // waitMu_ keeps the destructor and a caller from joining the same threads at once. After the
  // first join, joinable is false. Results are read only after every worker has ended.
  std::lock_guard wait(waitMu_);
  for (std::thread& t : workers_) {
    if (t.joinable()) t.join();
  }
  std::vector<ShelfResult> results;
  results.reserve(books_.size());
  for (const std::unique_ptr<Book>& b : books_) results.push_back(b->result);
  return results;
}

bool ShelfUpdate::Stopped() {
  std::lock_guard lock(mu_);
  return stopped_;
}

// A false return leaves the book kStopped without a fetch. The shared_ptr keeps a Running alive
// while Stop works on its copy, even if its worker has already unregistered it.
bool ShelfUpdate::Register(const std::shared_ptr<Running>& running) {
  std::lock_guard lock(mu_);
  if (stopped_) return false;
  running_.push_back(running);
  return true;
}

void ShelfUpdate::Unregister(const std::shared_ptr<Running>& running) {
  std::lock_guard lock(mu_);
  std::erase(running_, running);
}

void ShelfUpdate::Work() {
  for (;;) {
    Book* book = nullptr;
    {
      std::lock_guard lock(mu_);
      // A stop ends the loop before the next claim, leaving the remaining books kStopped with no
      // events.
      if (stopped_ || next_ >= books_.size()) return;
      book = books_[next_++].get();
    }
    if (events_.started) events_.started(book->index, book->book);
    {
      // The session goes before the book's end is told: nothing of it comes after that.
      std::shared_ptr<Running> running;
      // Unregister and the end of this scope drop the worker's hold on the session before finished
      // is sent.
      UpdateBook(*book, running);
      if (running) Unregister(running);
    }
    if (events_.finished) events_.finished(book->index, book->result);
  }
}

void ShelfUpdate::UpdateBook(Book& b, std::shared_ptr<Running>& running) {
  const EngineTexts& t = DownloadTexts();
  ShelfResult& r = b.result;
  if (!b.rule) {
    r.outcome = ShelfOutcome::kNoRule;
    // In a check the reason is the text given here; otherwise it is the engine's noRule text.
    r.reason = options_.checkOnly ? Utf8ToGbk("没有此网站的下载规则") : t.noRule;
    return;
  }
  r.rule = b.rule->name;
  // The list is read over HTTP whatever the rule; its chapters need the browser.
  if (!options_.checkOnly && b.rule->pageCapture && options_.loader == nullptr) {
    r.outcome = ShelfOutcome::kNeedsBrowser;
    r.reason = Utf8ToGbk("此网站的规则需要页面抓取（内置浏览器）");
    return;
  }
  // The Running is built before Register, so Stop only ever ends a session whose observer is
  // already attached.
  running = std::make_shared<Running>(events_, b.index, options_.loader);
  BookSession& s = running->session;
  SessionOptions so;
  // Sessions save into the book folder's parent, so the list lands back in the same book folder.
  so.saveFolder = SaveFolderOf(b.book.folder);
  so.shelf = options_.shelf;
  so.formats = options_.formats;
  so.autoMerge = true;
  so.text = options_.text;
  so.sharedReplacements = options_.sharedReplacements;
  s.SetRule(*b.rule);
  s.SetAddress(b.book.address);
  s.SetOptions(so);
  // If the stop came first, the result stays kStopped.
  if (!Register(running)) return;  // stopped first

  // A stop that came while the step started ends it here; one after is Stop's to end.
  s.FetchList();
  if (Stopped()) s.CancelFetch();
  const ListResult list = s.WaitForList();
  // A cancelled list leaves the constructor's kStopped outcome.
  if (list.cancelled) return;
  if (!list.ok) {
    r.outcome = ShelfOutcome::kListFailed;
    r.reason = s.StatusLine();
    return;
  }
  r.title = list.title;
  r.folder = AbsoluteFolder(s.BookFolder());
  r.total = list.rows;
  r.fresh = list.summary.fresh;
  if (options_.checkOnly) {
    r.outcome = ShelfOutcome::kChecked;
    // For a check, total and saved come from the list's match against the book's state, replacing
    // the row count set above.
    r.total = list.summary.total;
    r.saved = list.summary.saved;
    return;
  }
  // Each predicate is a captureless lambda, which converts to the function pointer this takes.
  const auto count = [&s](bool (*what)(const BookRow&)) {
    int n = 0;
    for (const BookRow& row : s.Rows()) n += what(row) ? 1 : 0;
    return n;
  };
  const auto saved = [](const BookRow& row) { return row.state.IsSaved(); };
  const auto checked = [](const BookRow& row) { return row.checked; };
  // Counted before the left-out rows are unchecked and the run starts; downloaded is measured
  // against it.
  const int savedBefore = count(saved);
  // The rows the book's runs were not asked for stay out: an update brings what is new since
  // the last run and what failed, not what the user left out (--from/--to, unchecked rows).
  if (const std::optional<BookState> state = ReadBookState(s.BookFolder())) {
    const std::vector<BookRow> rows = s.Rows();
    for (size_t i = 0; i < rows.size(); ++i) {
      // Only checked rows consult the state; a row recorded as kLeftOut is unchecked, so it is not
      // downloaded.
      const ChapterRecord* record = rows[i].checked ? state->Find(rows[i].address) : nullptr;
      if (record != nullptr && record->outcome == ChapterOutcome::kLeftOut) {
        s.SetChecked(static_cast<int>(i), false);
      }
    }
  }
  // With nothing checked there is nothing to fetch; saved keeps the count from before.
  if (count(checked) == 0) {
    r.outcome = ShelfOutcome::kUpToDate;
    r.saved = savedBefore;
    return;
  }
  // If Download refuses or a stop has come, the result stays kStopped.
  if (Stopped() || !s.Download()) return;
  // A stop between the check above and the run's start is ended here, as with the list fetch.
  if (Stopped()) s.Stop();
  const RunResult run = s.WaitForRun();
  const std::vector<BookRow> rows = s.Rows();
  // Each row still checked after the run goes into unsaved and counts as failed.
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].state.IsSaved()) ++r.saved;
    if (rows[i].checked) r.unsaved.push_back({static_cast<int>(i), rows[i].title, rows[i].state});
  }
  // For example, 40 rows saved before and 45 after give 5 downloaded.
  r.downloaded = r.saved - savedBefore;
  r.failed = static_cast<int>(r.unsaved.size());
  r.replacedCharacters = run.replacedCharacters + (run.merge ? run.merge->replacedCharacters : 0);
  // A stop takes precedence over failed chapters, and failed chapters over a failed merge.
  if (run.stopped) {
    r.outcome = ShelfOutcome::kStopped;
  } else if (r.failed > 0) {
    r.outcome = ShelfOutcome::kSomeFailed;
  } else if (!run.merged) {
    // Every chapter saved, but no book: the merge failed.
    r.outcome = ShelfOutcome::kSomeFailed;
    r.reason = s.StatusLine();
  } else {
    r.outcome = ShelfOutcome::kSaved;
  }
  // New chapters are capped at the unsaved ones: total 50, saved 48 and fresh 5 become fresh 2.
  if (r.fresh > r.total - r.saved) r.fresh = r.total - r.saved;
}

}  // namespace qv
