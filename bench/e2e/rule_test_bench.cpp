// The rule test of the rule window on a 10,000-chapter list page (or the first argument's
// number of chapters), beside the plain chapter-list fetch of the same page, both through the
// real windows offscreen and in the same run, alternating:
// - the fetch: 按钮_获取章节标题 pressed until the buttons are back (the table filled);
// - the test: 测试规则 pressed until the result is shown (the list page, the patterns, the
//   first chapter fetched and cut);
// - then, once, 查看源码: the source view filled with its marks.
// Beside them, without windows: the chapter-list fetch of a book session, and the check
// with its text.
// Medians of 5 rounds, and the ratio test / fetch.
#include <stdlib.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/served_book.h"
#include "common/timing.h"
#include "book_site.h"
#include "gui/box_text.h"
#include "download/download_state.h"
#include "gui/rule_window/rule_window.h"
#include "gui/rule_window/rule_window_hooks.h"
#include "program_bench.h"
#include "program_window.h"
#include "download/book_session.h"
#include "text/encoding.h"
#include "download/rule_check.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qvbench::Ms;

using qvbench::Median;

}  // namespace

int main(int argc, char** argv) {
  const int chapters = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
  constexpr int kRounds = 5;
  qvbench::ProgramBench bench(argc, argv, "rule_test_bench");
  if (!bench.ok()) return 1;
  const fs::path dir = bench.dir();

  int code = 0;
  {
    qvtest::BookSite site(8, true);
    qvbench::SetLongListBook(site, chapters);
    qvtest::WriteRuleFile(site.Base());
    const size_t pageBytes = site.IndexPage().size();

    qvtest::NoticeLog notices;
    qvtest::ProgramWindow program;
    program.TypeAddress(site.IndexAddress());
    qv::RuleWindow* rw = qv::RuleWindowOf(program.window());
    std::vector<double> fetchMs, testMs, headlessMs, headlessFetchMs;
    for (int round = 0; round < kRounds && code == 0; ++round) {
      const auto f0 = Clock::now();
      if (!program.FetchChapters(60000) || program.table().RowCount() != chapters) {
        std::printf("chapter list fetch failed\n");
        code = 1;
        break;
      }
      fetchMs.push_back(Ms(Clock::now() - f0));

      const auto t0 = Clock::now();
      rw->TestButton()->click();
      if (!QTest::qWaitFor([&] { return !rw->TestUnderWay(); }, 60000) ||
          !rw->TestResultView()->toPlainText().contains(QString::fromUtf8("规则可用"))) {
        std::printf("rule test failed\n");
        code = 1;
        break;
      }
      testMs.push_back(Ms(Clock::now() - t0));

      // The check alone, with its text, on this thread (no window in it).
      const qv::Rule rule = rw->ShownRule().value_or(qv::Rule{});
      const auto h0 = Clock::now();
      const qv::Text text = qv::FormatRuleCheck(qv::CheckRule(rule.AsSiteRule(), site.IndexAddress()));
      headlessMs.push_back(Ms(Clock::now() - h0));
      if (text.empty()) code = 1;

      // The plain fetch without windows, with the same rule: a book session of its own.
      {
        qv::BookSession session;
        session.SetRule(rule);
        session.SetAddress(site.IndexAddress());
        const auto p0 = Clock::now();
        session.FetchList();
        const qv::ListResult list = session.WaitForList();
        headlessFetchMs.push_back(Ms(Clock::now() - p0));
        if (list.rows != chapters) code = 1;
      }
    }
    if (code == 0) {
      const auto s0 = Clock::now();
      rw->SourceButton()->click();
      const double sourceMs = Ms(Clock::now() - s0);
      const int marks = static_cast<int>(rw->SourceView()->extraSelections().size());
      rw->SourceButton()->click();
      std::printf("chapter-list page: %d chapters, %zu bytes; medians of %d alternating rounds\n",
                  chapters, pageBytes, kRounds);
      std::printf("  plain fetch through the main window, press to buttons back : %8.1f ms\n",
                  Median(fetchMs));
      std::printf("  rule test through the rule window, press to result shown   : %8.1f ms\n",
                  Median(testMs));
      std::printf("  rule test / plain fetch                                    : %8.2f\n",
                  Median(testMs) / Median(fetchMs));
      std::printf("  plain fetch without windows (a book session)               : %8.1f ms\n",
                  Median(headlessFetchMs));
      std::printf("  the check without windows (CheckRule + FormatRuleCheck)    : %8.1f ms\n",
                  Median(headlessMs));
      std::printf("  check / fetch, both without windows                        : %8.2f\n",
                  Median(headlessMs) / Median(headlessFetchMs));
      std::printf("  查看源码 once: source view filled with %d marks            : %8.1f ms\n", marks,
                  sourceMs);
    }
  }
  return code;
}
