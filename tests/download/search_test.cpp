// Finding a book by its name on the rules' sites, against the test site: the request each rule
// sends (the keyword encoded for the site), the books read from each result page, one search
// over five sites side by side (GBK by GET, UTF-8 by POST, a redirect to the book's page, an
// HTTP 500, one that never answers) with its ranking, grouping, failures and time limit, a
// cancelled search, the rule window's search test, and a result's address opened by a book
// session.
#include <chrono>
#include <tuple>

#include "book_site.h"
#include "rules/rule_store.h"
#include "session_fixture.h"
#include "toc/book_search.h"
#include "toc/site_search.h"

namespace qvtest {
namespace {

using qv::SearchFailure;

// 天玄记 percent-encoded in CP936 and in UTF-8.
const std::string kTianGbk = "%CC%EC%D0%FE%BC%C7";
// The two encodings of the same keyword, which the request checks and the test sites compare
// against. A single-site keyword check appends further escapes to these constants.
const std::string kTianUtf8 = "%E5%A4%A9%E7%8E%84%E8%AE%B0";

// `rule` given the search settings (UTF-8 literals; empty: not set).
qv::Rule WithSearch(qv::Rule rule, const char* name, const std::string& site,
                    const std::string& address, const char* body, const char* encoding,
                    const char* results) {
  // `rule` is taken by value, so each call works on a copy of the base rule, whether that is a
  // default rule or an empty `qv::Rule{}`. Only the name, site and four search settings are
  // overwritten; everything else the base rule carries stays, such as the title pattern a default
  // rule brings.
  rule.name = G(name);
  rule.site = site;
  rule.settings.searchAddress = G(address.c_str());
  rule.settings.searchBody = G(body);
  rule.settings.searchEncoding = G(encoding);
  rule.settings.searchResults = G(results);
  return rule;
}

// Records what a search reports, in order.
class SearchRecorder : public qv::SearchObserver {
 public:
  // One callback as it arrived. `at` lets a test compare the final report's time against the
  // search's start plus its time limit.
  struct Report {
    bool finished;
    qv::SearchResults results;
    std::chrono::steady_clock::time_point at;
  };
  // Both callbacks go through `Add`, which holds `mu_`. `Reports` takes the same lock and returns
  // a copy, so a test reads a consistent snapshot even while a running search may still append.
  void SearchChanged(const qv::SearchResults& r) override { Add(false, r); }
  void SearchFinished(const qv::SearchResults& r) override { Add(true, r); }
  std::vector<Report> Reports() {
    std::lock_guard lock(mu_);
    return reports_;
  }
  // Counts only the finished reports. The tests expect exactly one per search, so a cancelled
  // search must not report a second end.
  int Finishes() {
    int n = 0;
    for (const Report& r : Reports()) n += r.finished ? 1 : 0;
    return n;
  }

