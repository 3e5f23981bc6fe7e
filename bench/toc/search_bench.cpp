// One search across 20 rules whose sites each answer after 300 ms, beside a search of one such
// site, in the same run: the time from the start to the last site's answer for each, and the
// many-site search against the slowest site's 300 ms (the bar is 1.5 × that, where asking the
// sites one after another would take 20 × 300 ms). Medians of the rounds; nothing is asserted.
//
//   search_bench [sites=20] [delayMs=300] [rounds=5]
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/timing.h"
#include "test_site.h"
#include "text/encoding.h"
#include "toc/book_search.h"

namespace {

using qvbench::Clock;
using qvbench::Median;
using qvbench::Ms;

// A search's time, and whether every site gave its book.
double TimedSearch(qv::BookSearch& search, const std::vector<qv::Rule>& rules, bool& complete) {
  const auto t0 = Clock::now();
  search.Start(qv::Utf8ToGbk("天玄记"), rules);
  const qv::SearchResults r = search.Wait();
  const double ms = Ms(Clock::now() - t0);
  complete = r.failures.empty() && !r.groups.empty() &&
             r.groups.front().Sites().size() == rules.size();
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int siteCount = argc > 1 ? std::atoi(argv[1]) : 20;
  const int delayMs = argc > 2 ? std::atoi(argv[2]) : 300;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;

  std::vector<std::unique_ptr<qvtest::TestSite>> sites;
  std::vector<qv::Rule> rules;
  for (int i = 0; i < siteCount; ++i) {
    auto site = std::make_unique<qvtest::TestSite>(qvtest::TestSite::Options{.threads = 4});
    site->Serve("/search.php",
                qvtest::SiteAnswer{.body = qv::Utf8ToGbk("<a href=\"/book/1/\">天玄记</a>"),
                                   .delayMs = delayMs});
    qv::Rule rule;
    rule.name = "site" + std::to_string(i + 1);
    rule.site = site->Base();
    rule.settings.searchAddress = site->Address("/search.php?q=") + qv::SearchKeywordPlaceholder();
    rule.settings.searchEncoding = "GBK";
    rule.settings.searchResults = "<a href=\"(.*?)\">(.*?)</a>";
    rules.push_back(std::move(rule));
    sites.push_back(std::move(site));
  }
  const std::vector<qv::Rule> one(rules.begin(), rules.begin() + 1);

  qv::BookSearch search;
  bool complete = true;
  TimedSearch(search, rules, complete);  // connections and the pattern's first compile
  std::vector<double> single, all;
  int incomplete = 0;
  for (int r = 0; r < rounds; ++r) {
    single.push_back(TimedSearch(search, one, complete));
    incomplete += complete ? 0 : 1;
    all.push_back(TimedSearch(search, rules, complete));
    incomplete += complete ? 0 : 1;
  }
  const double singleMs = Median(single);
  const double allMs = Median(all);
  std::printf("search of 1 site answering after %d ms:   %8.1f ms (median of %d)\n", delayMs,
              singleMs, rounds);
  std::printf("search of %d sites answering after %d ms: %8.1f ms (median of %d)\n", siteCount,
              delayMs, allMs, rounds);
  std::printf("%d sites / 1 site: %.2f; %d sites / slowest site (%d ms): %.2f (bar 1.5; one "
              "after another would be %d)\n",
              siteCount, allMs / singleMs, siteCount, delayMs, allMs / delayMs, siteCount);
  if (incomplete > 0) std::printf("searches with a site missing: %d\n", incomplete);
  return 0;
}
