/*
 * Runs one book search over many sites at a time. Start builds a Run with one Site per searching
 * rule, then starts a watch thread over the deadline and one thread per site. Each site thread
 * hands its answer to SiteAnswered, the watch marks unanswered sites as timed out at the deadline,
 * and Cancel ends the run early. Each of these changes the Run under mu_, takes a numbered Report
 * of it, and then Publishes it outside mu_, where tellMu_ and the sequence number drop any report
 * older than one already told.
 */
#include "toc/book_search.h"

#include <algorithm>
#include <map>
#include <system_error>
#include <utility>

#include "text/encoding.h"

namespace qv {
namespace {

// How a title or an author compares: without spaces, ASCII letters in lower case.
Text MatchKey(std::string_view text) { return AsciiLower(RemoveSpaces(text)); }

// The keyword, title and author all arrive already lowered and without spaces. A title that holds
// the keyword ranks as kTitleContains even if the author holds it too.
SearchMatch MatchOf(const Text& keyword, const Text& title, const Text& author) {
  if (keyword.empty()) return SearchMatch::kOther;
  if (title == keyword) return SearchMatch::kExactTitle;
  if (FindText(title, keyword) > 0) return SearchMatch::kTitleContains;
  if (FindText(author, keyword) > 0) return SearchMatch::kAuthor;
  return SearchMatch::kOther;
}

}  // namespace

// The linear search keeps the order of first appearance. That order is rule order, because
// RankSearchHits sorts the hits before grouping them.
std::vector<Text> SearchGroup::Sites() const {
  std::vector<Text> sites;
  for (const SearchHit& h : hits) {
    if (std::find(sites.begin(), sites.end(), h.rule) == sites.end()) sites.push_back(h.rule);
  }
  return sites;
}

// Sorting by (ruleOrder, place) first means each group's first hit, whose title, author and latest
// chapter the group shows, comes from the earliest rule.
std::vector<SearchGroup> RankSearchHits(std::string_view keyword, std::vector<SearchHit> hits) {
  std::stable_sort(hits.begin(), hits.end(), [](const SearchHit& a, const SearchHit& b) {
    return std::pair(a.ruleOrder, a.place) < std::pair(b.ruleOrder, b.place);
  });
  const Text key = MatchKey(keyword);
  std::vector<SearchGroup> groups;
  std::map<std::pair<Text, Text>, size_t> groupOf;
  for (SearchHit& hit : hits) {
    const Text title = MatchKey(hit.title);
    const Text author = MatchKey(hit.author);
    // Groups are keyed by the normalized title and author, so "Ab C" and "abc" by one author share
    // a group, shown in the spelling of its first hit.
    const auto [it, fresh] = groupOf.try_emplace({title, author}, groups.size());
    if (fresh) {
      SearchGroup g;
      g.title = hit.title;
      g.author = hit.author;
      g.match = MatchOf(key, title, author);
      groups.push_back(std::move(g));
    }
    SearchGroup& g = groups[it->second];
    const auto same = [&](const SearchHit& h) { return h.address == hit.address; };
    // A hit whose address the group already holds is dropped, so the same address never counts
    // twice.
    if (std::any_of(g.hits.begin(), g.hits.end(), same)) continue;
    if (g.latest.empty()) g.latest = hit.latest;
    g.hits.push_back(std::move(hit));
  }
  std::vector<size_t> siteCount(groups.size());
  for (size_t i = 0; i < groups.size(); ++i) siteCount[i] = groups[i].Sites().size();
  std::vector<size_t> order(groups.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // For example, groups A (kTitleContains, 1 site), B (kExactTitle, 1 site) and C (kTitleContains,
  // 3 sites) rank B, C, A. Ties keep the order of first appearance.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (groups[a].match != groups[b].match) return groups[a].match < groups[b].match;
    return siteCount[a] > siteCount[b];
  });
  std::vector<SearchGroup> ranked;
  ranked.reserve(groups.size());
  for (size_t i : order) ranked.push_back(std::move(groups[i]));
  return ranked;
}

// Rules are addressed by 1-based position, up to the number of names. A rule whose search address
// is blank after trimming is skipped without a full read.
std::vector<Rule> SearchRules(const RuleStore& store) {
  std::vector<Rule> rules;
  const size_t count = store.ListNames().size();
  for (size_t i = 1; i <= count; ++i) {
    // The settings are read whatever fields are asked for.
    if (TrimSpaces(store.ReadRule(static_cast<int>(i), RuleFieldSet{}).settings.searchAddress).empty()) {
      continue;
    }
    rules.push_back(ReadRuleAt(store, static_cast<int>(i)));
  }
  return rules;
}

