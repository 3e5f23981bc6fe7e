// The book session's rows, book, options, table tools and events; the list fetch, the run and
// the merge are in session_list.cpp, session_run.cpp and session_merge.cpp.
#include "download/book_session.h"

#include <algorithm>
#include <set>

#include "download/engine_texts.h"
#include "download/session_internal.h"
#include "library/book_files.h"
#include "web/url.h"

namespace qv {
namespace {

// Every live session, so that closing the program can stop them all.
std::mutex& SessionsMu() {
  static std::mutex mu;
  return mu;
}
std::set<BookSession*>& Sessions() {
  static std::set<BookSession*> sessions;
  return sessions;
}

}  // namespace

// Each session registers itself on construction so that ShutDownAllSessions can reach it without
// the caller keeping a list.
BookSession::BookSession(PageLoader* loader) : loader_(loader) {
  std::lock_guard lock(SessionsMu());
  Sessions().insert(this);
}

// Shutdown runs before the session leaves the registry, so its threads and chapters under way end
// while it is still listed.
BookSession::~BookSession() {
  Shutdown();
  std::lock_guard lock(SessionsMu());
  Sessions().erase(this);
}

// A thread cannot join itself: std::thread::join on the calling thread throws, so a session step
// that started from its own thread's last event detaches it instead. A thread that is not
// joinable, because it never ran or was already collected, is left alone.
void BookSession::Collect(std::thread& thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

// The pointers are copied under the registry lock and Shutdown is called after the lock is
// released. Shutdown waits for chapters under way, and holding the lock through that wait would
// block every session being constructed or destroyed meanwhile.
void ShutDownAllSessions() {
  std::vector<BookSession*> all;
  {
    std::lock_guard lock(SessionsMu());
    all.assign(Sessions().begin(), Sessions().end());
  }
  for (BookSession* s : all) s->Shutdown();
}

// Observers have their own mutex, apart from mu_, so that Tell can walk them while mu_ is free and
// an observer may read the session back from inside a callback.
void BookSession::AddObserver(SessionObserver* observer) {
  std::lock_guard lock(observersMu_);
  observers_.push_back(observer);
}

// std::erase drops every entry equal to the pointer, so an observer added twice goes with one
// call.
void BookSession::RemoveObserver(SessionObserver* observer) {
  std::lock_guard lock(observersMu_);
  std::erase(observers_, observer);
}

// The status is stored before observers hear of it, so one that calls StatusLine from its callback
// already sees the new text.
void BookSession::SetStatus(const Text& text) {
  {
    std::lock_guard lock(mu_);
    status_ = text;
  }
  Tell([&](SessionObserver& o) { o.StatusChanged(text); });
}

void BookSession::TellProgress() {
  Tell([](SessionObserver& o) { o.ProgressChanged(); });
}

void BookSession::TellNotice(const Text& text, NoticeStyle style, int timeoutMs, Text bookFile) {
  const SessionNotice notice{DownloadTexts().noticeTitle, text, timeoutMs, style, std::move(bookFile)};
  Tell([&](SessionObserver& o) { o.Notice(notice); });
}

// Going idle always clears the pause. The paused flag is read under the same lock as the activity
// is set, so the event carries a matching pair. Example: paused during kDownloading, then kIdle
// arrives, and observers get (kIdle, false).
void BookSession::SetActivity(SessionActivity activity) {
  bool paused = false;
  {
    std::lock_guard lock(mu_);
    activity_ = activity;
    if (activity == SessionActivity::kIdle) paused_ = false;
    paused = paused_;
  }
  Tell([&](SessionObserver& o) { o.ActivityChanged(activity, paused); });
}

void BookSession::SetRule(std::optional<Rule> rule) {
  std::lock_guard lock(mu_);
  rule_ = std::move(rule);
}

std::optional<Rule> BookSession::CurrentRule() const {
  std::lock_guard lock(mu_);
  return rule_;
}

void BookSession::SetAddress(Text address) {
  // One book, one address: typed without a scheme, with capitals in the host, a default port or
  // a fragment, it is the same address. One that is no list address stays as typed: the
  // fetch refuses it in those words.
  Text normal = ListAddressValid(address) ? NormalAddress(address) : address;
  std::lock_guard lock(mu_);
  address_ = std::move(normal);
}

Text BookSession::Address() const {
  std::lock_guard lock(mu_);
  return address_;
}

void BookSession::SetOptions(SessionOptions options) {
  std::lock_guard lock(mu_);
  options_ = std::move(options);
}

SessionOptions BookSession::Options() const {
  std::lock_guard lock(mu_);
  return options_;
}

int BookSession::RowCount() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(rows_.size());
}

// An index outside the table, negative or at least RowCount, gives a default BookRow rather than
// failing.
BookRow BookSession::Row(int row) const {
  std::lock_guard lock(mu_);
  if (row < 0 || static_cast<size_t>(row) >= rows_.size()) return {};
  return rows_[static_cast<size_t>(row)];
}

std::vector<BookRow> BookSession::Rows() const {
  std::lock_guard lock(mu_);
  return rows_;
}

// While a run exists, the call is ignored and nothing is told. Otherwise the saved and failed
// counts are recounted from the new rows, and observers get RowsReset followed by ProgressChanged.
void BookSession::SetRows(std::vector<BookRow> rows) {
  {
    std::lock_guard lock(mu_);
    if (run_) return;  // a run addresses its rows by index
    rows_ = std::move(rows);
    const BookProgress counted = CountRows(rows_);
    bookSaved_ = counted.saved;
    bookFailed_ = counted.failed;
  }
  Tell([](SessionObserver& o) { o.RowsReset(); });
  TellProgress();
}

void BookSession::SetChecked(int row, bool on) {
  ChangeRow(row, [on](BookRow& r) { r.checked = on; });
}

// The requested indices become a mask the size of the table, and indices outside it are skipped.
// Only rows whose flag flips are reported. Example: with five rows where rows 1 and 2 are lit, {1,
// 3, 9} lights rows 1 and 3, ignores 9, and reports {2, 3}.
void BookSession::SetHighlighted(const std::vector<int>& rows) {
  std::vector<int> changed;
  {
    std::lock_guard lock(mu_);
    std::vector<bool> lit(rows_.size(), false);
    for (int r : rows) {
      if (r >= 0 && static_cast<size_t>(r) < rows_.size()) lit[static_cast<size_t>(r)] = true;
    }
    for (size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i].highlighted != lit[i]) {
        rows_[i].highlighted = lit[i];
        changed.push_back(static_cast<int>(i));
      }
    }
  }
  if (!changed.empty()) Tell([&](SessionObserver& o) { o.RowsChanged(changed); });
}

