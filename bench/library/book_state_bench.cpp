// The book state at 5,000 chapters (or the first argument's number), in one run:
//  1. the whole book downloaded over HTTP from a local book site by the engine (20 workers), with
//     the time the book-state rewrites took (on their own writer thread) beside the run's time,
//     and the chapter tasks' share (the hash and the record of each saved chapter) timed alone;
//  2. the chapter-list fetch of that fully saved book, matched against its state (every chapter
//     file looked at), beside the same fetch into a folder without a state, alternating; with
//     the bookshelf the program keeps and without one; medians of 15 each.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/timing.h"
#include "book_site.h"
#include "saved_book.h"
#include "download/download_engine.h"
#include "download/download_state.h"
#include "library/book_files.h"
#include "library/book_state.h"
#include "rules/default_rules.h"
#include "rules/site_rule.h"
#include "shell/memory_ports.h"
#include "text/encoding.h"
#include "toc/chapter_list_fetch.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qv::Ctl;
using qv::Text;

using qvbench::Ms;
using qvbench::Median;
using qvbench::G;

// One fetch of the list into `table`, for the book inside `folder`, with the bookshelf file
// `shelf` as the program keeps one (empty: none); its time in ms.
double Fetch(qv::MemoryTable& table, qv::MemoryControls& controls, const Text& folder,
             const fs::path& shelf = {}) {
  qv::ChapterListFetch fetch(table, controls);
  fetch.SetSaveFolder(folder);
  if (!shelf.empty()) fetch.SetShelf(shelf, [] { return G("笔趣阁"); });
  const Clock::time_point start = Clock::now();
  fetch.Start();
  while (fetch.Running()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  return Ms(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
  const int chapters = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
  char pattern[] = "/tmp/qv_state_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const fs::path dir = pattern;
  fs::current_path(dir);

  // About 5 KB of text per chapter, as a serialised novel's chapters are.
  qvtest::BookSite site;
  qvbench::SetSavedBook(site, chapters);

  qv::CreateProcessObjects();
  qv::MemoryTable table;
  qv::MemoryControls controls;
  qvbench::ShowBookRule(controls);
  controls.SetText(Ctl::AddressBox, site.IndexAddress());
  controls.SetText(Ctl::PauseButton, G("暂停"));
  controls.SetChecked(Ctl::MergeCheck, true);
  controls.SetChecked(Ctl::TxtCheck, true);
  controls.SetWaitScale(1.0);
  fs::create_directories("saved");
  fs::create_directories("plain");
  const fs::path shelf = dir / "shelf.tsv";

  // 1. The whole book, once.
  Fetch(table, controls, "saved");
  double runMs = 0;
  qv::DownloadEngine::StateWrites writes;
  {
    qv::DownloadEngine engine(table, controls);
    engine.SetSaveFolder("saved");
    engine.SetShelf(shelf);  // the downloaded book goes on the shelf, as in the program
    const Clock::time_point start = Clock::now();
    engine.StartDownload();
    runMs = Ms(Clock::now() - start);
    writes = engine.LastRunStateWrites();
    qv::StopPoolOnClose(controls);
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
    qv::BookStateWriter writer("scratch-not-written", qv::BookState{}, std::chrono::hours(1));
    const Clock::time_point start = Clock::now();
    for (size_t i = 0; i < files.size(); ++i) {
      qv::ChapterRecord r = state->Records()[i];
      r.hash = qv::ContentHash(files[i]);
      r.size = files[i].size();
      writer.Record(std::move(r));
    }
    recordMs = Ms(Clock::now() - start);
  }
  std::printf("run of %d chapters: %.0f ms, %d saved; state file %zu bytes\n", chapters, runMs,
              saved, qv::ReadFileBytes(qv::BookStatePath("saved/" + G("天玄记"))).size());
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
    matched.push_back(Fetch(table, controls, "saved", shelf));
    int u = 0;
    for (int row = 0; row < table.RowCount(); ++row) u += table.CheckState(row) == qv::kUnchecked;
    unchecked = u;
    plain.push_back(Fetch(table, controls, "plain", shelf));
    matchedNoShelf.push_back(Fetch(table, controls, "saved"));
    plainNoShelf.push_back(Fetch(table, controls, "plain"));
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
  std::printf("list fetch of the saved book (%d rows, %d come up saved):\n", table.RowCount(),
              unchecked);
  std::printf("  with the bookshelf: matched against the state %.1f ms; without a state %.1f ms; "
              "ratio %.2f\n", m, p, m / p);
  const double mn = Median(matchedNoShelf), pn = Median(plainNoShelf);
  std::printf("  without a bookshelf: matched against the state %.1f ms; without a state %.1f ms; "
              "ratio %.2f\n", mn, pn, mn / pn);
  qv::ExitCleanup();
  fs::current_path("/");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
