// One search, every site: a book looked for by its title or author on the site of every rule
// that can search, side by side. Each site is asked on a thread of its own, through its site's
// pacing, and given at most a time limit (15 s) from the search's start; a site that fails is
// listed with its reason and never holds up or hides the others. The books found are ranked
// (exact title first, then titles holding the keyword, then the author's books, then whatever
// else the sites gave) and the same title and author from several sites make one group.
//
// A search reports to its observer as each site answers, from the search's own threads, with
// none of its locks held; the observer must not block (a window queues what it is told). Every
// report carries the whole search so far; they come in order, the finished search last.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "rules/rule.h"
#include "rules/rule_store.h"
#include "text/gbk_text.h"
#include "toc/site_search.h"

namespace qv {

// How long one site may take to answer a search.
inline constexpr std::chrono::milliseconds kSiteSearchLimit{15000};

// How a book's title and author match the keyword, best first.
enum class SearchMatch {
  kExactTitle,     // the title is the keyword
  kTitleContains,  // the title holds the keyword
  kAuthor,         // the author's name holds the keyword
  kOther,          // the site found it for another reason
};

// One book as the results list shows it: the same title and author from every site that has it.
struct SearchGroup {
  Text title;
  Text author;
  Text latest;  // the latest chapter, of the first site that shows one
  SearchMatch match = SearchMatch::kOther;
  std::vector<SearchHit> hits;  // one per address, in rule order

  // The names of the rules whose sites have it, each once, in rule order.
  std::vector<Text> Sites() const;
};

// The hits ranked and grouped for `keyword`: by match, then books more sites have first, then
// in the order of the rules and of each site's own result page. Title and author compare
// without regard to spaces and ASCII letter case.
std::vector<SearchGroup> RankSearchHits(std::string_view keyword, std::vector<SearchHit> hits);

// A site that gave no book.
struct FailedSite {
  Text rule;
  int ruleOrder = 0;
  SearchFailure failure = SearchFailure::kNone;
  Text reason;  // 超时, HTTP 500, 无法连接, 未找到结果, 正则表达式错误, ...
  Text detail;
};

// A search as it stands.
struct SearchResults {
  int search = 0;   // which search of its BookSearch (1, 2, ...); 0 before the first
  Text keyword;
  std::vector<SearchGroup> groups;   // ranked
  std::vector<FailedSite> failures;  // in rule order
  int sites = 0;      // sites asked
  int answered = 0;   // sites that gave books or failed so far
  bool finished = false;
  bool cancelled = false;

  bool Found() const { return !groups.empty(); }
};

class SearchObserver {
 public:
  virtual ~SearchObserver() = default;
  // A site answered, failed or ran out of time.
  virtual void SearchChanged(const SearchResults& /*results*/) {}
  // Every site has answered or failed, or the search was cancelled: the last report of it.
  virtual void SearchFinished(const SearchResults& /*results*/) {}
};

// What Start did.
enum class SearchStart {
  kStarted,
  kBusy,       // a search is under way
  kNoKeyword,  // the keyword is empty
  kNoRule,     // none of the rules can search
};

// The rules of the store that can search (搜索网址 set), in file order.
std::vector<Rule> SearchRules(const RuleStore& store);

class BookSearch {
 public:
  // `observer` (may be null) is told of every search; it must outlive the BookSearch.
  explicit BookSearch(SearchObserver* observer = nullptr);
  // Cancels the search under way and waits for its threads (a transfer ends within a second).
  // Never from an observer.
  ~BookSearch();
  BookSearch(const BookSearch&) = delete;
  BookSearch& operator=(const BookSearch&) = delete;

  // Searches every rule of `rules` that can search for `keyword` (the program's text), each site
  // given `siteLimit` from now. Returns at once.
  SearchStart Start(Text keyword, const std::vector<Rule>& rules,
                    std::chrono::milliseconds siteLimit = kSiteSearchLimit);
  // Ends the search under way at once: its end is told (cancelled, with what came so far) before
  // this returns, and nothing later of it is; its transfers end in the background.
  void Cancel();
  // Waits until the search under way (or the last one) has finished and its end was told.
  // Never from an observer.
  SearchResults Wait();
  // The search under way (or the last one) as it stands.
  SearchResults Results() const;
  bool Running() const;

 private:
  struct Run;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void SiteWork(const std::shared_ptr<Run>& run, size_t site);
  void Watch(const std::shared_ptr<Run>& run);
  // Takes a site's answer into the run (unless the run is over) and tells it.
  void SiteAnswered(const std::shared_ptr<Run>& run, size_t site, SiteSearch answer);
  SearchResults ResultsLocked(const Run& run) const;
  // A state of the run to tell, numbered in the order the states were made.
  struct Report {
    SearchResults results;
    uint64_t sequence = 0;
  };
  Report ReportLocked(const Run& run);
  // Tells the report unless a later one was told already; the end of the run is then marked
  // as told, for Wait.
  void Publish(const std::shared_ptr<Run>& run, const Report& report);
  // False when no thread could be made.
  bool StartThread(std::function<void()> work);
  void CollectDone();

  SearchObserver* observer_;
  mutable std::mutex mu_;  // guards everything below but the telling
  std::condition_variable changed_;
  std::shared_ptr<Run> run_;
  int searches_ = 0;
  uint64_t sequence_ = 0;
  std::vector<Worker> workers_;
  // Telling: one report at a time, a report older than the last told dropped. Recursive, so an
  // observer may cancel from within a report.
  std::recursive_mutex tellMu_;
  uint64_t told_ = 0;
};

}  // namespace qv
