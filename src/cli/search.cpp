// quorvane-cli search: a book looked up by its title or author on the site of every rule that
// can search (or of the rules named), side by side; one line per book found on stdout, the
// sites that failed with their reasons on stderr, or all of it as one JSON object.
#include <algorithm>

#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/json.h"
#include "cli/terminal.h"
#include "toc/book_search.h"

namespace qv::cli {
namespace {

// The rules to ask: every rule that can search, or those named. nullopt, said, when a name
// names no rule or a rule that cannot search.
std::optional<std::vector<Rule>> RulesToAsk(const RuleFile& rules,
                                            const std::vector<std::string>& names) {
  const std::vector<Rule> searching = SearchRules(rules.store);
  if (names.empty()) return searching;
  const std::vector<Text> all = rules.store.ListNames();
  std::vector<Rule> chosen;
  for (const std::string& name : names) {
    const Text wanted = G(name);
    if (std::find(all.begin(), all.end(), wanted) == all.end()) {
      Err("no rule named \"" + name + "\"");
      return std::nullopt;
    }
    const auto found = std::find_if(searching.begin(), searching.end(),
                                    [&](const Rule& r) { return r.name == wanted; });
    if (found == searching.end()) {
      Err("the rule \"" + name + "\" cannot search: it has no 搜索网址");
      return std::nullopt;
    }
    const bool taken = std::any_of(chosen.begin(), chosen.end(),
                                   [&](const Rule& r) { return r.name == wanted; });
    if (!taken) chosen.push_back(*found);
  }
  return chosen;
}


void PrintJson(const SearchResults& r) {
  std::string json = "{\"keyword\":" + JsonString(U(r.keyword)) + ",\"results\":[";
  bool first = true;
  for (const SearchGroup& g : r.groups) {
    for (const SearchHit& h : g.hits) {
      json += std::string(first ? "" : ",") + "{\"title\":" + JsonString(U(h.title)) +
              ",\"author\":" + JsonString(U(h.author)) + ",\"latest\":" +
              (h.latest.empty() ? "null" : JsonString(U(h.latest))) +
              ",\"rule\":" + JsonString(U(h.rule)) + ",\"address\":" + JsonString(U(h.address)) +
              "}";
      first = false;
    }
  }
  json += "],\"failures\":[";
  first = true;
  for (const FailedSite& f : r.failures) {
    json += std::string(first ? "" : ",") + "{\"rule\":" + JsonString(U(f.rule)) +
            ",\"reason\":" + JsonString(U(f.reason)) +
            (f.detail.empty() ? "" : ",\"detail\":" + JsonString(U(f.detail))) + "}";
    first = false;
  }
  JsonOut(json + "]}");
}

}  // namespace

int CmdSearch(const RuleFile& rules, const std::string& keyword,
              const std::vector<std::string>& ruleNames, bool json) {
  const std::optional<std::vector<Rule>> asked = RulesToAsk(rules, ruleNames);
  if (!asked) return kExitUsage;
  if (asked->empty()) {
    Err("no rule can search: give a rule a 搜索网址 (see the README)");
    return kExitUsage;
  }
  ProcessObjects objects;
  BookSearch search;
  // Made before any thread of the search: they all leave Ctrl-C to the watch.
  InterruptWatch interrupt([&search] { search.Cancel(); });
  SearchStart start = SearchStart::kStarted;
  if (!interrupt.Unless([&] { start = search.Start(G(keyword), *asked); })) {
    return kExitInterrupted;
  }
  if (start == SearchStart::kNoKeyword) return Usage("the keyword is empty", "search");
  if (start != SearchStart::kStarted) {
    Err("the search could not start");
    return kExitUsage;
  }
  const SearchResults r = search.Wait();
  if (interrupt.Interrupted() || r.cancelled) return kExitInterrupted;

  if (json) {
    PrintJson(r);
  } else {
    for (const SearchGroup& g : r.groups) {
      for (const SearchHit& h : g.hits) {
        std::string line = U(h.title) + "\t" + U(h.author) + "\t" + U(h.rule) + "\t" +
                           U(h.address);
        if (!h.latest.empty()) line += "\t" + U(h.latest);
        Out(line);
      }
    }
  }
  for (const FailedSite& f : r.failures) {
    Note(U(f.rule) + ": " + U(f.reason), Tone::kWarning);
  }
  if (!r.Found()) {
    Note("nothing found for \"" + keyword + "\" on " + std::to_string(r.sites) +
         (r.sites == 1 ? " site" : " sites"));
    return kExitSomeFailed;
  }
  return kExitOk;
}

}  // namespace qv::cli
