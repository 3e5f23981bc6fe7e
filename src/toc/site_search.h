// A book looked for by its name on one site, the way the site's rule describes its search: the
// request (搜索网址 with the keyword put in for {关键字}, a GET, or with 搜索参数 the POST of that
// form body, the keyword percent-encoded in 搜索编码), the result page fetched at the site's
// pace, and the books read from it with 搜索结果正则表达式. A site that sends an exact title
// straight to the book's page gives that page as its one result, read with the rule's 小说名 and
// 作者 patterns. The rule window's search test shows one such search step by step; BookSearch
// (book_search.h) runs one per rule, side by side.
#pragma once

#include <atomic>
#include <string_view>
#include <vector>

#include "rules/rule.h"
#include "text/gbk_text.h"

namespace qv {

// "{关键字}" in CP936: where the keyword goes in 搜索网址 and 搜索参数.
const Text& SearchKeywordPlaceholder();

// Whether the rule can search: its 搜索网址 is set.
bool RuleSearches(const Rule& rule);

// Why a site's search shows no book.
enum class SearchFailure {
  kNone,
  kTimedOut,        // 超时: no answer within the time limit
  kCannotConnect,   // 无法连接
  kHttpStatus,      // HTTP n: an answer with another status than 2xx
  kNotFound,        // 未找到结果: the page holds no result
  kBadPattern,      // 正则表达式错误: 搜索结果正则表达式 unset, not compiling, without the two
                    // groups of link and title, or cut off by its work limits
  kRefused,         // 网站拒绝访问: the page holds one of the rule's 拦截文字
  kTransfer,        // the transfer failed otherwise (页面过大, 连接中断, ...)
  kBadAddress,      // 搜索网址无效: no web address once the keyword is in, or no {关键字}
                    // (and, as 没有关键字, an empty keyword)
  kBadEncoding,     // 搜索编码无效: neither GBK nor UTF-8 (nor GB18030)
  kKeywordNotHeld,  // 关键字无法用GBK表示: the site was not asked
  kCancelled,       // 已取消
};

// The request a search sends.
struct SearchRequest {
  Text address;       // 搜索网址 with the keyword in it
  bool post = false;  // the POST of `body` (搜索参数 is set); else a GET of `address`
  Text body;          // the form body, keyword in it
  Text encoding;      // how the keyword and the other characters beyond ASCII were encoded
};

// The request of the rule's search for `keyword` (the program's text), or why none is made:
// `failure` kBadEncoding, kKeywordNotHeld or kBadAddress with `detail` saying what to change.
// The keyword is percent-encoded whole but for letters, digits and "-._~" (a space is "%20",
// so the text reads the same in a path, a query and a form body); ASCII of 搜索网址 and 搜索参数
// stays as written (a "%XX" there is the rule's own), their other characters are
// percent-encoded in the search encoding as well.
struct SearchRequestBuild {
  SearchRequest request;
  SearchFailure failure = SearchFailure::kNone;
  Text detail;
};
SearchRequestBuild BuildSearchRequest(const Rule& rule, std::string_view keyword);

// One book a site found.
struct SearchHit {
  Text title;
  Text author;   // empty when the site shows none
  Text latest;   // the latest chapter, when the site shows it
  Text address;  // the book's chapter-list page
  Text rule;     // the name of the rule whose site found it
  int ruleOrder = 0;  // that rule's place among the rules searched
  int place = 0;      // the book's place on the site's result page, from 0
};

// The most books one site's result page gives.
inline constexpr int kMaxSiteHits = 200;

// One site's search, step by step.
struct SiteSearch {
  Text rule;  // the rule's name
  int ruleOrder = 0;
  SearchRequest request;
  bool sent = false;       // the request went out (it was made, and its turn at the site came)
  int status = 0;          // HTTP status of the final answer; 0 without one
  Text finalAddress;       // where the answer came from, after redirects
  size_t bytes = 0;        // body bytes as received
  bool utf8 = false;       // the page was UTF-8 and was converted
  long long ms = 0;        // from asking for the site's turn to the end of the answer
  int matches = 0;         // matches of 搜索结果正则表达式
  bool straightToBook = false;  // the search was redirected to the book's own page
  std::vector<SearchHit> hits;
  SearchFailure failure = SearchFailure::kNone;
  Text reason;  // the short reason of a failure (超时, HTTP 500, 未找到结果, ...); CP936
  Text detail;  // what to look at, for the rule window's search test
  Text page;    // the result page's text, CP936

  bool Found() const { return !hits.empty(); }
};

// The short reason of a failure, as the results list shows it ("HTTP n" for kHttpStatus).
Text SearchFailureText(SearchFailure failure, int status = 0);

// Searches the rule's site for `keyword`: the request built, sent at the site's pace, and its
// answer read. `stop`, once set, ends the wait for the site's turn and the transfer (the result
// is then kCancelled). Safe on any thread; blocks until the site answers or stops.
SiteSearch SearchSite(const Rule& rule, std::string_view keyword,
                      const std::atomic<bool>* stop = nullptr, int ruleOrder = 0);

// The search as the rule window's search test shows it (CP936, lines ended by "\r\n"): the
// request, the answer, the books found, and for none the reason and what to look at.
Text FormatSearchCheck(const SiteSearch& search);

}  // namespace qv