// The threads of one search share the Run through shared_ptr, so site threads still running after
// a newer search replaces run_ keep a valid Run. mu_ guards everything except Site::stop, which is
// atomic so that SearchSite can poll it without the lock. done makes each site count once in
// answered, whichever comes first: its answer or the watch.
struct BookSearch::Run {
  struct Site {
    Rule rule;
    int order = 0;
    std::atomic<bool> stop{false};
    bool done = false;  // answered, failed or out of time
  };
  int number = 0;
  Text keyword;
  std::chrono::steady_clock::time_point deadline;
  std::chrono::milliseconds limit{0};
  std::vector<std::unique_ptr<Site>> sites;
  std::vector<SearchHit> hits;
  std::vector<FailedSite> failures;
  int answered = 0;
  bool finished = false;
  bool cancelled = false;
  bool endTold = false;

  // The failures are re-sorted after each insert, so they read in rule order whatever order the
  // sites fail in.
  void Failed(const Site& site, SearchFailure failure, Text reason, Text detail) {
    failures.push_back(FailedSite{site.rule.name, site.order, failure, std::move(reason),
                                  std::move(detail)});
    std::stable_sort(failures.begin(), failures.end(),
                     [](const FailedSite& a, const FailedSite& b) { return a.ruleOrder < b.ruleOrder; });
  }
};

BookSearch::BookSearch(SearchObserver* observer) : observer_(observer) {}

// The workers are moved out under the lock and joined outside it, so a finishing thread that still
// needs mu_ is not blocked by the join.
BookSearch::~BookSearch() {
  Cancel();
  std::vector<Worker> workers;
  {
    std::lock_guard lock(mu_);
    workers.swap(workers_);
  }
  for (Worker& w : workers) w.thread.join();
}

SearchStart BookSearch::Start(Text keyword, const std::vector<Rule>& rules,
                              std::chrono::milliseconds siteLimit) {
  keyword = TrimSpaces(keyword);
  if (keyword.empty()) return SearchStart::kNoKeyword;
  auto run = std::make_shared<Run>();
  for (const Rule& rule : rules) {
    if (!RuleSearches(rule)) continue;
    auto site = std::make_unique<Run::Site>();
    site->rule = rule;
    site->order = static_cast<int>(run->sites.size());
    run->sites.push_back(std::move(site));
  }
  if (run->sites.empty()) return SearchStart::kNoRule;
  // Joins the threads of earlier searches that have ended, so workers_ does not grow from search
  // to search.
  CollectDone();
  Report first;
  {
    std::lock_guard lock(mu_);
    // Only an unfinished run refuses a new search. In that case the Run prepared above is
    // discarded.
    if (run_ && !run_->finished) return SearchStart::kBusy;
    run->number = ++searches_;
    run->keyword = std::move(keyword);
    run->limit = siteLimit;
    run->deadline = std::chrono::steady_clock::now() + siteLimit;
    run_ = run;
    first = ReportLocked(*run);
  }
  // This first report (nothing answered yet) is told before any thread starts, so it precedes
  // every site's report.
  Publish(run, first);
  // The watch over the time limit first: without it no site may start.
  const bool watched = StartThread([this, run] { Watch(run); });
  for (size_t i = 0; i < run->sites.size(); ++i) {
    // A site whose thread cannot start, or every site when the watch could not start, is answered
    // at once as a kTransfer failure. The run still finishes once all sites are counted.
    if (!watched || !StartThread([this, run, i] { SiteWork(run, i); })) {
      SiteSearch unstarted;
      unstarted.failure = SearchFailure::kTransfer;
      unstarted.reason = Utf8ToGbk("无法启动");
      unstarted.detail = Utf8ToGbk("没有线程可用来搜索这个网站");
      SiteAnswered(run, i, std::move(unstarted));
    }
  }
  return SearchStart::kStarted;
}

void BookSearch::Cancel() {
  std::shared_ptr<Run> run;
  Report end;
  {
    std::lock_guard lock(mu_);
    // Cancelling an absent or finished search does nothing, so a second Cancel, or one after the
    // deadline, tells nothing.
    if (!run_ || run_->finished) return;
    run = run_;
    for (auto& site : run->sites) site->stop.store(true, std::memory_order_release);
    run->cancelled = true;
    // Once finished is set, later SiteAnswered calls return untold, and the watch, woken by
    // Publish, returns.
    run->finished = true;
    end = ReportLocked(*run);
  }
  Publish(run, end);
}

SearchResults BookSearch::Wait() {
  std::unique_lock lock(mu_);
  // Waits for endTold rather than finished, so SearchFinished has returned before Wait does. With
  // no search yet, the results are empty, with search 0.
  changed_.wait(lock, [this] { return !run_ || run_->endTold; });
  return run_ ? ResultsLocked(*run_) : SearchResults{};
}

SearchResults BookSearch::Results() const {
  std::lock_guard lock(mu_);
  return run_ ? ResultsLocked(*run_) : SearchResults{};
}

