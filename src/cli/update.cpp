// quorvane-cli update: the shelf's books (or those named) brought up to date by one shelf
// update, several books at once; each book's line, with its folder, as soon as it ends, the
// failures at the end, and the worst of the books' exit statuses.
#include <map>
#include <mutex>

#include "cli/book_printer.h"
#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/terminal.h"
#include "text/replacements.h"
#include "download/download_state.h"
#include "download/shelf_runs.h"
#include "library/shelf.h"
#include "text/address.h"

namespace fs = std::filesystem;

namespace qv::cli {
namespace {

// The shelf's books that `names` name, by title, folder or the folder's own name; every book
// when none is named. False, with the name printed, when a name names no book.
bool SelectBooks(const std::vector<ShelfBook>& books, const std::vector<std::string>& names,
                 std::vector<ShelfBook>& out) {
  if (names.empty()) {
    out = books;
    return true;
  }
  std::vector<bool> taken(books.size(), false);
  for (const std::string& name : names) {
    const Text wanted = G(name);
    const Text folder = AbsoluteFolder(wanted);
    bool found = false;
    for (size_t i = 0; i < books.size(); ++i) {
      const ShelfBook& b = books[i];
      const size_t slash = b.folder.find_last_of('/');
      const Text base = slash == Text::npos ? b.folder : b.folder.substr(slash + 1);
      if (b.title == wanted || b.folder == folder || base == wanted) {
        found = true;
        if (!taken[i]) out.push_back(b);
        taken[i] = true;
      }
    }
    if (!found) {
      Err("no book \"" + name + "\" on the bookshelf");
      return false;
    }
  }
  return true;
}

// What the update of the books shows: each book's line as it ends, and by the progress mode
// the live line over every running book, or a line per finished chapter (with its book) and
// per change of a site's pacing. Events come from the engine's threads.
class UpdatePrinter {
 public:
  UpdatePrinter(const std::vector<ShelfBook>& books, ProgressMode mode)
      : mode_(mode), books_(books.size()) {
    for (size_t i = 0; i < books.size(); ++i) {
      books_[i].name = U(books[i].title) + "(" + U(books[i].author) + ")";
      books_[i].address = books[i].address;
    }
  }

  ShelfUpdateEvents Events() {
    ShelfUpdateEvents e;
    e.progress = [this](size_t i, const BookProgress& p) { Progress(i, p); };
    e.chapterFinished = [this](size_t i, int row, const BookRow& r) { ChapterFinished(i, row, r); };
    e.finished = [this](size_t i, const ShelfResult& r) { Finished(i, r); };
    return e;
  }

  void EndLiveLine() {
    std::lock_guard lock(mu_);
    live_.End(done_ - failed_, total_, failed_);
  }

  // The failures of every book, in the books' order; the worst exit status of the books.
  int End() {
    std::lock_guard lock(mu_);
    std::vector<std::string> failures;
    for (const Book& b : books_)
      failures.insert(failures.end(), b.failures.begin(), b.failures.end());
    if (!failures.empty()) {
      Note("failed:", Tone::kFailed);
      for (const std::string& f : failures) Note("  " + f, Tone::kFailed);
    }
    return code_;
  }

 private:
  struct Book {
    std::string name;
    Text address;
    int finished = 0;  // chapters of its run finished
    int runTotal = 0;  // chapters its run took on
    int paced = 0;     // the site's slowing last shown
    std::vector<std::string> failures;
  };

  void ChapterFinished(size_t i, int row, const BookRow& r) {
    std::lock_guard lock(mu_);
    Book& b = books_[i];
    const int n = ++b.finished;
    ++done_;
    if (r.state.IsGivenUp()) ++failed_;
    if (mode_ != ProgressMode::kPerChapter) return;
    // Printed under the lock: each book's counter rises line by line.
    const std::string of = b.runTotal > 0 ? "/" + std::to_string(b.runTotal) : "";
    Note("[" + std::to_string(n) + of + "] " + b.name + " " +
             ChapterText(row, r),
         ChapterTone(r));
  }

  void Progress(size_t i, const BookProgress& p) {
    if (mode_ == ProgressMode::kQuiet || p.runTotal == 0) return;
    std::unique_lock lock(mu_);
    Book& b = books_[i];
    total_ += p.runTotal > b.runTotal ? p.runTotal - b.runTotal : 0;
    b.runTotal = std::max(b.runTotal, p.runTotal);
    if (mode_ == ProgressMode::kPerChapter) {
      if (p.pacedConnections == b.paced) return;
      b.paced = p.pacedConnections;
      const std::string line = b.name + ": " + PacingLine(p.pacedConnections);
      lock.unlock();
      Note(line, Tone::kWarning);
      return;
    }
    b.paced = p.pacedConnections;
    int paced = 0;  // the most slowed site's connections
    for (const Book& other : books_) {
      if (other.paced > 0 && (paced == 0 || other.paced < paced)) paced = other.paced;
    }
    const int done = done_, total = total_, failed = failed_;
    lock.unlock();
    live_.Show(done, total, done - failed, total, failed, paced);
  }

