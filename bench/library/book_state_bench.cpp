// The book state at 5,000 chapters (or the first argument's number; the second, a delay in ms
// the site takes for each chapter, 0 unless given), in one run:
//  1. the whole book downloaded over HTTP from a local book site by a book session (20 workers),
//     with the time the book-state rewrites took (on their own writer thread), beside the run's
//     time; and the chapter tasks' share (the hash and the record of each saved chapter) alone;
//  2. the chapter-list fetch of that fully saved book, matched against its state (every chapter
//     file looked at), beside the same fetch into a folder without a state, alternating; with
//     the bookshelf the program keeps and without one; medians of 15 each;
//  3. what flushing the journal to disk would cost: the book's chapters saved by 20 threads as
//     the engine saves them (file written, flushed and renamed, then recorded), with no journal,
//     with the journal as it is (one write per record), with an fdatasync after each record,
//     and with one fdatasync shared by the records appended while the last one ran; alternating,
//     medians of 3.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/timing.h"
#include "book_site.h"
#include "saved_book.h"
#include "download/book_session.h"
#include "download/download_state.h"
#include "library/book_files.h"
#include "library/book_state.h"
#include "rules/default_rules.h"
#include "rules/site_rule.h"
#include "text/encoding.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qv::Text;

using qvbench::Ms;
using qvbench::Median;
using qvbench::G;

// One fetch of the list into the session's rows, for the book inside `folder`, with the
// bookshelf file `shelf` as the program keeps one (empty: none); its time in ms.
double Fetch(qv::BookSession& session, const Text& folder, const fs::path& shelf = {}) {
  qv::SessionOptions options = session.Options();
  options.saveFolder = folder;
  options.shelf = shelf;
  session.SetOptions(options);
  const Clock::time_point start = Clock::now();
  session.FetchList();
  session.WaitForList();
  return Ms(Clock::now() - start);
}

// The journal's appends as section 3 compares them: how a record reaches the disk.
enum class Sync { kNoJournal, kWrite, kDataSyncEach, kGroupCommit };

// An append-only file whose records are appended under a lock and, for kGroupCommit, made
// durable by one fdatasync per group: a saver whose record is not yet covered either runs the
// next fdatasync (covering everything appended so far) or waits for the one running.
class SyncedJournal {
 public:
  SyncedJournal(const fs::path& path, Sync sync)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644)),
        sync_(sync) {}
  ~SyncedJournal() { ::close(fd_); }
  bool Append(const std::string& line) {
    std::unique_lock lock(mu_);
    if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
    if (sync_ == Sync::kDataSyncEach) return ::fdatasync(fd_) == 0;
    if (sync_ != Sync::kGroupCommit) return true;
    const uint64_t mine = ++appended_;
    while (synced_ < mine) {
      if (syncing_) {
        done_.wait(lock);
        continue;
      }
      syncing_ = true;
      const uint64_t upTo = appended_;
      lock.unlock();
      const bool ok = ::fdatasync(fd_) == 0;
      lock.lock();
      syncing_ = false;
      if (ok) synced_ = upTo;
      done_.notify_all();
      if (!ok) return false;
    }
    return true;
  }

 private:
  int fd_;
  Sync sync_;
  std::mutex mu_;
  std::condition_variable done_;
  uint64_t appended_ = 0;
  uint64_t synced_ = 0;
  bool syncing_ = false;
};

