// A 10,000-chapter list (or the first argument's number of chapters) fetched through the
// program's real window offscreen, beside the same fetch by a book session without a window, in
// the same run, alternating:
// - the window: 按钮_获取章节标题 clicked until the table shows every row (and until the window
//   has come to rest: buttons back, the fetch's notice answered);
// - headless: FetchList until WaitForList returns with every row.
// During the window's fetch a 5 ms timer records the longest gap between its ticks: how long the
// window thread went without handling its events. Medians of 5 rounds; the gap is the largest.
//
//   list_bench [chapters=10000]
#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "book_site.h"
#include "common/served_book.h"
#include "common/timing.h"
#include "download/book_session.h"
#include "gui/engine_session.h"
#include "program_bench.h"
#include "program_window.h"
#include "rules/rule.h"
#include "rules/rule_store.h"
#include "text/encoding.h"

namespace {

using Clock = std::chrono::steady_clock;
using qvbench::Median;
using qvbench::Ms;

}  // namespace

int main(int argc, char** argv) {
  const int chapters = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
  constexpr int kRounds = 5;
  qvbench::ProgramBench bench(argc, argv, "list_bench");
  if (!bench.ok()) return 1;

  int code = 0;
  {
    qvtest::BookSite site(8, true);
    qvbench::SetLongListBook(site, chapters);
    qvtest::WriteRuleFile(site.Base());

    qvtest::NoticeLog notices;
    qvtest::ProgramWindow program;
    program.TypeAddress(site.IndexAddress());
    qv::ChapterModel* model = program.window().chapterModel();
    Clock::time_point drawn{};
    QObject::connect(model, &QAbstractItemModel::modelReset, [&] {
      if (model->Count() == chapters) drawn = Clock::now();
    });
    double maxGap = 0;
    bool measuring = false;
    Clock::time_point lastTick = Clock::now();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      const Clock::time_point now = Clock::now();
      if (measuring) maxGap = std::max(maxGap, Ms(now - lastTick));
      lastTick = now;
    });
    ticker.start(5);

    // The headless session gets the rule and the options the window's session gets.
    const std::optional<qv::Rule> rule = qv::FindRuleFor(qv::RuleStore(), site.IndexAddress());
    std::vector<double> windowMs, settledMs, headlessMs;
    double worstGap = 0;
    for (int round = 0; round < kRounds && code == 0; ++round) {
      drawn = {};
      maxGap = 0;
      lastTick = Clock::now();
      measuring = true;
      const Clock::time_point t0 = Clock::now();
      const bool ok = program.FetchChapters(60000);
      measuring = false;
      worstGap = std::max(worstGap, maxGap);
      if (!ok || model->Count() != chapters || drawn == Clock::time_point{}) {
        std::printf("chapter list fetch through the window failed\n");
        code = 1;
        break;
      }
      windowMs.push_back(Ms(drawn - t0));
      settledMs.push_back(Ms(Clock::now() - t0));

      qv::BookSession headless;
      headless.SetRule(rule);
      headless.SetAddress(site.IndexAddress());
      headless.SetOptions(program.session().book().Options());
      const Clock::time_point h0 = Clock::now();
      headless.FetchList();
      const qv::ListResult list = headless.WaitForList();
      headlessMs.push_back(Ms(Clock::now() - h0));
      if (list.rows != chapters) {
        std::printf("headless chapter list fetch failed\n");
        code = 1;
      }
    }
    if (code == 0) {
      std::printf("%d-chapter list, %zu bytes; medians of %d alternating rounds\n", chapters,
                  site.IndexPage().size(), kRounds);
      std::printf("  through the real window offscreen, click to every row drawn : %8.1f ms\n",
                  Median(windowMs));
      std::printf("  the same, click to the window at rest (notice answered)     : %8.1f ms\n",
                  Median(settledMs));
      std::printf("  headless book session, FetchList to WaitForList            : %8.1f ms\n",
                  Median(headlessMs));
      std::printf("  window / headless                                           : %8.2f\n",
                  Median(windowMs) / Median(headlessMs));
      std::printf("  longest gap between 5 ms ticks during the window's fetches  : %8.1f ms\n",
                  worstGap);
    }
    site.OpenGate();
  }
  return code;
}
