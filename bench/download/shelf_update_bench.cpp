// The bookshelf's update of 8 books on 8 sites (each its own port on 127.0.0.1), every site
// asking for 最大连接数 2 and 请求间隔 100 ms, 20 new chapters each: the books side by side (8 at
// once) beside the same update one book after another, in the same run. A site's floor is its
// 21 request starts (the list and 20 chapters) 100 ms apart: 2 s; the books one after another
// cannot beat the sum of the floors (16 s). Reported: each time, its ratio to the one-site floor,
// and whether every chapter was saved. Nothing is asserted.
//
//   shelf_update_bench [books=8] [chapters=20] [gapMs=100] [rounds=3]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "book_site.h"
#include "common/timing.h"
#include "download/download_state.h"
#include "download/shelf_runs.h"
#include "pacing/site_pacing.h"
#include "rules/default_rules.h"
#include "text/encoding.h"

namespace {

namespace fs = std::filesystem;
using qvbench::Clock;

qv::Rule PacedRule(int gapMs) {
  qv::Rule rule;
  for (const qv::SiteRule& stored : qv::DefaultRuleSet()) {
    if (qv::TextDecode(stored.ruleName) != qv::Utf8ToGbk("笔趣阁")) continue;
    qv::SiteRule plain;
    plain.ruleName = qv::TextDecode(stored.ruleName);
    for (qv::RuleField f : qv::kRuleFields) plain.Field(f) = qv::TextDecode(stored.Field(f));
    rule = qv::RuleOf(plain);
  }
  rule.settings.maxConnections = "2";
  rule.settings.requestGap = std::to_string(gapMs);
  return rule;
}

struct Outcome {
  double seconds = 0;
  bool allSaved = true;
};

// One update of every book into a fresh folder under `dir`, `atOnce` books at a time.
Outcome Update(const std::vector<std::unique_ptr<qvtest::BookSite>>& sites, const qv::Rule& rule,
               int chapters, int atOnce, const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  qv::SitePacing::Shared().ResetForTesting();
  std::vector<qv::ShelfBook> books;
  for (size_t k = 0; k < sites.size(); ++k) {
    qv::ShelfBook b;
    b.title = qv::Utf8ToGbk("书" + std::to_string(k + 1));
    b.address = sites[k]->IndexAddress();
    b.folder = qv::Utf8ToGbk((dir / ("书" + std::to_string(k + 1))).string());
    books.push_back(std::move(b));
  }
  qv::ShelfUpdateOptions options;
  options.books = atOnce;
  options.rules = [&rule](const qv::Text&) { return std::optional<qv::Rule>(rule); };
  options.shelf = dir / qv::ShelfFileName();
  Outcome out;
  const auto t0 = Clock::now();
  qv::ShelfUpdate update(std::move(books), std::move(options), {});
  update.Start();
  const std::vector<qv::ShelfResult> results = update.Wait();
  out.seconds = qvbench::Ms(Clock::now() - t0) / 1000;
  for (const qv::ShelfResult& r : results) {
    if (r.outcome != qv::ShelfOutcome::kSaved || r.downloaded != chapters) out.allSaved = false;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int bookCount = argc > 1 ? std::atoi(argv[1]) : 8;
  const int chapters = argc > 2 ? std::atoi(argv[2]) : 20;
  const int gapMs = argc > 3 ? std::atoi(argv[3]) : 100;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
  const fs::path work = fs::temp_directory_path() / ("qv_shelf_bench_" + std::to_string(getpid()));
  std::vector<std::unique_ptr<qvtest::BookSite>> sites;
  for (int k = 0; k < bookCount; ++k) {
    auto site = std::make_unique<qvtest::BookSite>();
    std::vector<std::string> titles, bodies;
    for (int n = 1; n <= chapters; ++n) {
      titles.push_back(qv::Utf8ToGbk("第" + std::to_string(n) + "章"));
      bodies.push_back(qv::Utf8ToGbk("&nbsp;&nbsp;第" + std::to_string(n) + "章的正文。"));
    }
    site->SetBook(qv::Utf8ToGbk("书" + std::to_string(k + 1)), qv::Utf8ToGbk("张三"), titles,
                  bodies);
    sites.push_back(std::move(site));
  }
  const qv::Rule rule = PacedRule(gapMs);
  const double floor = chapters * gapMs / 1000.0;  // 21 starts, 20 gaps after the first
  std::printf(
      "%d books on %d sites, %d new chapters each, 最大连接数 2, 请求间隔 %d ms: one-site "
      "floor %.1f s, sum of floors %.1f s\n",
      bookCount, bookCount, chapters, gapMs, floor, floor * bookCount);
  qv::CreateProcessObjects();
  std::vector<double> together, apart;
  for (int round = 1; round <= rounds; ++round) {
    const Outcome side = Update(sites, rule, chapters, bookCount, work / "together");
    const Outcome one = Update(sites, rule, chapters, 1, work / "apart");
    together.push_back(side.seconds);
    apart.push_back(one.seconds);
    std::printf(
        "round %d: side by side %.2f s (%.2f x floor, every chapter saved: %s); one after "
        "another %.2f s (%.2f x floor, every chapter saved: %s)\n",
        round, side.seconds, side.seconds / floor, side.allSaved ? "yes" : "NO", one.seconds,
        one.seconds / floor, one.allSaved ? "yes" : "NO");
  }
  const double t = qvbench::Median(together), a = qvbench::Median(apart);
  std::printf(
      "median: side by side %.2f s = %.2f x the one-site floor (goal <= 1.5); one after "
      "another %.2f s = %.2f x the sum of floors\n",
      t, t / floor, a, a / (floor * bookCount));
  qv::ExitCleanup();
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