 private:
  void Add(bool finished, const qv::SearchResults& r) {
    std::lock_guard lock(mu_);
    reports_.push_back({finished, r, std::chrono::steady_clock::now()});
  }
  std::mutex mu_;
  std::vector<Report> reports_;
};

// A keyword as the front ends hand it over: the program's text, every character kept.
Text K(const char* utf8) { return qv::Utf8ToGb18030(utf8); }

// Turns program texts into UTF-8 so they can be compared with the UTF-8 literals of the
// expectations.
std::vector<std::string> Utf8(const std::vector<Text>& texts) {
  std::vector<std::string> out;
  for (const Text& t : texts) out.push_back(qv::GbkToUtf8(t));
  return out;
}

// ---- The request of a rule's search ----------------------------------------------------------

TEST(SearchRequestTest, KeywordEncodedForTheSite) {
  // When `failure` is not kNone, only a non-empty detail is checked and the want fields stay
  // empty. Otherwise the built address and body must match exactly.
  struct Case {
    const char* what;
    const char* keyword;  // UTF-8
    const char* encoding;
    std::string address;
    const char* body;
    SearchFailure failure;
    std::string wantAddress;
    std::string wantBody;
  };
  // `{关键字}` is the placeholder the rule's address or body carries. `sent` is the fixed part that
  // survives it, so each expected address is `sent` plus the encoded keyword.
  const std::string q = "http://so.example.com/s.php?q={关键字}";
  const std::string sent = "http://so.example.com/s.php?q=";
  // Worked examples: in the punctuation case, space becomes %20, & becomes %26, % becomes %25, the
  // quotes become %22 and %27, + becomes %2B, = becomes %3D, / becomes %2F and ? becomes %3F,
  // while `Ab-9._~` passes unchanged. The encoding name is matched after trimming and regardless
  // of letter case. An empty name means UTF-8, and leading and trailing spaces of the keyword
  // (including a full-width one) are dropped.
  const std::vector<Case> cases = {
      {"GBK", "天玄记", "GBK", q, "", SearchFailure::kNone, sent + kTianGbk, ""},
      {"UTF-8 by default", "天玄记", "", q, "", SearchFailure::kNone, sent + kTianUtf8, ""},
      {"letter case and spaces of the name", "天玄记", " utf-8 ", q, "", SearchFailure::kNone,
       sent + kTianUtf8, ""},
      {"spaces around trimmed, inside kept", "  斗破 苍穹　", "GBK", q, "", SearchFailure::kNone,
       sent + "%B6%B7%C6%C6%20%B2%D4%F1%B7", ""},
      {"space & % quotes + =", "a b&c%d\"e'f+g=h/i?", "GBK", q, "", SearchFailure::kNone,
       sent + "a%20b%26c%25d%22e%27f%2Bg%3Dh%2Fi%3F", ""},
      {"unreserved kept", "Ab-9._~", "UTF-8", q, "", SearchFailure::kNone, sent + "Ab-9._~", ""},
      {"euro sign", "€", "GBK", q, "", SearchFailure::kNone, sent + "%80", ""},
      {"euro sign in UTF-8", "€", "UTF-8", q, "", SearchFailure::kNone, sent + "%E2%82%AC", ""},
      {"a character GBK lacks: not asked", "天玄记𠀾", "GBK", q, "",
       SearchFailure::kKeywordNotHeld, "", ""},
      {"the same in UTF-8", "𠀾", "UTF-8", q, "", SearchFailure::kNone,
       sent + "%F0%A0%80%BE", ""},
      {"POST body, literal Chinese in the site's encoding", "天玄记", "GBK",
       "http://so.example.com/modules/article/search.php", "searchtype=书名&searchkey={关键字}",
       SearchFailure::kNone, "http://so.example.com/modules/article/search.php",
       "searchtype=%CA%E9%C3%FB&searchkey=" + kTianGbk},
      {"placeholder twice, rule's own %XX kept", "天玄记", "UTF-8",
       "http://so.example.com/{关键字}/s?a=%41&q={关键字}", "", SearchFailure::kNone,
       "http://so.example.com/" + kTianUtf8 + "/s?a=%41&q=" + kTianUtf8, ""},
      {"no placeholder", "天玄记", "", "http://so.example.com/s.php", "",
       SearchFailure::kBadAddress, "", ""},
      {"unknown encoding", "天玄记", "BIG5", q, "", SearchFailure::kBadEncoding, "", ""},
      {"no web address", "天玄记", "", "ftp://so.example.com/{关键字}", "",
       SearchFailure::kBadAddress, "", ""},
  };
  // Each case builds an otherwise empty rule named "r" with no site, so only the address, body and
  // encoding shape the request.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const qv::Rule rule = WithSearch({}, "r", "", c.address, c.body, c.encoding, "");
    // `K` goes through GB18030, so a character outside GBK still reaches the builder. That is what
    // lets the GBK case report kKeywordNotHeld instead of silently losing the character.
    const qv::SearchRequestBuild b = qv::BuildSearchRequest(rule, K(c.keyword));
    EXPECT_EQ(b.failure, c.failure) << qv::GbkToUtf8(b.detail);
    // A failed build is checked only for an explanation; its request fields are not compared.
    if (c.failure != SearchFailure::kNone) {
      EXPECT_FALSE(b.detail.empty());
      continue;
    }
    EXPECT_EQ(b.request.address, c.wantAddress);
    // A rule with a non-empty search body is expected to POST it; an empty body means GET with the
    // keyword in the address.
    EXPECT_EQ(b.request.post, *c.body != '\0');
    EXPECT_EQ(b.request.body, c.wantBody);
  }
  // The character that is missing is named.
  const qv::Rule gbk = WithSearch({}, "r", "", q, "", "GBK", "");
  // The same GBK rule again, to check that the detail quotes the character GBK cannot hold.
  const qv::SearchRequestBuild lacking = qv::BuildSearchRequest(gbk, K("天玄记𠀾"));
  // The detail is read as GB18030 because the quoted character lies outside GBK.
  EXPECT_NE(qv::Gb18030ToUtf8(lacking.detail).find("“𠀾”"), std::string::npos)
      << qv::Gb18030ToUtf8(lacking.detail);
}

// ---- Ranking and grouping ---------------------------------------------------------------------

TEST(SearchRankTest, ExactTitleThenTitleThenAuthorAndSitesGrouped) {
  // `order` is the rule's place among the searched rules and `place` is the hit's position on that
  // site's result page.
  struct Hit {
    const char* title;
    const char* author;
    const char* rule;
    int order;
    int place;
    const char* address;
  };
  // Given out of ranking order. The spaced title and author from 乙站 must join the 丙站 hit, 丁站
  // repeats 丙站's address, and two titles differ only in letter case.
  const std::vector<Hit> given = {
      {"古剑奇谭", "王五", "甲站", 0, 0, "http://a/4"},
      {"山海歌", "天玄记", "甲站", 0, 1, "http://a/3"},
      {"天玄记外传", "李四", "甲站", 0, 2, "http://a/2"},
      {"天玄记", "赵六", "甲站", 0, 3, "http://a/6"},
      {"天玄记", "张三", "丙站", 2, 0, "http://c/1"},
      {"天玄 记", "张 三", "乙站", 1, 0, "http://b/1"},  // the same book, spaced otherwise
      {"天玄记", "张三", "丁站", 3, 0, "http://c/1"},    // a second rule for the same address
      {"ABC天玄记", "x", "乙站", 1, 1, "http://b/2"},
      {"abc天玄记", "X", "甲站", 0, 4, "http://a/5"},    // letter case does not part them
  };
  std::vector<qv::SearchHit> hits;
  for (const Hit& h : given) {
    qv::SearchHit hit;
    hit.title = G(h.title);
    hit.author = G(h.author);
    hit.rule = G(h.rule);
    hit.ruleOrder = h.order;
    hit.place = h.place;
    hit.address = h.address;
    hits.push_back(hit);
  }
  const std::vector<qv::SearchGroup> groups = qv::RankSearchHits(G(" 天玄记 "), hits);
  struct Want {
    const char* title;  // as the first site in rule order shows it
    qv::SearchMatch match;
    std::vector<std::string> sites;
    std::vector<std::string> addresses;
  };
  // Within one match kind, the expected order puts groups found on two sites ahead of single-site
  // ones, for example the 乙站/丙站 group before 甲站's alone.
  const std::vector<Want> want = {
      {"天玄 记", qv::SearchMatch::kExactTitle, {"乙站", "丙站"}, {"http://b/1", "http://c/1"}},
      {"天玄记", qv::SearchMatch::kExactTitle, {"甲站"}, {"http://a/6"}},
      {"abc天玄记", qv::SearchMatch::kTitleContains, {"甲站", "乙站"}, {"http://a/5", "http://b/2"}},
      {"天玄记外传", qv::SearchMatch::kTitleContains, {"甲站"}, {"http://a/2"}},
      {"山海歌", qv::SearchMatch::kAuthor, {"甲站"}, {"http://a/3"}},
      {"古剑奇谭", qv::SearchMatch::kOther, {"甲站"}, {"http://a/4"}},
  };
  // ASSERT rather than EXPECT, so the indexed loop below never reads past `groups`.
  ASSERT_EQ(groups.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(qv::GbkToUtf8(groups[i].title), want[i].title);
    EXPECT_EQ(groups[i].match, want[i].match);
    EXPECT_EQ(Utf8(groups[i].Sites()), want[i].sites);
    std::vector<std::string> addresses;
    for (const qv::SearchHit& h : groups[i].hits) addresses.push_back(h.address);
    EXPECT_EQ(addresses, want[i].addresses);
  }
}

// ---- The five sites ---------------------------------------------------------------------------

class SearchTest : public SessionTest {
 protected:
  // Each test site answers only the requests its rule should send. A request in the wrong encoding
  // or method gets an empty or refused page and so shows up as a failure or missing hits.
  void SetUp() override {
    SessionTest::SetUp();
    const std::vector<Text> titles = Gs({"第一章 起", "第二章 承", "第三章 转"});
    const std::vector<Text> bodies = Gs({"一", "二", "三"});
    // 甲站: a GBK site searched by GET, its books in 零点看书's markup.
    gbkSite.SetBook(G("天玄记"), G("张三"), titles, bodies);
    // Results come back only when the query ends with the CP936 form of the keyword; any other
    // keyword gets an empty table.
    gbkSite.Handle("/modules/article/search.php", [this](const SiteRequest& r) {
      const bool tian = r.target.ends_with("searchkey=" + kTianGbk);
      return SiteAnswer{.body = tian ? GbkResults() : G("<table></table>")};
    });
    // 乙站: a UTF-8 site searched by POST, which answers on a page of its own (a redirect).
    postSite.Handle("/search", [](const SiteRequest& r) {
      // A GET here is refused with 405, so a rule that failed to POST would fail visibly.
      if (r.method != "POST") return SiteAnswer{.status = 405};
      // The 302 sends the reader to /result/?id=5, so the relative links on that page resolve
      // under /result/.
      return SiteAnswer{.status = 302, .headers = {{"Location", "/result/?id=5"}}};
    });
    postSite.Handle("/result/", [this](const SiteRequest&) {
      // The redirected request carries no keyword, so the page decides from the body of the last
      // POST logged at /search.
      const bool tian = postSite.Log("/search").back().body.ends_with(kTianUtf8);
      return SiteAnswer{.body = tian ? PostResults() : "<ul></ul>",
                        .contentType = "text/html; charset=utf-8"};
    });
    // 丙站: sends an exact title straight to the book's page (笔趣阁's markup).
    bookSite.SetBook(G("天玄记"), G("张三"), titles, bodies);
    // Every query is redirected to the book's own page. This is the case where the search result
    // is the book itself, read with the rule's title pattern.
    bookSite.Handle("/s.php", [](const SiteRequest&) {
      return SiteAnswer{.status = 302, .headers = {{"Location", "/book/index.html"}}};
    });
    // 丁站 fails, 戊站 never answers.
    errorSite.Serve("/search.php", SiteAnswer{.body = "error", .status = 500});
    silentSite.Serve("/search.php", SiteAnswer{.silent = true});

    // An empty body makes these rules search by GET.
    const char* noBody = "";
    // Rule order matters: it is the `ruleOrder` ranking uses to choose a group's shown title. 甲站's
    // pattern has four groups (link, title, author, latest chapter), 乙站's has three, and the rest
    // have link and title only.
    rules = {
        WithSearch(DefaultRule("零点看书"), "甲站", gbkSite.Base(),
                   gbkSite.Address("/modules/article/search.php?searchkey={关键字}"), noBody, "GBK",
                   "<tr><td><a href=\"([^\"]*)\">(.*?)</a></td><td>(.*?)</td><td><a [^>]*>(.*?)</a></td></tr>"),
        WithSearch(qv::Rule{}, "乙站", postSite.Base(), postSite.Address("/search"),
                   "searchtype=all&searchkey={关键字}", "UTF-8",
                   "<li><a href='(.*?)'>(.*?)</a> 作者：(.*?)</li>"),
        WithSearch(DefaultRule("笔趣阁"), "丙站", bookSite.Base(), bookSite.Address("/s.php?q={关键字}"),
                   noBody, "", "<div class=\"result\"><a href=\"(.*?)\">(.*?)</a>"),
        WithSearch(qv::Rule{}, "丁站", errorSite.Base(), errorSite.Address("/search.php?k={关键字}"),
                   noBody, "", "<a href=\"(.*?)\">(.*?)</a>"),
        WithSearch(qv::Rule{}, "戊站", silentSite.Base(), silentSite.Address("/search.php?k={关键字}"),
                   noBody, "", "<a href=\"(.*?)\">(.*?)</a>"),
    };
  }