BookProgress BookSession::Progress() const {
  std::lock_guard lock(mu_);
  return ProgressLocked();
}

Text BookSession::StatusLine() const {
  std::lock_guard lock(mu_);
  return status_;
}

SessionActivity BookSession::Activity() const {
  std::lock_guard lock(mu_);
  return activity_;
}

// Unlike Busy, this also waits for the run pointer to clear and for finishing_ to reach zero, so
// the final events of a fetch, run or merge have all been told.
bool BookSession::Quiet() const {
  std::lock_guard lock(mu_);
  return activity_ == SessionActivity::kIdle && run_ == nullptr && finishing_ == 0;
}

bool BookSession::Paused() const {
  std::lock_guard lock(mu_);
  return paused_;
}

Text BookSession::Title() const {
  std::lock_guard lock(mu_);
  return title_;
}

Text BookSession::Author() const {
  std::lock_guard lock(mu_);
  return author_;
}

Text BookSession::BaseAddress() const {
  std::lock_guard lock(mu_);
  return baseAddress_;
}

void BookSession::SetBook(Text title, Text author, Text baseAddress) {
  {
    std::lock_guard lock(mu_);
    title_ = std::move(title);
    author_ = std::move(author);
    baseAddress_ = std::move(baseAddress);
  }
  Tell([](SessionObserver& o) { o.BookChanged(); });
}

ListResult BookSession::LastList() const {
  std::lock_guard lock(mu_);
  return lastList_;
}

BookSession::StateWrites BookSession::LastRunStateWrites() const {
  std::lock_guard lock(mu_);
  return lastStateWrites_;
}

Text BookSession::BookFolder() const {
  std::lock_guard lock(mu_);
  return BookFolderIn(options_.saveFolder, title_);
}

Text BookSession::BookFile() const {
  std::lock_guard lock(mu_);
  return InFolder(options_.saveFolder, BookFilePathFor(title_, author_));
}

Text BookSession::EpubFile() const {
  std::lock_guard lock(mu_);
  return InFolder(options_.saveFolder, EpubFilePathFor(title_, author_));
}

// The run pointer is copied under the lock and the snapshot is taken after it is released. The
// shared_ptr keeps the Run alive even if the run ends in between.
std::optional<BookState> BookSession::StateOf(const Text& folder) const {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(mu_);
    run = run_;
  }
  if (run && run->state && run->state->Folder() == folder) return run->state->Snapshot();
  return ReadBookState(folder);
}