bool BookSearch::Running() const {
  std::lock_guard lock(mu_);
  return run_ && !run_->finished;
}

void BookSearch::SiteWork(const std::shared_ptr<Run>& run, size_t site) {
  Run::Site& s = *run->sites[site];
  SiteSearch answer = SearchSite(s.rule, run->keyword, &s.stop, s.order);
  answer.page = Text();  // the results list needs none of the page
  SiteAnswered(run, site, std::move(answer));
}

void BookSearch::SiteAnswered(const std::shared_ptr<Run>& run, size_t site, SiteSearch answer) {
  Report report;
  {
    std::lock_guard lock(mu_);
    Run::Site& s = *run->sites[site];
    // A site that answers after the time limit or the cancel is not heard.
    if (run->finished || s.done) return;
    s.done = true;
    ++run->answered;
    if (answer.Found()) {
      for (SearchHit& h : answer.hits) run->hits.push_back(std::move(h));
    } else {
      run->Failed(s, answer.failure, std::move(answer.reason), std::move(answer.detail));
    }
    // The report that counts the last site is the finished one, told through SearchFinished.
    run->finished = run->answered == static_cast<int>(run->sites.size());
    report = ReportLocked(*run);
  }
  Publish(run, report);
}

void BookSearch::Watch(const std::shared_ptr<Run>& run) {
  Report end;
  {
    std::unique_lock lock(mu_);
    // The wait returns early when the run finishes, because Publish notifies changed_. Past the
    // deadline, each site not yet done is counted as timed out and told to stop.
    changed_.wait_until(lock, run->deadline, [&] { return run->finished; });
    if (run->finished) return;
    // The limit is shown in whole seconds, rounded up: 15000 ms gives 15 and 1500 ms gives 2.
    const long long seconds = (run->limit.count() + 999) / 1000;
    for (auto& site : run->sites) {
      if (site->done) continue;
      site->done = true;
      site->stop.store(true, std::memory_order_release);
      ++run->answered;
      run->Failed(*site, SearchFailure::kTimedOut, SearchFailureText(SearchFailure::kTimedOut),
                  Utf8ToGbk("网站在 ") + Decimal(seconds) + Utf8ToGbk(" 秒内没有应答：请稍后重试"));
    }
    run->finished = true;
    end = ReportLocked(*run);
  }
  Publish(run, end);
}

SearchResults BookSearch::ResultsLocked(const Run& run) const {
  SearchResults r;
  r.search = run.number;
  r.keyword = run.keyword;
  // The ranking is rebuilt from every hit each time, so each report carries the full ranked list.
  r.groups = RankSearchHits(run.keyword, run.hits);
  r.failures = run.failures;
  r.sites = static_cast<int>(run.sites.size());
  r.answered = run.answered;
  r.finished = run.finished;
  r.cancelled = run.cancelled;
  return r;
}

BookSearch::Report BookSearch::ReportLocked(const Run& run) {
  // sequence_ is advanced under mu_, so report numbers follow the order in which the states were
  // made.
  return Report{ResultsLocked(run), ++sequence_};
}

// changed_ is notified before tellMu_ is taken, so the watch wakes without waiting on the
// observer. If two threads make reports 5 and 6 and 6 is told first, 5 is dropped. endTold is set
// only after SearchFinished returns.
void BookSearch::Publish(const std::shared_ptr<Run>& run, const Report& report) {
  const bool end = report.results.finished;
  if (end) changed_.notify_all();  // the watch over the time limit ends
  {
    std::lock_guard lock(tellMu_);
    if (report.sequence > told_) {
      told_ = report.sequence;
      if (observer_ != nullptr && end) observer_->SearchFinished(report.results);
      if (observer_ != nullptr && !end) observer_->SearchChanged(report.results);
    }
  }
  if (!end) return;
  {
    std::lock_guard lock(mu_);
    run->endTold = true;
  }
  changed_.notify_all();
}

// done is set only after the work returns, so CollectDone joins only threads that are exiting. If
// std::thread cannot make a thread, it throws system_error.
bool BookSearch::StartThread(std::function<void()> work) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([work = std::move(work), done] {
      work();
      done->store(true, std::memory_order_release);
    });
    std::lock_guard lock(mu_);
    workers_.push_back(Worker{std::move(thread), std::move(done)});
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// stable_partition moves finished workers to the back. They are joined after mu_ is released.
void BookSearch::CollectDone() {
  std::vector<Worker> done;
  {
    std::lock_guard lock(mu_);
    const auto finished = std::stable_partition(workers_.begin(), workers_.end(), [](const Worker& w) {
      return !w.done->load(std::memory_order_acquire);
    });
    std::move(finished, workers_.end(), std::back_inserter(done));
    workers_.erase(finished, workers_.end());
  }
  for (Worker& w : done) w.thread.join();
}

}  // namespace qv