  // 甲站's results, in another order than their ranking; the exact title is marked up.
  std::string GbkResults() const {
    // One table row. The latest-chapter link is the book link plus "99.html", and the rule's
    // pattern takes that cell's text as the latest chapter.
    const auto row = [](const char* link, const char* title, const char* author, const char* latest) {
      return std::string("<tr><td><a href=\"") + link + "\">" + title + "</a></td><td>" + author +
             "</td><td><a href=\"" + link + "99.html\">" + latest + "</a></td></tr>\r\n";
    };
    // The exact title is wrapped in a font tag, which reading must strip before it can match the
    // keyword.
    return G(("<table>\r\n" + row("/book/12/", "天玄记外传", "李四", "第十章") +
              row("/book/index.html", "<font color=\"red\">天玄记</font>", "张三", "第三章 转") +
              row("/book/13/", "山海歌", "天玄记", "第一章") +
              row("/book/14/", "古剑奇谭", "王五", "第二章") + "</table>")
                 .c_str());
  }
  // 乙站's results (UTF-8), links relative to the result page.
  static std::string PostResults() {
    // Two books with the same title. The first author is written with a space inside, so only
    // space-insensitive grouping joins it with 甲站's book.
    return "<ul>\r\n<li><a href='book/7/'>天玄记</a> 作者：张 三</li>\r\n"
           "<li><a href='book/8/'>天玄记</a> 作者：赵六</li>\r\n</ul>";
  }

