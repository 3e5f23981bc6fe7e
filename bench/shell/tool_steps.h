// The table-tool steps of the benchmark, over a book session's rows: set the rows, check all,
// invert, highlight every second row, delete the highlighted rows, and move every second
// remaining row down by one. Each step is timed on its own.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "download/book_session.h"

namespace qvbench {

struct Step {
  const char* name;
  double ms;
  int rowsTouched;
};

// `around`, when given, is called just before and just after each timed step.
inline std::vector<Step> RunToolSteps(qv::BookSession& session, int rows,
                                      const std::function<void()>& around = {}) {
  using Clock = std::chrono::steady_clock;
  std::vector<Step> out;
  const auto timed = [&](const char* name, int touched, const std::function<void()>& f) {
    if (around) around();
    const auto start = Clock::now();
    f();
    const std::chrono::duration<double, std::milli> spent = Clock::now() - start;
    if (around) around();
    out.push_back({name, spent.count(), touched});
  };
  timed("set rows", rows, [&] {
    std::vector<qv::BookRow> list;
    list.reserve(static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i) {
      const std::string n = std::to_string(i + 1);
      qv::BookRow row;
      row.number = n;
      row.title = "\xB5\xDA" + n + "\xD5\xC2";  // 第n章
      row.link = row.address = "/book/" + n + ".html";
      list.push_back(std::move(row));
    }
    session.SetRows(std::move(list));
  });
  timed("check all", rows, [&] { session.CheckAll(); });
  timed("invert", rows, [&] { session.InvertAll(); });
  timed("interval highlight (2)", (rows + 1) / 2,
        [&] { session.HighlightAtInterval("1", "2", "9999999"); });
  int highlighted = 0;
  for (const qv::BookRow& r : session.Rows()) highlighted += r.highlighted ? 1 : 0;
  timed("delete highlighted", rows,
        [&] { session.ActOnHighlighted(qv::HighlightedRowsAction::kDelete); });
  const int left = session.RowCount();
  session.HighlightAtInterval("1", "2", "9999999");
  int toMove = 0;
  for (const qv::BookRow& r : session.Rows()) toMove += r.highlighted ? 1 : 0;
  timed("move highlighted down 1", toMove,
        [&] { session.MoveHighlighted(qv::MoveDirection::Down, "1"); });
  if (highlighted != (rows + 1) / 2 || left != rows - highlighted) {
    std::fprintf(stderr, "unexpected table state: %d highlighted, %d left\n", highlighted, left);
  }
  return out;
}

inline void PrintSteps(const char* table, const std::vector<Step>& steps) {
  for (const auto& s : steps) {
    std::printf("%-10s %-26s %10.1f ms  %8.2f us/row\n", table, s.name, s.ms,
                s.rowsTouched ? 1000.0 * s.ms / s.rowsTouched : 0.0);
  }
}

}  // namespace qvbench
