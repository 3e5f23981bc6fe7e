// A book served on 127.0.0.1 with a fixed latency per chapter page, downloaded through the
// program's real main window offscreen: the time from the click of 按钮_下载章节内容 to the
// finish notice, beside curl fetching the same pages 20 at a time in the same run (before and
// after; the better one counts) and the ideal chapters x latency / 20. During each window run
// a 5 ms timer records the longest gap between its ticks: how long the window went without
// handling its events (and, for comparison, the same over 3 s of the idle window), and the
// longest stretch it worked between two sleeps (a gap beyond it is time spent waiting for a
// core). Offscreen
// unless QT_QPA_PLATFORM names another platform (xcb under Xvfb paints for real).
//
//   e2e_bench [chapters=1000] [latencyMs=50]
#include <stdlib.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/served_book.h"
#include "book_site.h"
#include "download/download_state.h"
#include "program_bench.h"
#include "program_window.h"
#include "text/encoding.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double RunCurl(const std::string& base, int chapters, const fs::path& dir) {
  const fs::path config = dir / "curl.cfg";
  qvbench::WriteCurlConfig(config, base, chapters);
  const std::string cmd =
      "curl --silent --show-error --no-progress-meter --parallel --parallel-max 20 --config " + config.string();
  const auto t0 = Clock::now();
  const int rc = std::system(cmd.c_str());
  const double s = Seconds(Clock::now() - t0);
  if (rc != 0) std::printf("curl failed: %d\n", rc);
  return s;
}

struct WindowRun {
  double seconds = 0;    // click to finish notice
  double longestGapMs = 0;
  double gapEndS = 0;  // when the longest gap ended, from the click
  // The longest stretch the window thread worked between two sleeps: the gap less the time it
  // waited for a core.
  double longestBusyMs = 0;
  int saved = 0;
  bool noticed = false;
};

// One run of every checked row through the real buttons.
WindowRun RunWindow(qvtest::ProgramWindow& program, qvtest::NoticeLog& notices, int chapters) {
  WindowRun run;
  Clock::time_point shown{};
  notices.Clear();
  notices.OnShow([&](const qvtest::SeenNotice&) {
    if (!run.noticed) shown = Clock::now();
    run.noticed = true;
  });
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  Clock::time_point lastTick = Clock::now();
  Clock::time_point t0 = Clock::now();
  QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] {
    const Clock::time_point now = Clock::now();
    const double gap = std::chrono::duration<double, std::milli>(now - lastTick).count();
    if (gap > run.longestGapMs) {
      run.longestGapMs = gap;
      run.gapEndS = Seconds(now - t0);
    }
    lastTick = now;
  });
  ticker.start(5);
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  Clock::time_point awakeAt{};
  const QMetaObject::Connection awake =
      QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [&] {
        if (awakeAt == Clock::time_point{}) awakeAt = Clock::now();
      });
  const QMetaObject::Connection asleep =
      QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [&] {
        if (awakeAt == Clock::time_point{}) return;
        run.longestBusyMs = std::max(
            run.longestBusyMs, std::chrono::duration<double, std::milli>(Clock::now() - awakeAt).count());
        awakeAt = {};
      });
  lastTick = Clock::now();
  t0 = Clock::now();
  program.Download(600000);
  ticker.stop();
  QObject::disconnect(awake);
  QObject::disconnect(asleep);
  run.seconds = Seconds((run.noticed ? shown : Clock::now()) - t0);
  notices.OnShow({});
  for (int r = 0; r < chapters; ++r) {
    run.saved += program.table().CellText(r, qv::kColStatus) == qv::Utf8ToGbk("下载完毕");
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const int chapters = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int latencyMs = argc > 2 ? std::atoi(argv[2]) : 50;
  qvbench::ProgramBench bench(argc, argv, "e2e_bench");
  if (!bench.ok()) return 1;
  const fs::path dir = bench.dir();

  int code = 0;
  {
    qvtest::BookSite site(64, true);
    qvbench::SetServedBook(site, chapters);
    site.SetChapterDelay(latencyMs);
    qvtest::WriteRuleFile(site.Base());

    std::printf("%d chapters, %d ms latency each, 20 at a time, through the real window (%s)\n",
                chapters, latencyMs, qPrintable(QGuiApplication::platformName()));
    const double ideal = chapters * latencyMs / 1000.0 / 20;
    std::printf("ideal %d x %d ms / 20: %.2f s\n", chapters, latencyMs, ideal);
    const double curl1 = RunCurl(site.Base(), chapters, dir);
    std::printf("curl --parallel --parallel-max 20: %.2f s\n", curl1);

    qvtest::NoticeLog notices;
    qvtest::ProgramWindow program;
    program.TypeAddress(site.IndexAddress());
    const auto f0 = Clock::now();
    if (!program.FetchChapters(60000) || program.table().RowCount() != chapters) {
      std::printf("chapter list fetch failed\n");
      code = 1;
    } else {
      std::printf("chapter list of %d rows through the window, press to buttons back: %.2f s\n",
                  chapters, Seconds(Clock::now() - f0));
      // The same timer with the window idle for 3 s: the gaps the machine alone causes.
      {
        double idleGap = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        Clock::time_point last = Clock::now();
        QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] {
          const Clock::time_point now = Clock::now();
          idleGap = std::max(idleGap, std::chrono::duration<double, std::milli>(now - last).count());
          last = now;
        });
        ticker.start(5);
        last = Clock::now();
        QTest::qWait(3000);
        std::printf("idle window, 3 s: longest gap %.0f ms\n", idleGap);
      }
      // Without the merge: the download alone, finished by "章节内容已下载完毕".
      program.Click("选择框_合并");
      const WindowRun plain = RunWindow(program, notices, chapters);
      // Again with the merge: every row checked again, finished by "整本小说下载完毕".
      program.Click("按钮_全选");
      program.Click("选择框_合并");
      const WindowRun merged = RunWindow(program, notices, chapters);
      const double curl2 = RunCurl(site.Base(), chapters, dir);
      std::printf("curl again: %.2f s\n", curl2);
      const double curl = std::min(curl1, curl2);
      std::printf("window, click to \"章节内容已下载完毕\": %.2f s, %d saved, longest gap %.0f ms "
                  "(ending %.2f s after the click), longest busy stretch %.1f ms; "
                  "best curl / window = %.2f; ideal / window = %.2f\n",
                  plain.seconds, plain.saved, plain.longestGapMs, plain.gapEndS, plain.longestBusyMs,
                  curl / plain.seconds, ideal / plain.seconds);
      std::printf("window with auto-merge, click to \"整本小说下载完毕\": %.2f s, %d saved, "
                  "longest gap %.0f ms (ending %.2f s after the click), longest busy stretch %.1f ms; "
                  "best curl / window = %.2f\n",
                  merged.seconds, merged.saved, merged.longestGapMs, merged.gapEndS,
                  merged.longestBusyMs, curl / merged.seconds);
      if (!plain.noticed || !merged.noticed) code = 1;
    }
    site.OpenGate();
  }
  return code;
}
