// A book behind nginx's rate limiter (limit_req: 30 requests a second, burst 10, 503 beyond),
// downloaded by a book session headless with its default settings, beside curl fetching the same
// pages 20 at a time in the same run. Reported: each one's time against the limiter's floor
// (chapters / 30 s) and how many pages each got (curl takes what it is given, 503 pages
// included; the engine must bring every chapter).
//
//   pacing_bench [chapters=300] [rounds=3]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "book_site.h"
#include "book_site_rule.h"
#include "download/book_session.h"
#include "download/download_state.h"
#include "pacing/site_pacing.h"
#include "raw_servers.h"
#include "rules/rule.h"
#include "text/encoding.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 30.0;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Result {
  double seconds = 0;
  int good = 0;  // chapters with their text
};

// A book session's run with the rule 笔趣阁 and no pacing setting of its own, in `dir`.
Result RunEngine(const std::string& index, int chapters, const fs::path& dir) {
  fs::create_directories(dir);
  fs::current_path(dir);
  qv::CreateProcessObjects();
  qv::DownloadPool().Start(5, 20);
  qv::SitePacing::Shared().ResetForTesting();
  Result result;
  {
    qv::BookSession session;
    session.SetRule(qv::RuleOf(qvtest::BookSiteRule(index, "笔趣阁")));
    session.SetAddress(index);
    qv::SessionOptions options;
    options.autoMerge = false;
    session.SetOptions(options);
    session.FetchList();
    if (!session.WaitForList().ok || session.RowCount() != chapters) {
      std::printf("chapter list: %d rows\n", session.RowCount());
      return result;
    }
    const auto t0 = Clock::now();
    session.Download();
    result.good = session.WaitForRun().saved;
    result.seconds = Since(t0);
    session.Shutdown();
  }
  qv::ExitCleanup();
  return result;
}

// curl over the same pages, 20 transfers at a time; a page is good when it holds its text.
Result RunCurl(const std::string& base, int chapters, const fs::path& dir) {
  fs::create_directories(dir);
  const fs::path config = dir / "curl.cfg";
  {
    std::ofstream out(config);
    for (int n = 1; n <= chapters; ++n) {
      out << "url = \"" << base << "/book/" << n << ".html\"\noutput = \"" << (dir / std::to_string(n)).string()
          << "\"\n";
    }
  }
  const std::string cmd = "curl --silent --no-progress-meter --parallel --parallel-max 20 --config " + config.string();
  const auto t0 = Clock::now();
  const int rc = std::system(cmd.c_str());
  Result result;
  result.seconds = Since(t0);
  if (rc != 0) std::printf("curl exit status %d\n", rc);
  const std::string mark = qv::Utf8ToGbk("章的正文");
  for (int n = 1; n <= chapters; ++n) {
    std::ifstream in(dir / std::to_string(n), std::ios::binary);
    const std::string page((std::istreambuf_iterator<char>(in)), {});
    result.good += page.find(mark) != std::string::npos ? 1 : 0;
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const int chapters = argc > 1 ? std::atoi(argv[1]) : 300;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  qvtest::LocalNginx nginx("  limit_req_zone $binary_remote_addr zone=pace:1m rate=30r/s;",
                           "    location /book/ { limit_req zone=pace burst=10; }");
  if (!nginx.ok()) {
    std::printf("nginx did not start: %s\n", nginx.ErrorLog().c_str());
    return 1;
  }
  qvtest::BookSite pages;
  std::vector<std::string> titles, bodies;
  for (int i = 1; i <= chapters; ++i) {
    titles.push_back(qv::Utf8ToGbk("第" + std::to_string(i) + "章"));
    bodies.push_back(qv::Utf8ToGbk("&nbsp;&nbsp;第" + std::to_string(i) + "章的正文，风过林梢。"));
  }
  pages.SetBook(qv::Utf8ToGbk("天玄记"), qv::Utf8ToGbk("张三"), titles, bodies);
  fs::create_directories(nginx.www() / "book");
  std::ofstream(nginx.www() / "book" / "index.html", std::ios::binary) << pages.IndexPage();
  for (int i = 1; i <= chapters; ++i) {
    std::ofstream(nginx.www() / "book" / (std::to_string(i) + ".html"), std::ios::binary)
        << pages.ChapterPage(i);
  }
  const fs::path work = fs::temp_directory_path() / ("qv_pacing_bench_" + std::to_string(getpid()));
  const fs::path home = fs::current_path();
  const double floor = chapters / kRate;
  std::printf("%d chapters behind limit_req %.0f r/s burst 10: floor %.1f s\n", chapters, kRate, floor);
  std::vector<double> ratios;
  for (int round = 1; round <= rounds; ++round) {
    const Result curl = RunCurl(nginx.HttpUrl(""), chapters, work / ("curl" + std::to_string(round)));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the limiter's bucket drains
    const Result engine =
        RunEngine(nginx.HttpUrl("/book/index.html"), chapters, work / ("engine" + std::to_string(round)));
    fs::current_path(home);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ratios.push_back(engine.seconds / floor);
    std::printf("round %d: curl --parallel-max 20 %.2f s, %d/%d pages with text (%.2f x floor); "
                "engine %.2f s, %d/%d chapters saved (%.2f x floor)\n",
                round, curl.seconds, curl.good, chapters, curl.seconds / floor, engine.seconds,
                engine.good, chapters, engine.seconds / floor);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("engine time / floor: median %.2f (goal <= 1.5)\n", ratios[ratios.size() / 2]);
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