// The caller holds mu_. The book state and the row addresses are captured now, so the returned
// function reads neither rows_ nor the run afterwards and may be called after the lock is
// released. Its indices refer to the rows as they were at this call.
std::function<BookSession::RowFile(int)> BookSession::RowFilesLocked(const Text& title) const {
  const Text folder = BookFolderIn(options_.saveFolder, title);
  std::optional<BookState> state;
  if (run_ && run_->state && run_->state->Folder() == folder) {
    state = run_->state->Snapshot();
  } else {
    state = ReadBookState(folder);
  }
  auto shared = std::make_shared<const std::optional<BookState>>(std::move(state));
  std::vector<Text> addresses;
  addresses.reserve(rows_.size());
  for (const BookRow& r : rows_) addresses.push_back(r.address);
  return [folder, shared, addresses = std::move(addresses)](int row) -> RowFile {
    if (row < 0 || static_cast<size_t>(row) >= addresses.size()) return {};
    const BookState* state = shared->has_value() ? &**shared : nullptr;
    const Text& link = addresses[static_cast<size_t>(row)];
    const Text name = RowFileName(state, link, row);
    // A row the state gives no file name gets an empty path, which ChapterFile returns as is.
    if (name.empty()) return {};
    RowFile file{InFolder(folder, name)};
    // A file its record names is in the encoding it was saved in; one without is GBK.
    if (const ChapterRecord* r = state != nullptr ? state->Find(link) : nullptr;
        r != nullptr && r->file == name) {
      file.encoding = r->encoding;
    }
    return file;
  };
}

Text BookSession::ChapterFile(int row) const {
  std::lock_guard lock(mu_);
  return RowFilesLocked(title_)(row).path;
}

// The connection count is reported only while a run with chapters has a site to pace, and only
// when that site is held below the run's own pace. In every other case pacedConnections keeps its
// default.
BookProgress BookSession::ProgressLocked() const {
  BookProgress progress{bookSaved_, bookFailed_, static_cast<int>(rows_.size()), runDone_,
                        runTotal_};
  if (run_ && progress.runTotal > 0 && !run_->paceAddress.empty()) {
    const PaceView view = SitePacing::Shared().View(run_->paceAddress);
    if (view.Slowed(run_->pace)) progress.pacedConnections = view.allowed;
  }
  return progress;
}

bool BookSession::RowsEditable() const {
  std::lock_guard lock(mu_);
  return activity_ == SessionActivity::kIdle;
}

// Any tool other than a reordering one runs even during a fetch or run, because it leaves row
// positions unchanged. The function pointer is used when given, and otherwise the callable is
// used. Saved and failed counts are recounted only after a change that reorders, and only then is
// progress told. Every change sends RowsReset.
ToolOutcome BookSession::EditRows(bool reorders, ToolOutcome (*tool)(std::vector<BookRow>&),
                                  const std::function<ToolOutcome(std::vector<BookRow>&)>& f) {
  ToolOutcome out;
  {
    std::lock_guard lock(mu_);
    // A fetch fills the rows and a run addresses them by index: neither may see them move.
    if (reorders && activity_ != SessionActivity::kIdle) return out;
    out = tool != nullptr ? tool(rows_) : f(rows_);
    if (out.changed && reorders) {
      const BookProgress counted = CountRows(rows_);
      bookSaved_ = counted.saved;
      bookFailed_ = counted.failed;
    }
  }
  if (out.changed) {
    Tell([](SessionObserver& o) { o.RowsReset(); });
    if (reorders) TellProgress();
  }
  return out;
}

ToolOutcome BookSession::CheckAll() { return EditRows(false, &CheckAllRows); }
ToolOutcome BookSession::InvertAll() { return EditRows(false, &InvertAllRows); }

ToolOutcome BookSession::HighlightAtInterval(const Text& firstBox, const Text& intervalBox,
                                             const Text& lastBox) {
  return EditRows(false, nullptr, [&](std::vector<BookRow>& rows) {
    return qv::HighlightAtInterval(rows, firstBox, intervalBox, lastBox);
  });
}

// Only deletion counts as reordering, so every other action on highlighted rows may run while the
// session is busy.
ToolOutcome BookSession::ActOnHighlighted(HighlightedRowsAction action) {
  return EditRows(action == HighlightedRowsAction::kDelete, nullptr,
                  [&](std::vector<BookRow>& rows) { return ActOnHighlightedRows(rows, action); });
}

// Moving always reorders, so it is refused with an unchanged outcome unless the session is idle.
ToolOutcome BookSession::MoveHighlighted(MoveDirection direction, const Text& entered) {
  return EditRows(true, nullptr, [&](std::vector<BookRow>& rows) {
    return MoveHighlightedRows(rows, direction, entered);
  });
}

}  // namespace qv
