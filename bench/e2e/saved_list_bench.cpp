// A fully saved 5,000-chapter book (or the first argument's number) through the program's real
// main window offscreen: the chapter-list fetch into the book's save folder (its state matched
// against the rows, its chapter files looked at) beside the same fetch into a save folder that
// holds no such book, alternating in one run; click of 按钮_获取章节标题 to the fetch's end,
// medians of 7 each.
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>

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
#include "download/download_state.h"
#include "program_bench.h"
#include "program_window.h"
#include "saved_book.h"
#include "text/encoding.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using qvbench::Ms;
using qvbench::Median;

// One fetch of the list through the window into `folder`; its time in ms, or -1 when it failed.
double Fetch(qvtest::ProgramWindow& program, const fs::path& folder, int chapters, int& unchecked) {
  program.window().SetSaveFolder(QString::fromStdString(folder.string()));
  const Clock::time_point t0 = Clock::now();
  if (!program.FetchChapters(60000) || program.table().RowCount() != chapters) return -1;
  const double ms = Ms(Clock::now() - t0);
  unchecked = 0;
  for (int r = 0; r < chapters; ++r) unchecked += program.table().CheckState(r) == 0;
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int chapters = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
  qvbench::ProgramBench bench(argc, argv, "saved_list_bench");
  if (!bench.ok()) return 1;
  const fs::path dir = bench.dir();
  const fs::path saved = dir / "saved";
  const fs::path plain = dir / "plain";
  fs::create_directories(saved);
  fs::create_directories(plain);

  int code = 0;
  {
    qvtest::BookSite site(64, true);
    qvbench::SetSavedBook(site, chapters);
    qvtest::WriteRuleFile(site.Base());
    qvtest::NoticeLog notices;
    qvtest::ProgramWindow program;
    program.TypeAddress(site.IndexAddress());

    // The whole book, once, as the user downloads it: fetch, 下载章节内容.
    int unchecked = 0;
    if (Fetch(program, saved, chapters, unchecked) < 0) {
      std::printf("chapter list fetch failed\n");
      code = 1;
    } else {
      program.Download();
      ::sync();  // the download's files reach the disk before the fetches are timed
      std::this_thread::sleep_for(std::chrono::seconds(1));

      std::vector<double> matched, fresh;
      int savedRows = -1;
      for (int r = 0; r < 7 && code == 0; ++r) {
        const double m = Fetch(program, saved, chapters, savedRows);
        int none = 0;
        const double p = Fetch(program, plain, chapters, none);
        if (m < 0 || p < 0 || none != 0) code = 1;
        matched.push_back(m);
        fresh.push_back(p);
      }
      if (code == 0) {
        const double m = Median(matched), p = Median(fresh);
        std::printf("%d-chapter list through the real window offscreen, %d rows come up saved:\n",
                    chapters, savedRows);
        std::printf("  matched against the book state: %.1f ms; into a folder without the book: "
                    "%.1f ms; ratio %.2f\n", m, p, m / p);
      } else {
        std::printf("a fetch failed\n");
      }
    }
    site.OpenGate();
  }
  return code;
}
