// quorvane-cli download: a book's chapters, the rows asked for, downloaded by its session and
// merged; a summary on stdout, the failures with their reasons on stderr, and an exit status
// from the run's result.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "cli/book_printer.h"
#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/terminal.h"
#include "text/replacements.h"
#include "download/download_state.h"
#include "library/shelf.h"

namespace qv::cli {
namespace {

// What to do about chapters a site's browser check or login kept back.
void SayBrowserNeeds(const RunResult& run) {
  if (run.browserChecks > 0) {
    Err(std::to_string(run.browserChecks) +
        " chapters met a browser check: 需要浏览器验证：用 quorvane 打开此网站一次，或用 --cookies");
  }
  if (run.logins > 0) {
    Err(std::to_string(run.logins) +
        " chapters need a login (需要登录网站): log in with quorvane's 登录网站, or pass the "
        "browser's cookies with --cookies");
  }
}

}  // namespace

int CmdDownload(const RuleFile& rules, const std::string& url, const RunOptions& o) {
  const Text address = G(url);
  const std::optional<Rule> rule = UsableRule(rules, address);
  if (!rule) return kExitUsage;

  ProcessObjects objects;
  BookPrinter printer(ModeFor(o.quiet), o.verbose);
  BookSession session;
  printer.Follow(session);
  session.SetRule(*rule);
  session.SetAddress(address);
  SessionOptions options;
  options.saveFolder = G(o.dir);
  options.shelf = ShelfPathBeside(rules.path);
  options.formats = BookFormats{o.txt, o.epub};
  options.autoMerge = o.merge;
  options.text = o.text;
  options.sharedReplacements = SharedReplacementsBeside(rules.path);
  session.SetOptions(options);
  // Made before any thread of the run: they all leave Ctrl-C to the watch.
  InterruptWatch interrupt([&session] {
    session.CancelFetch();
    session.Stop();
  });

  const ListResult list = FetchBookList(session, &interrupt);
  if (interrupt.Interrupted()) return kExitInterrupted;
  if (!list.ok) return kExitUsage;

  std::vector<BookRow> rows = session.Rows();
  const int count = static_cast<int>(rows.size());
  const int from = o.from > 0 ? o.from : 1;
  const int to = o.to > 0 ? o.to : count;
  if ((o.from > 0 || o.to > 0) && (from > count || to > count || from > to)) {
    Err("rows " + std::to_string(from) + ".." + std::to_string(to) +
        " are not in the chapter list (" + std::to_string(count) + " chapters)");
    return kExitUsage;
  }
  // The rows asked for that the book state does not know as saved: the fetch left them checked.
  int toFetch = 0;
  for (int r = 0; r < count; ++r) {
    const bool wanted = r + 1 >= from && r + 1 <= to && rows[static_cast<size_t>(r)].checked;
    if (wanted != rows[static_cast<size_t>(r)].checked) session.SetChecked(r, wanted);
    toFetch += wanted ? 1 : 0;
  }
  const int total = count > 0 ? to - from + 1 : 0;
  const int savedBefore = total - toFetch;
  printer.StartRun(total, savedBefore, toFetch);
  if (!o.dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(o.dir), ec);
  }
  // The pool at the chosen size; the run finds it running.
  DownloadPool().Start(std::min(o.jobs, 5), o.jobs);

  const auto started = std::chrono::steady_clock::now();
  std::optional<RunResult> run;
  std::optional<MergeResult> merged;
  if (toFetch > 0) {
    bool began = false;
    interrupt.Unless([&] { began = session.Download(); });
    if (began) {
      run = session.WaitForRun();
    } else if (!interrupt.Interrupted()) {
      // Refused before any request: the book folder cannot be written.
      const RunResult refused = session.LastRun();
      Err("nothing downloaded: " +
          (refused.notStarted.empty() ? U(session.StatusLine()) : U(refused.notStarted)));
      return kExitUsage;
    }
  } else if (o.merge && !interrupt.Interrupted()) {
    // Every chapter asked for was saved before: the book is merged from them.
    merged = session.Merge();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const bool stopped = interrupt.Interrupted() || (run && run->stopped);

  // Every requested row that is not saved, with its state as the reason.
  rows = session.Rows();
  int saved = 0, givenUp = 0;
  std::vector<std::string> failures;
  for (int r = from - 1; r < to && r < count; ++r) {
    const BookRow& row = rows[static_cast<size_t>(r)];
    if (row.state.IsSaved()) {
      ++saved;
    } else {
      givenUp += row.state.IsGivenUp() ? 1 : 0;
      if (!stopped || row.state.IsGivenUp()) {
        failures.push_back(std::to_string(r + 1) + " " + U(row.title) + ": " +
                           (row.state.IsGivenUp() ? U(StatusText(row.state)) : "not downloaded"));
      }
    }
  }
  printer.EndRun(saved, total, givenUp);
  char rate[64];
  std::snprintf(rate, sizeof rate, "%.1f", seconds > 0 ? (saved - savedBefore) / seconds : 0.0);
  Out(U(list.title) + "(" + U(list.author) + "): " + std::to_string(saved) + " of " +
          std::to_string(total) + " chapters saved (" + std::to_string(savedBefore) +
          " before this run), " + std::to_string(total - saved) + " not, in " +
          std::to_string(static_cast<int>(seconds)) + " s (" + rate + " chapters/s)" +
          ReplacedNote((run ? run->replacedCharacters +
                                  (run->merge ? run->merge->replacedCharacters : 0)
                            : 0) +
                       (merged ? merged->replacedCharacters : 0)),
      saved == total ? Tone::kSaved : Tone::kWarning);
  if (!failures.empty()) {
    Note("failed:", Tone::kFailed);
    for (const std::string& f : failures) Note("  " + f, Tone::kFailed);
  }
  if (run) SayBrowserNeeds(*run);
  if (run && !run->stopReason.empty()) {
    // A save failed (a full disk): the run stopped, the saves before it are kept.
    Err("the run stopped: " + U(run->stopReason));
    return kExitSomeFailed;
  }
  if (stopped) {
    Note("interrupted: the chapters under way finished, the queued ones were dropped",
         Tone::kWarning);
    return kExitInterrupted;
  }
  if (!failures.empty()) return kExitSomeFailed;
  if (o.merge) {
    const MergeResult* m = run ? (run->merge ? &*run->merge : nullptr) : merged ? &*merged : nullptr;
    if (!(run ? run->merged : merged && merged->ok)) {
      const std::string problem = m != nullptr && !m->problem.empty() ? ": " + U(m->problem) : "";
      Err("merge failed: " + U(session.StatusLine()) + problem);
      return kExitSomeFailed;
    }
    std::string books = o.txt ? U(session.BookFile()) : "";
    if (o.epub) books += (books.empty() ? "" : ", ") + U(session.EpubFile());
    Out("book: " + books, Tone::kSaved);
  }
  return kExitOk;
}

}  // namespace qv::cli
