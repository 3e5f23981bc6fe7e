// The chapter table of the real window drawing a book session: rows set from a worker thread,
// 10,000 row changes reported from workers (as a run reports its chapters), and the table tools
// pressed on every row. For each: the time until the table shows it, how many draws it took,
// and the longest gap between the ticks of a 5 ms timer (how long the window thread went
// without handling its events).
// Run offscreen: QT_QPA_PLATFORM=offscreen gui_bench [rows]
#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "download/download_state.h"
#include "gui/box_text.h"
#include "gui/engine_session.h"
#include "gui/main_window.h"
#include "text/encoding.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::vector<qv::BookRow> Rows(int n) {
  const qv::Text title = qv::Utf8ToGbk("第一千二百三十四章 风起云涌");
  std::vector<qv::BookRow> rows(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    qv::BookRow& r = rows[static_cast<size_t>(i)];
    r.number = qv::RowNumberText(i);
    r.title = title;
    r.link = "/book/" + std::to_string(i + 1) + ".html";
    r.address = "http://127.0.0.1:1" + r.link;
  }
  return rows;
}

// Times `act` until `done` holds, handling events meanwhile; counts the draws of the table.
struct Step {
  double ms = 0;
  double gapMs = 0;
  int draws = 0;
};

class Meter {
 public:
  explicit Meter(qv::ChapterModel* model) {
    QObject::connect(model, &QAbstractItemModel::dataChanged, [this] { ++changes_; });
    QObject::connect(model, &QAbstractItemModel::modelReset, [this] { ++changes_; });
    QObject::connect(&ticker_, &QTimer::timeout, [this] { Tick(); });
    ticker_.setTimerType(Qt::PreciseTimer);
    ticker_.start(5);
  }
  Step Measure(const std::function<void()>& act, const std::function<bool()>& done) {
    gap_ = 0;
    changes_ = 0;
    last_ = Clock::now();
    const Clock::time_point t0 = Clock::now();
    act();
    while (!done()) {
      QEventLoop loop;
      QTimer::singleShot(1, &loop, &QEventLoop::quit);
      loop.exec();
    }
    Step s;
    s.ms = Ms(Clock::now() - t0);
    Tick();
    s.gapMs = gap_;
    s.draws = changes_;
    return s;
  }

 private:
  void Tick() {
    const Clock::time_point now = Clock::now();
    gap_ = std::max(gap_, Ms(now - last_));
    last_ = now;
  }
  QTimer ticker_;
  Clock::time_point last_ = Clock::now();
  double gap_ = 0;
  int changes_ = 0;
};

void Print(const char* what, const Step& s) {
  std::printf("%-52s %9.1f ms  %6d model signals  longest gap %6.1f ms\n", what, s.ms, s.draws,
              s.gapMs);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qv::CreateProcessObjects();
  QApplication app(argc, argv);
  const int rows = argc > 1 ? std::max(8, std::atoi(argv[1])) : 50000;
  qv::MainWindow w;
  w.show();
  QCoreApplication::processEvents();
  {
    qv::EngineSession engine(w);
    qv::BookSession& book = engine.book();
    qv::ChapterModel* model = w.chapterModel();
    Meter meter(model);
    auto settled = [&] { return engine.Settled(); };

    std::thread worker;
    Step s = meter.Measure([&] { worker = std::thread([&] { book.SetRows(Rows(rows)); }); },
                           [&] { return model->Count() == rows && settled(); });
    worker.join();
    Print(("rows set from a worker (" + std::to_string(rows) + ")").c_str(), s);

    // A run's reports: every row unchecked by four workers, one event per row.
    const int changes = std::min(rows, 10000);
    std::atomic<int> left{4};
    std::vector<std::thread> workers;
    s = meter.Measure(
        [&] {
          for (int k = 0; k < 4; ++k) {
            workers.emplace_back([&, k] {
              for (int r = k; r < changes; r += 4) book.SetChecked(r, false);
              --left;
            });
          }
        },
        [&] { return left == 0 && settled() && !model->Checked(changes - 1); });
    for (std::thread& t : workers) t.join();
    Print(("row changes from 4 workers (" + std::to_string(changes) + ")").c_str(), s);

    auto press = [&](const char* name) {
      return meter.Measure([&] { w.Find<QAbstractButton>(name)->click(); }, settled);
    };
    Print("全选 on every row", press("按钮_全选"));
    Print("反选 on every row", press("按钮_反选"));
    qv::SetWidgetText(w.Find("编辑框_首行"), "1");
    qv::SetWidgetText(w.Find("编辑框_间隔"), "4");
    qv::SetWidgetText(w.Find("编辑框_尾行"), qv::Decimal(rows));
    Print("等间选中 every 4th row", press("按钮_间选"));
    Print("删除选中部分 of those rows", press("按钮_删除选择"));
    std::printf("rows left: %d of %d\n", model->Count(), rows);
  }
  qv::ExitCleanup();
  return 0;
}