  void Finished(size_t i, const ShelfResult& r) {
    std::unique_lock lock(mu_);
    Book& b = books_[i];
    b.paced = 0;
    const std::string& name = b.name;
    const std::string figures =
        std::to_string(r.saved) + " of " + std::to_string(r.total) + " chapters saved";
    std::string line;
    int code = kExitOk;
    Tone tone = Tone::kFailed;
    switch (r.outcome) {
      case ShelfOutcome::kUpToDate:
        line = "up to date, " + figures;
        tone = Tone::kPlain;
        break;
      case ShelfOutcome::kSaved:
        line = std::to_string(r.downloaded) + " new or missing chapters saved, " + figures +
               ", book merged" + ReplacedNote(r.replacedCharacters);
        tone = Tone::kSaved;
        break;
      case ShelfOutcome::kSomeFailed:
        line = std::to_string(r.downloaded) + " chapters saved, " + std::to_string(r.failed) +
               " not, " + figures + ", not merged" + (r.reason.empty() ? "" : ": " + U(r.reason));
        for (const UnsavedChapter& c : r.unsaved) {
          b.failures.push_back(name + " " + std::to_string(c.row + 1) + " " + U(c.title) + ": " +
                               (c.state.IsGivenUp() ? U(StatusText(c.state)) : "not downloaded"));
        }
        code = kExitSomeFailed;
        break;
      case ShelfOutcome::kStopped:
        // Only Ctrl-C stops an update.
        line = "interrupted, " + std::to_string(r.downloaded) + " chapters saved before the stop";
        code = kExitInterrupted;
        tone = Tone::kWarning;
        break;
      case ShelfOutcome::kNoRule:
        line = "no rule for the site " + U(HostOfAddress(b.address));
        code = kExitUsage;
        break;
      case ShelfOutcome::kNeedsBrowser:
        line = "the rule \"" + U(r.rule) +
               "\" needs the embedded browser (页面抓取); update it in the window program quorvane";
        code = kExitUsage;
        break;
      case ShelfOutcome::kListFailed:
      case ShelfOutcome::kChecked:
        line = "the chapter list could not be fetched: " + U(r.reason);
        code = kExitUsage;
        break;
    }
    code_ = std::max(code_, code);
    line = name + ": " + line + " (in " + U(r.folder) + ")";
    lock.unlock();
    Out(line, tone);
  }

  const ProgressMode mode_;
  std::mutex mu_;  // guards everything below
  std::vector<Book> books_;
  int done_ = 0;    // chapters of every run finished
  int total_ = 0;   // chapters every run took on
  int failed_ = 0;  // of those, given up
  int code_ = kExitOk;
  LiveLine live_;
};

}  // namespace

int CmdUpdate(const RuleFile& rules, const std::vector<std::string>& names, const RunOptions& o) {
  const fs::path shelfPath = ShelfPathBeside(rules.path);
  bool readable = true;
  const std::vector<ShelfBook> shelf = Shelf(shelfPath).Books(&readable);
  if (!readable) {
    Err("the bookshelf " + shelfPath.string() + " is unreadable; left unchanged");
    return kExitUsage;
  }
  std::vector<ShelfBook> books;
  if (!SelectBooks(shelf, names, books)) return kExitUsage;
  if (books.empty()) {
    Out("the bookshelf " + shelfPath.string() + " has no books");
    return kExitOk;
  }

  ProcessObjects objects;
  UpdatePrinter printer(books, ModeFor(o.quiet));
  ShelfUpdateOptions options;
  options.books = o.books;
  options.rules = [&rules](const Text& address) { return FindRuleFor(rules.store, address); };
  options.shelf = shelfPath;
  options.formats = BookFormats{o.txt, o.epub};
  options.text = o.text;
  options.sharedReplacements = SharedReplacementsBeside(rules.path);
  ShelfUpdate update(books, std::move(options), printer.Events());
  // Made before any thread of the update: they all leave Ctrl-C to the watch.
  InterruptWatch interrupt([&update] { update.Stop(); });
  DownloadPool().Start(std::min(o.jobs, 5), o.jobs);
  interrupt.Unless([&update] { update.Start(); });
  update.Wait();
  printer.EndLiveLine();
  const int code = printer.End();
  return interrupt.Interrupted() ? kExitInterrupted : code;
}

}  // namespace qv::cli