  // The rules written to a rule file of their own (with the default rules, which cannot search)
  // and read back as the front ends read them.
  std::vector<qv::Rule> StoredRules(const std::vector<qv::Rule>& given) {
    // The rules are stored and read back, so the searches below use what the rule file keeps
    // rather than the in-memory rules.
    const qv::RuleStore store = qv::RuleStore::AtFile(fs::current_path() / "rules.xml");
    store.EnsureFile();
    for (const qv::Rule& r : given) store.AddRule(r.AsSiteRule());
    // The size check in the test relies on `SearchRules` leaving out rules that cannot search and
    // keeping the others in the order they were added.
    return qv::SearchRules(store);
  }

  // Looks a rule up by its name compared as program text.
  const qv::Rule& RuleNamed(const char* name) {
    for (const qv::Rule& r : rules) {
      if (r.name == G(name)) return r;
    }
    // On a missing name the test is marked failed, but a valid reference is still returned so the
    // caller does not crash.
    ADD_FAILURE() << "no rule " << name;
    return rules.front();
  }

  BookSite gbkSite{32, false, BookMarkup::Lingdian};
  TestSite postSite;
  BookSite bookSite;
  TestSite errorSite;
  TestSite silentSite;
  std::vector<qv::Rule> rules;
  SearchRecorder heard;  // what searches told (the session's own recorder is `recorder`)
};

TEST_F(SearchTest, EverySiteSideBySideRankedGroupedAndFailuresNamed) {
  // First, the round trip through the rule file must keep each rule's name, title pattern and all
  // four search settings, in the same order.
  const std::vector<qv::Rule> stored = StoredRules(rules);
  ASSERT_EQ(stored.size(), rules.size());
  for (size_t i = 0; i < rules.size(); ++i) {
    const qv::RuleSettings& a = stored[i].settings;
    const qv::RuleSettings& b = rules[i].settings;
    EXPECT_EQ(stored[i].name, rules[i].name);
    EXPECT_EQ(stored[i].titlePattern, rules[i].titlePattern);
    // `std::tie` compares the four settings in one assertion.
    EXPECT_EQ(std::tie(a.searchAddress, a.searchBody, a.searchEncoding, a.searchResults),
              std::tie(b.searchAddress, b.searchBody, b.searchEncoding, b.searchResults));
  }

  // Short enough for the test to finish quickly, and the silent site forces the search to run this
  // long.
  constexpr auto kLimit = std::chrono::milliseconds(3000);
  qv::BookSearch search(&heard);
  const auto start = std::chrono::steady_clock::now();
  // `Wait` blocks until the search has finished and returns its final results.
  ASSERT_EQ(search.Start(G("天玄记"), stored, kLimit), qv::SearchStart::kStarted);
  const qv::SearchResults r = search.Wait();

  EXPECT_TRUE(r.finished);
  EXPECT_FALSE(r.cancelled);
  // The timed-out site is counted as answered, so all five count here, while only four had
  // answered before the limit.
  EXPECT_EQ(r.sites, 5);
  EXPECT_EQ(r.answered, 5);
  struct Want {
    const char* title;
    const char* author;
    const char* latest;
    std::vector<std::string> sites;
    std::vector<std::string> addresses;
  };
  // The first group joins three sites: 甲站's marked-up title, 乙站's spaced author, and 丙站's redirect
  // to the index page. Only 甲站's pattern reads a latest chapter, so the group found only on 乙站 has
  // none.
  const std::vector<Want> want = {
      {"天玄记", "张三", "第三章 转", {"甲站", "乙站", "丙站"},
       {gbkSite.IndexAddress(), postSite.Address("/result/book/7/"), bookSite.IndexAddress()}},
      {"天玄记", "赵六", "", {"乙站"}, {postSite.Address("/result/book/8/")}},
      {"天玄记外传", "李四", "第十章", {"甲站"}, {gbkSite.Address("/book/12/")}},
      {"山海歌", "天玄记", "第一章", {"甲站"}, {gbkSite.Address("/book/13/")}},
      {"古剑奇谭", "王五", "第二章", {"甲站"}, {gbkSite.Address("/book/14/")}},
  };
  ASSERT_EQ(r.groups.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    const qv::SearchGroup& g = r.groups[i];
    EXPECT_EQ(qv::GbkToUtf8(g.title), want[i].title);
    EXPECT_EQ(qv::GbkToUtf8(g.author), want[i].author);
    EXPECT_EQ(qv::GbkToUtf8(g.latest), want[i].latest);
    EXPECT_EQ(Utf8(g.Sites()), want[i].sites);
    std::vector<std::string> addresses;
    for (const qv::SearchHit& h : g.hits) addresses.push_back(h.address);
    EXPECT_EQ(addresses, want[i].addresses);
  }
  // Failures name their rule: the 500 as kHttpStatus with the status in its reason, and the silent
  // site as kTimedOut.
  ASSERT_EQ(r.failures.size(), 2u);
  EXPECT_EQ(qv::GbkToUtf8(r.failures[0].rule), "丁站");
  EXPECT_EQ(r.failures[0].failure, SearchFailure::kHttpStatus);
  // The reason is compared as stored, without conversion, since it is plain ASCII.
  EXPECT_EQ(r.failures[0].reason, "HTTP 500");
  EXPECT_EQ(qv::GbkToUtf8(r.failures[1].rule), "戊站");
  EXPECT_EQ(r.failures[1].failure, SearchFailure::kTimedOut);
  EXPECT_EQ(qv::GbkToUtf8(r.failures[1].reason), "超时");

  // Results came as each site answered: the four that answered were told before the time
  // limit ran out on the fifth, which was called out of time when it was up, not before.
  const std::vector<SearchRecorder::Report> reports = heard.Reports();
  // Reports are emitted as results change, starting with one where no site has answered yet.
  ASSERT_GE(reports.size(), 2u);
  // The answered count never goes down from one report to the next.
  EXPECT_EQ(reports.front().results.answered, 0);
  for (size_t i = 1; i < reports.size(); ++i) {
    EXPECT_GE(reports[i].results.answered, reports[i - 1].results.answered);
  }
  EXPECT_TRUE(reports.back().finished);
  EXPECT_EQ(heard.Finishes(), 1);
  // The report just before the last was sent once four sites had answered. It already held all
  // five groups and the 500 failure, with the timeout still to come.
  const SearchRecorder::Report& beforeLimit = reports[reports.size() - 2];
  EXPECT_FALSE(beforeLimit.finished);
  EXPECT_EQ(beforeLimit.results.answered, 4);
  ASSERT_EQ(beforeLimit.results.failures.size(), 1u);
  EXPECT_EQ(beforeLimit.results.failures[0].reason, "HTTP 500");
  EXPECT_EQ(beforeLimit.results.groups.size(), 5u);
  // The finishing report must not come before the full limit has passed since the start, so a
  // timeout is never declared early.
  EXPECT_GE(reports.back().at - start, kLimit);

  // What went out: 甲站's keyword in CP936 by GET, 乙站's in UTF-8 by a form's POST, each
  // from its site's page; the silent site was asked once.
  const std::vector<SiteRequest> gbkLog = gbkSite.Log("/modules/article/search.php");
  // 甲站 was asked exactly once, by GET, with the CP936 keyword and the site's base as Referer.
  ASSERT_EQ(gbkLog.size(), 1u);
  EXPECT_EQ(gbkLog[0].method, "GET");
  EXPECT_EQ(gbkLog[0].target, "/modules/article/search.php?searchkey=" + kTianGbk);
  EXPECT_EQ(gbkLog[0].Header("Referer"), gbkSite.Base());
  const std::vector<SiteRequest> postLog = postSite.Log("/search");
  ASSERT_EQ(postLog.size(), 1u);
  EXPECT_EQ(postLog[0].method, "POST");
  EXPECT_EQ(postLog[0].body, "searchtype=all&searchkey=" + kTianUtf8);
  EXPECT_EQ(postLog[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  // The silent site is not asked again after it failed to answer.
  EXPECT_EQ(silentSite.Requests("/search.php"), 1);
}

TEST_F(SearchTest, AResultsAddressFetchesItsList) {
  // No observer and no limit argument here, because only the final results are used.
  qv::BookSearch search;
  ASSERT_EQ(search.Start(G("天玄记"), {RuleNamed("甲站"), RuleNamed("丙站")}),
            qv::SearchStart::kStarted);
  const qv::SearchResults r = search.Wait();
  ASSERT_FALSE(r.groups.empty());
  const qv::SearchGroup& book = r.groups.front();
  // Both sites found the same book, listed in the order of the rules given to `Start`.
  EXPECT_EQ(Utf8(book.Sites()), (std::vector<std::string>{"甲站", "丙站"}));
  // Opened as a front end opens it: the address with the rule of the site that found it.
  for (const qv::SearchHit& hit : book.hits) {
    SCOPED_TRACE(qv::GbkToUtf8(hit.rule));
    for (const qv::Rule& rule : rules) {
      // The session is given the rule whose name matches the hit's rule, as a front end opens a
      // result.
      if (rule.name == hit.rule) SetRule(rule);
    }
    // Both hits lead to the same three-chapter book. `rows` is 3, and `Row(2)` is the third title
    // because rows count from zero.
    const qv::ListResult list = FetchList(hit.address);
    EXPECT_TRUE(list.ok) << qv::GbkToUtf8(list.reason);
    EXPECT_EQ(list.rows, 3);
    EXPECT_EQ(session->Title(), G("天玄记"));
    EXPECT_EQ(session->Author(), G("张三"));
    EXPECT_EQ(session->Row(2).title, G("第三章 转"));
  }
}

TEST_F(SearchTest, KeywordsGoOutEncodedAndAGbkSiteIsNotAskedWhatItCannotHold) {
  {
    // A keyword with reserved characters and one Chinese character. Neither site has results for
    // it, so both searches end as not found, and the logs show how each encoded it.
    qv::BookSearch search;
    ASSERT_EQ(search.Start(G("a b&c%d\"e'天"), {RuleNamed("甲站"), RuleNamed("乙站")}),
              qv::SearchStart::kStarted);
    const qv::SearchResults r = search.Wait();
    ASSERT_EQ(r.failures.size(), 2u);
    EXPECT_EQ(qv::GbkToUtf8(r.failures[0].reason), "未找到结果");
    EXPECT_EQ(qv::GbkToUtf8(r.failures[1].reason), "未找到结果");
    // The trailing %CC%EC are the first two bytes of `kTianGbk`, which is that character in CP936.
    EXPECT_EQ(gbkSite.Log("/modules/article/search.php").back().target,
              "/modules/article/search.php?searchkey=a%20b%26c%25d%22e%27%CC%EC");
    EXPECT_EQ(postSite.Log("/search").back().body,
              "searchtype=all&searchkey=a%20b%26c%25d%22e%27%E5%A4%A9");
  }
  // Kept through `K`, so the keyword holds a character GBK cannot represent.
  qv::BookSearch search;
  ASSERT_EQ(search.Start(K("天玄记𠀾"), {RuleNamed("甲站"), RuleNamed("乙站")}),
            qv::SearchStart::kStarted);
  const qv::SearchResults r = search.Wait();
  ASSERT_EQ(r.failures.size(), 2u);
  // 甲站 fails before sending anything. 乙站 still sends the UTF-8 keyword, but since the body no
  // longer ends with `kTianUtf8`, its result page is empty.
  EXPECT_EQ(r.failures[0].failure, SearchFailure::kKeywordNotHeld);
  EXPECT_EQ(qv::GbkToUtf8(r.failures[0].reason), "关键字无法用GBK表示");
  // The request count stays at the one from the first search, proving the GBK site was never asked
  // this time.
  EXPECT_EQ(gbkSite.Requests("/modules/article/search.php"), 1);  // only the first search's
  EXPECT_EQ(postSite.Log("/search").back().body,
            "searchtype=all&searchkey=" + kTianUtf8 + "%F0%A0%80%BE");
}

TEST_F(SearchTest, CancelEndsTheSearchAtOnceWithWhatCameSoFar) {
  qv::BookSearch search(&heard);
  // A keyword of only spaces is refused.
  EXPECT_EQ(search.Start(G("  "), rules), qv::SearchStart::kNoKeyword);
  // A default rule alone has no search settings, so the search is refused for having no rule.
  EXPECT_EQ(search.Start(G("天玄记"), {DefaultRule("笔趣阁")}), qv::SearchStart::kNoRule);
  // A ten-minute limit means only `Cancel` can end this search in the test's time.
  ASSERT_EQ(search.Start(G("天玄记"), {RuleNamed("甲站"), RuleNamed("戊站")},
                         std::chrono::minutes(10)),
            qv::SearchStart::kStarted);
  // A second `Start` while one is running is refused as busy.
  EXPECT_EQ(search.Start(G("天玄记"), rules), qv::SearchStart::kBusy);
  // Waits until the silent site holds the request and 甲站 has answered, so the cancel happens with
  // exactly one site done.
  ASSERT_TRUE(silentSite.WaitHeld(1, 30000));
  ASSERT_TRUE(WaitUntil([&] { return search.Results().answered == 1; }));
  EXPECT_TRUE(search.Running());

  // `Running` must be false as soon as `Cancel` returns.
  search.Cancel();
  EXPECT_FALSE(search.Running());
  const qv::SearchResults r = search.Wait();
  EXPECT_TRUE(r.finished);
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.answered, 1);
  // Only 甲站's four books came in, and the still-silent site is not reported as a failure.
  EXPECT_EQ(r.groups.size(), 4u);  // 甲站's books
  EXPECT_TRUE(r.failures.empty());
  ASSERT_EQ(heard.Finishes(), 1);
  EXPECT_TRUE(heard.Reports().back().finished);
  EXPECT_TRUE(heard.Reports().back().results.cancelled);

  // The next search starts at once, while the first one's transfer is still ending.
  ASSERT_EQ(search.Start(G("天玄记"), {RuleNamed("丙站")}), qv::SearchStart::kStarted);
  const qv::SearchResults next = search.Wait();
  // The results carry the search's number: this is the second one started on this `BookSearch`.
  EXPECT_EQ(next.search, 2);
  ASSERT_EQ(next.groups.size(), 1u);
  EXPECT_EQ(next.groups[0].hits[0].address, bookSite.IndexAddress());
  // Nothing of the cancelled search was told after its end.
  const std::vector<SearchRecorder::Report> reports = heard.Reports();
  // Once the first search's finished report appears, every later report must belong to search 2.
  for (size_t i = 0; i < reports.size(); ++i) {
    if (reports[i].results.search == 1 && reports[i].finished) {
      for (size_t k = i + 1; k < reports.size(); ++k) EXPECT_EQ(reports[k].results.search, 2);
    }
  }
}

TEST_F(SearchTest, RuleWindowSearchTestShowsRequestAnswerAndBooks) {
  // The rule window's check runs one rule directly. Status and final address are those of the page
  // reached after 乙站's redirect.
  const qv::SiteSearch post = qv::SearchSite(RuleNamed("乙站"), G("天玄记"));
  ASSERT_TRUE(post.Found());
  EXPECT_EQ(post.status, 200);
  EXPECT_EQ(post.finalAddress, postSite.Address("/result/?id=5"));
  EXPECT_TRUE(post.utf8);
  EXPECT_EQ(post.matches, 2);
  // The formatted check is in lines ending with CRLF. Each expected line is searched for with its
  // line end, so a line carrying extra text would not match.
  const std::string text = qv::GbkToUtf8(qv::FormatSearchCheck(post));
  for (const std::string& line :
       {"   地址：" + postSite.Address("/search"), std::string("   方式：POST，编码：UTF-8"),
        "   参数：searchtype=all&searchkey=" + kTianUtf8,
        "   最终地址（重定向后）：" + postSite.Address("/result/?id=5"),
        std::string("   HTTP 状态：200"), std::string("3. 搜索结果：2 本（搜索结果正则表达式匹配 2 处）"),
        "   天玄记 / 张三 → " + postSite.Address("/result/book/7/"), std::string("结果：可以搜索")}) {
    EXPECT_NE(text.find(line + "\r\n"), std::string::npos) << line << "\n" << text;
  }

  // 丙站's redirect lands on a book page, and the check says so.
  const qv::SiteSearch straight = qv::SearchSite(RuleNamed("丙站"), G("天玄记"));
  EXPECT_TRUE(straight.straightToBook);
  EXPECT_NE(qv::GbkToUtf8(qv::FormatSearchCheck(straight)).find("搜索直接转到了书页"),
            std::string::npos);

  // A 500 shows both the status line and the problem line.
  const qv::SiteSearch failed = qv::SearchSite(RuleNamed("丁站"), G("天玄记"));
  const std::string failedText = qv::GbkToUtf8(qv::FormatSearchCheck(failed));
  EXPECT_NE(failedText.find("   HTTP 状态：500\r\n"), std::string::npos) << failedText;
  EXPECT_NE(failedText.find("问题：HTTP 500\r\n"), std::string::npos) << failedText;
}

// ---- One site's result page -------------------------------------------------------------------

TEST_F(SearchTest, ResultPagesReadAsTheRuleSays) {
  // One site serves a fresh page at /s for each case before the same search is run.
  TestSite site;
  struct Case {
    const char* what;
    const char* pattern;
    std::string page;  // UTF-8, served as GBK
    SearchFailure failure;
    std::vector<std::string> titles;
    std::vector<std::string> addresses;  // paths on the site
  };
  // The base address that the second case's `<base href>` points at, so its relative link must
  // resolve under /deep/.
  const std::string base = site.Address("/deep/");
  // Traced expectations: tags in a title are dropped and `&amp;` and `&nbsp;` become `&` and a
  // space. A link whose text is only an image, a repeat of the same link, and a `javascript:` link
  // add no hit. A pattern that fails to compile, lacks a title group or is empty gives
  // kBadPattern.
  const std::vector<Case> cases = {
      {"tags and references in a title", "<a href=\"(.*?)\">(.*?)</a>",
       "<a href=\"/b/1/\"><b>天玄</b>记 &amp; 续&nbsp;篇</a>", SearchFailure::kNone,
       {"天玄记 & 续 篇"}, {"/b/1/"}},
      {"links resolve against the page's base", "<a href=\"(.*?)\">(.*?)</a>",
       "<head><base href=\"" + base + "\"></head><a href=\"b/2/\">天玄记</a>", SearchFailure::kNone,
       {"天玄记"}, {"/deep/b/2/"}},
      {"a cover without a title and the same link again count once",
       "<a href=\"(.*?)\">(.*?)</a>",
       "<a href=\"/b/3/\"><img src=\"c.jpg\"></a><a href=\"/b/3/\">天玄记</a><a href=\"/b/3/\">天玄记</a>"
       "<a href=\"javascript:void(0)\">天玄记</a>",
       SearchFailure::kNone, {"天玄记"}, {"/b/3/"}},
      {"no match", "<a class=\"book\" href=\"(.*?)\">(.*?)</a>", "<a href=\"/b/1/\">天玄记</a>",
       SearchFailure::kNotFound, {}, {}},
      {"a pattern that does not compile", "<a href=\"(.*?\">(.*?)</a>", "<a href=\"/b/1/\">x</a>",
       SearchFailure::kBadPattern, {}, {}},
      {"a pattern without a title group", "<a href=\"(.*?)\">", "<a href=\"/b/1/\">x</a>",
       SearchFailure::kBadPattern, {}, {}},
      {"no pattern", "", "<a href=\"/b/1/\">x</a>", SearchFailure::kBadPattern, {}, {}},
      {"a page that refuses the reader", "<a href=\"(.*?)\">(.*?)</a>",
       "访问过于频繁 <a href=\"/b/1/\">x</a>", SearchFailure::kRefused, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    site.Serve("/s", G(c.page.c_str()));
    qv::Rule rule = WithSearch(qv::Rule{}, "站", site.Base(), site.Address("/s?k={关键字}"), "", "",
                               c.pattern);
    // Set for every case, but only the last page contains one of the phrases. That page is refused
    // even though its links match.
    rule.settings.blockPhrases = G("访问过于频繁|请稍后再试");
    const qv::SiteSearch s = qv::SearchSite(rule, G("天玄记"));
    EXPECT_EQ(s.failure, c.failure) << qv::GbkToUtf8(s.detail);
    std::vector<std::string> titles, addresses;
    for (const qv::SearchHit& h : s.hits) {
      titles.push_back(qv::GbkToUtf8(h.title));
      addresses.push_back(h.address);
    }
    EXPECT_EQ(titles, c.titles);
    std::vector<std::string> wantAddresses;
    for (const std::string& a : c.addresses) wantAddresses.push_back(site.Address(a));
    EXPECT_EQ(addresses, wantAddresses);
    // A failed search's reason is the standard text for its failure kind, and its detail is not
    // empty.
    if (c.failure != SearchFailure::kNone) {
      EXPECT_EQ(s.reason, qv::SearchFailureText(c.failure));
      EXPECT_FALSE(s.detail.empty());
    }
  }
  // A redirect to a page that is no book's (the title pattern finds nothing) is no result.
  site.Serve("/s", SiteAnswer{.status = 302, .headers = {{"Location", "/none.html"}}});
  site.Serve("/none.html", G("<p>没有找到</p>"));
  const qv::SiteSearch none = qv::SearchSite(
      WithSearch(DefaultRule("笔趣阁"), "站", site.Base(), site.Address("/s?k={关键字}"), "", "",
                 "<a href=\"(.*?)\">(.*?)</a>"),
      G("天玄记"));
  // It is therefore neither a result nor a straight-to-book answer.
  EXPECT_EQ(none.failure, SearchFailure::kNotFound);
  EXPECT_FALSE(none.straightToBook);
}

}  // namespace
}  // namespace qvtest