// The chapters' files saved into `folder` by 20 threads, each followed by its record; the ms.
double SaveChapters(const std::vector<std::string>& bodies, const fs::path& folder, Sync sync) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  SyncedJournal journal(folder / "journal", sync);
  std::atomic<size_t> next{0};
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> savers;
  for (int t = 0; t < 20; ++t) {
    savers.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < bodies.size();) {
        const Text file = qv::Utf8ToGbk((folder / (std::to_string(i + 1) + ".txt")).string());
        qv::ChapterRecord r;
        r.link = "http://127.0.0.1/book/" + std::to_string(i + 1) + ".html";
        r.title = G("第" + std::to_string(i + 1) + "章 远行");
        r.outcome = qv::ChapterOutcome::kSaved;
        r.file = std::to_string(i + 1) + ".txt";
        r.size = bodies[i].size();
        r.hash = qv::ContentHash(bodies[i]);
        if (!qv::WriteFileBytes(file, bodies[i]) || !qv::StampChapterFile(file, r)) std::abort();
        if (sync != Sync::kNoJournal && !journal.Append(qv::BookStateRecordLine(r))) std::abort();
      }
    });
  }
  for (std::thread& t : savers) t.join();
  return Ms(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
  const int chapters = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
  const int delayMs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 0;
  char pattern[] = "/tmp/qv_state_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const fs::path dir = pattern;
  fs::current_path(dir);

  // About 5 KB of text per chapter, as a serialised novel's chapters are.
  qvtest::BookSite site;
  qvbench::SetSavedBook(site, chapters);
  site.SetChapterDelay(delayMs);

  qv::CreateProcessObjects();
  qv::DownloadPool().Start(5, 20);
  qv::BookSession session;
  session.SetRule(qvbench::BookRule());
  session.SetAddress(site.IndexAddress());
  {
    qv::SessionOptions options;
    options.autoMerge = true;
    options.formats = qv::BookFormats{true, false};
    session.SetOptions(options);
  }
  fs::create_directories("saved");
  fs::create_directories("plain");
  const fs::path shelf = dir / "shelf.tsv";

  // 1. The whole book, once.
  // The downloaded book goes on the shelf, as in the program.
  Fetch(session, "saved", shelf);
  site.SetChapterDelay(delayMs);
  double runMs = 0;
  qv::BookSession::StateWrites writes;
  {
    const Clock::time_point start = Clock::now();
    session.Download();
    session.WaitForRun();
    runMs = Ms(Clock::now() - start);
    writes = session.LastRunStateWrites();
  }
  const std::optional<qv::BookState> state = qv::ReadBookState("saved/" + G("天玄记"));
  const int saved = state ? state->SavedCount() : 0;
  // The tasks' own share: the hash and the record of every chapter, alone.
  double recordMs = 0;
  {
    std::vector<std::string> files;
    for (const qv::ChapterRecord& r : state->Records()) {
      files.push_back(qv::ReadFileBytes("saved/" + G("天玄记") + "/" + r.file));
    }
    fs::create_directories("scratch");
    qv::BookStateWriter writer("scratch", qv::BookState{}, std::chrono::hours(1));
    const Clock::time_point start = Clock::now();
    for (size_t i = 0; i < files.size(); ++i) {
      qv::ChapterRecord r = state->Records()[i];
      r.hash = qv::ContentHash(files[i]);
      r.size = files[i].size();
      writer.Record(std::move(r));
    }
    recordMs = Ms(Clock::now() - start);
  }
  std::printf("run of %d chapters (%d ms each at the site): %.0f ms, %d saved; state file %zu "
              "bytes\n", chapters, delayMs, runMs, saved,
              qv::ReadFileBytes(qv::BookStatePath("saved/" + G("天玄记"))).size());
  const double writeMs = std::chrono::duration<double, std::milli>(writes.time).count();
  std::printf("  state rewrites: %d, %.1f ms in all = %.2f %% of the run (writer thread)\n",
              writes.count, writeMs, 100.0 * writeMs / runMs);
  std::printf("  hash + record of every chapter (chapter tasks): %.1f ms = %.2f %% of the run\n",
              recordMs, 100.0 * recordMs / runMs);

  // 2. The list of the saved book, with and without its state, alternating: with the bookshelf
  // (as the program fetches: the shelf names the book's folder before the page is read) and
  // without one (the folder is known only from the page's title).
  // The download's 5,000 files reach the disk first, so that their write-back does not run
  // beside one side of the comparison more than the other.
  ::sync();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const int runs = 15;
  std::vector<double> matched, plain, matchedNoShelf, plainNoShelf;
  int unchecked = -1;
  for (int r = 0; r < runs; ++r) {
    matched.push_back(Fetch(session, "saved", shelf));
    int u = 0;
    for (const qv::BookRow& row : session.Rows()) u += row.checked ? 0 : 1;
    unchecked = u;
    plain.push_back(Fetch(session, "plain", shelf));
    matchedNoShelf.push_back(Fetch(session, "saved"));
    plainNoShelf.push_back(Fetch(session, "plain"));
  }
  // The matching's own steps, alone: reading the state file, and checking every chapter file.
  std::vector<double> readMs, checkMs;
  std::vector<Text> links;
  for (const qv::ChapterRecord& r : state->Records()) links.push_back(r.link);
  for (int r = 0; r < runs; ++r) {
    Clock::time_point t0 = Clock::now();
    const std::optional<qv::BookState> s = qv::ReadBookState("saved/" + G("天玄记"));
    Clock::time_point t1 = Clock::now();
    const qv::ListMatch match = qv::MatchChapterList("saved/" + G("天玄记"), &*s, links);
    Clock::time_point t2 = Clock::now();
    readMs.push_back(Ms(t1 - t0));
    checkMs.push_back(Ms(t2 - t1));
    if (match.summary.saved != saved) std::printf("  (match found %d saved)\n", match.summary.saved);
  }
  std::printf("  of which reading the state %.1f ms, checking the chapter files %.1f ms\n",
              Median(readMs), Median(checkMs));
  const double m = Median(matched), p = Median(plain);
  std::printf("list fetch of the saved book (%d rows, %d come up saved):\n", session.RowCount(),
              unchecked);
  std::printf("  with the bookshelf: matched against the state %.1f ms; without a state %.1f ms; "
              "ratio %.2f\n", m, p, m / p);
  const double mn = Median(matchedNoShelf), pn = Median(plainNoShelf);
  std::printf("  without a bookshelf: matched against the state %.1f ms; without a state %.1f ms; "
              "ratio %.2f\n", mn, pn, mn / pn);

  // 3. The journal flushed to disk or not, on the book's own chapter texts.
  std::vector<std::string> bodies;
  for (const qv::ChapterRecord& r : state->Records()) {
    bodies.push_back(qv::ReadFileBytes("saved/" + G("天玄记") + "/" + r.file));
  }
  ::sync();
  const std::pair<Sync, const char*> modes[] = {
      {Sync::kNoJournal, "no journal"},
      {Sync::kWrite, "journal, one write per record (as the program does)"},
      {Sync::kDataSyncEach, "journal, fdatasync after each record"},
      {Sync::kGroupCommit, "journal, fdatasync shared by concurrent records"},
  };
  // Alternating, three rounds, each after the disk has settled: medians.
  std::vector<double> times[4];
  for (int round = 0; round < 3; ++round) {
    for (const auto& [sync, what] : modes) {
      ::sync();
      times[static_cast<int>(sync)].push_back(SaveChapters(bodies, dir / "durability", sync));
    }
  }
  std::printf("saving %zu chapters on 20 threads (file flushed and renamed, then recorded), "
              "medians of 3:\n", bodies.size());
  const double none = Median(times[0]);
  for (const auto& [sync, what] : modes) {
    const double ms = Median(times[static_cast<int>(sync)]);
    std::printf("  %-52s %7.0f ms  %+6.0f ms (%+.1f %%)\n", what, ms, ms - none,
                100.0 * (ms - none) / none);
  }
  session.Shutdown();
  qv::ExitCleanup();
  fs::current_path("/");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
