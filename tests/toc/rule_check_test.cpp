// The rule check against the test site: what it shows for a good rule, and the sentence each
// kind of fault gives.
#include "toc/rule_check.h"

#include <gtest/gtest.h>

#include <string>

#include "book_site.h"
#include "raw_servers.h"
#include "rules/default_rules.h"
#include "text/encoding.h"
#include "text/markers.h"
#include "text/regex_object.h"

namespace qv {
namespace {

// Test strings are written in UTF-8 and turned into GBK, the encoding the site's pages and the
// rule's fields are compared in.
Text G(std::string_view utf8) { return Utf8ToGbk(utf8); }

// Finds the built-in rule whose decoded name equals the given one. It returns a copy with every
// field passed through TextDecode, so tests can change fields as plain GBK text. With no match the
// test fails and an empty rule comes back.
SiteRule DefaultRule(std::string_view nameUtf8) {
  for (const SiteRule& r : DefaultRuleSet()) {
    if (TextDecode(r.ruleName) != G(nameUtf8)) continue;
    SiteRule plain;
    for (RuleField f : kRuleFields) plain.Field(f) = TextDecode(r.Field(f));
    return plain;
  }
  ADD_FAILURE() << "no default rule";
  return {};
}

// True when any problem starts with the given sentence. rfind at position 0 tests only the prefix,
// so the details after a sentence's colon do not matter.
bool HasProblem(const RuleCheckResult& r, std::string_view startUtf8) {
  for (const Text& p : r.problems) {
    if (p.rfind(G(startUtf8), 0) == 0) return true;
  }
  return false;
}

class RuleCheckTest : public ::testing::Test {
 protected:
  // Serves a book of 12 chapters, each titled with its number. Each body holds entities and two
  // <br /> tags, so the check has markup to clean.
  RuleCheckTest() : book(4) {
    std::vector<std::string> titles, bodies;
    for (int i = 1; i <= 12; ++i) {
      titles.push_back(G("第") + std::to_string(i) + G("章 山门"));
      bodies.push_back(G("&nbsp;&nbsp;甲乙丙") + std::to_string(i) + "<br /><br />" + G("丁戊&hellip;"));
    }
    book.SetBook(G("天玄记"), G("张三"), titles, bodies);
  }
  qvtest::BookSite book;
  SiteRule rule = DefaultRule("笔趣阁");
};

TEST_F(RuleCheckTest, GoodRuleShowsBookChaptersAndTheTextTheDownloadSaves) {
  // With 12 chapters the result keeps five at each end. lastChapters therefore starts at chapter 8
  // and its fifth row is chapter 12.
  const RuleCheckResult r = CheckRule(rule, book.IndexAddress());
  EXPECT_TRUE(r.Ok()) << (r.problems.empty() ? "" : GbkToUtf8(r.problems.front()));
  EXPECT_EQ(r.listStatus, 200);
  EXPECT_GT(r.listBytes, 0u);
  EXPECT_FALSE(r.gzip);
  EXPECT_FALSE(r.utf8);
  EXPECT_EQ(r.title, G("天玄记"));
  EXPECT_EQ(r.author, G("张三"));
  EXPECT_EQ(r.chapterCount, 12);
  ASSERT_EQ(r.firstChapters.size(), 5u);
  ASSERT_EQ(r.lastChapters.size(), 5u);
  EXPECT_EQ(r.firstChapters[0].title, G("第1章 山门"));
  EXPECT_EQ(r.firstChapters[0].address, book.Base() + "book/1.html");
  EXPECT_EQ(r.lastChapters[0].title, G("第8章 山门"));
  EXPECT_EQ(r.lastChapters[4].address, book.Base() + "book/12.html");
  EXPECT_EQ(r.chapterStatus, 200);
  const std::string page = book.ChapterPage(1);
  // leftMarkerAt is the byte offset of the rule's left marker in chapter 1's page, the same number
  // std::string::find gives.
  EXPECT_EQ(r.leftMarkerAt, static_cast<int>(page.find(rule.leftMarker)));
  EXPECT_TRUE(r.rightMarkerFound);
  // The file the download writes for chapter 1: its title line, then the cleaned body.
  EXPECT_EQ(r.savedText, G("第1章 山门\r\n  甲乙丙1\r\n丁戊…"));
  // cutLength is the GBK byte length of the raw text between the markers, taken before the two
  // &nbsp; become spaces, the <br /> pair becomes one line break and &hellip; becomes the
  // ellipsis.
  EXPECT_EQ(r.cutLength, (G("&nbsp;&nbsp;甲乙丙1<br /><br />丁戊&hellip;")).size());

  const Text shown = FormatRuleCheck(r);
  // The shown report must hold the title, author, count, first chapter, body text and the
  // usable-rule sentence. Each piece is turned into GBK before the search.
  for (const char* piece : {"天玄记", "张三", "章节数：12", "第1章 山门", "甲乙丙1", "规则可用"}) {
    EXPECT_NE(shown.find(G(piece)), std::string::npos) << piece;
  }
  EXPECT_NE(shown.find(book.Base() + "book/12.html"), std::string::npos);
}

TEST_F(RuleCheckTest, GzipAndUtf8PagesAreReported) {
  qvtest::TestSite site;
  // The same index page is served as UTF-8 and gzipped. Title and count still come out, and each
  // encoding is reported by its own flag.
  const std::string utf8Page = GbkToUtf8(book.IndexPage());
  site.Serve("/book/index.html", qvtest::SiteAnswer{.body = utf8Page,
                                                    .contentType = "text/html; charset=utf-8",
                                                    .gzip = true});
  const RuleCheckResult r = CheckRule(rule, site.Address("/book/index.html"));
  EXPECT_TRUE(r.gzip);
  EXPECT_TRUE(r.utf8);
  EXPECT_EQ(r.title, G("天玄记"));
  EXPECT_EQ(r.chapterCount, 12);
}

// Each fault gives its own sentence, and the steps before it still show.
TEST_F(RuleCheckTest, EachFaultGivesItsSentence) {
  qvtest::TestSite site;
  site.Serve("/missing.html", qvtest::SiteAnswer{.body = "not here", .status = 404});
  // ClosedPort gives a port nothing answers on, which yields the cannot-connect sentence.
  const std::string closed = "http://127.0.0.1:" + std::to_string(qvtest::ClosedPort()) + "/book/";

  // Each broken rule changes one field of the good rule: a left marker absent from the page, a
  // list pattern for dt rows the page lacks, a pattern with an unclosed group, and a right marker
  // the page never holds.
  SiteRule badLeft = rule;
  badLeft.leftMarker = G("<div id=\"nothing-like-this\">");
  SiteRule noList = rule;
  noList.listPattern = G("<dt><a href=\"(.*?)\">(.*?)</a></dt>");
  SiteRule invalid = rule;
  invalid.listPattern = G("<dd><a href=\"(.*?\">(.*?)</a>");
  SiteRule badRight = rule;
  badRight.rightMarker = G("</never>");

  const struct {
    const char* what;
    const SiteRule* rule;
    std::string address;
    const char* sentence;
  } cases[] = {
      {"left marker", &badLeft, book.IndexAddress(),
       "左侧标记在页面中未找到：页面可能已改版，或需要勾选页面抓取"},
      {"right marker", &badRight, book.IndexAddress(), "右侧标记在左侧标记之后未找到"},
      {"list matches nothing", &noList, book.IndexAddress(), "章节列表正则表达式没有匹配："},
      {"invalid pattern", &invalid, book.IndexAddress(), "章节列表正则表达式无法编译："},
      {"404 page", &rule, site.Address("/missing.html"), "章节列表页返回 HTTP 404："},
      {"closed port", &rule, closed, "章节列表页无法连接："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RuleCheckResult r = CheckRule(*c.rule, c.address);
    EXPECT_TRUE(HasProblem(r, c.sentence))
        << (r.problems.empty() ? "no problem" : GbkToUtf8(r.problems.front()));
    // Each of these faults gives exactly one problem, and the shown report carries its sentence.
    EXPECT_EQ(r.problems.size(), 1u);
    const Text shown = FormatRuleCheck(r);
    EXPECT_NE(shown.find(G(c.sentence)), std::string::npos);
  }

  // The failing step still shows what was found before it.
  const RuleCheckResult left = CheckRule(badLeft, book.IndexAddress());
  // The left-marker fault comes after the list was read. Title and count are still filled, and -1
  // stands for a marker not found.
  EXPECT_EQ(left.title, G("天玄记"));
  EXPECT_EQ(left.chapterCount, 12);
  EXPECT_EQ(left.leftMarkerAt, -1);
  // The compile error names where the pattern stopped.
  const RuleCheckResult bad = CheckRule(invalid, book.IndexAddress());
  ASSERT_FALSE(bad.problems.empty());
  // The compile message names where the pattern stopped. A list pattern that does not compile
  // leaves the chapter count at 0.
  EXPECT_NE(bad.problems.front().find(G("个字符处")), std::string::npos);
  EXPECT_EQ(bad.chapterCount, 0);
}

// With 章节分页正则表达式 step 4 follows the first chapter's pages as the download does, lists
// them, and shows the joined text; a page that fails and a pattern that does not compile say so.
TEST_F(RuleCheckTest, SplitFirstChapterListsThePagesFollowed) {
  // Chapter 1 is split into three pages. The next-page pattern lets the check follow 1.html,
  // 1_2.html and 1_3.html, and it joins their text after the first page's.
  book.SplitChapter(1, {G("第二页。<br />"), G("第三页。")});
  rule.settings.pagePattern = qvtest::BookSite::NextPagePattern();
  const RuleCheckResult r = CheckRule(rule, book.IndexAddress());
  EXPECT_TRUE(r.Ok()) << (r.problems.empty() ? "" : GbkToUtf8(r.problems.front()));
  const std::string base = book.Base() + "book/";
  EXPECT_EQ(r.chapterPages, (std::vector<Text>{base + "1.html", base + "1_2.html", base + "1_3.html"}));
  EXPECT_EQ(r.savedText, G("第1章 山门\r\n  甲乙丙1\r\n丁戊…第二页。\r\n第三页。"));
  const Text shown = FormatRuleCheck(r);
  for (const std::string& piece : {std::string("分页：共 3 页"), "第3页：" + base + "1_3.html"}) {
    EXPECT_NE(shown.find(G(piece)), std::string::npos) << piece;
  }

  // A chapter of one page: one page listed.
  rule.settings.pagePattern = G("<a href=\"([^\"]+)\">没有这种链接</a>");
  EXPECT_EQ(CheckRule(rule, book.IndexAddress()).chapterPages, std::vector<Text>{base + "1.html"});

  rule.settings.pagePattern = qvtest::BookSite::NextPagePattern();
  // Page 2 answering 404 gives a sentence naming the first chapter's second page and the status.
  book.Serve("/book/1_2.html", qvtest::SiteAnswer{.status = 404});
  const RuleCheckResult failed = CheckRule(rule, book.IndexAddress());
  EXPECT_TRUE(HasProblem(failed, "第一章第2页返回 HTTP 404")) << GbkToUtf8(FormatRuleCheck(failed));

  // An unclosed group makes the page pattern fail to compile, which is reported under its own
  // sentence, apart from the list pattern's.
  rule.settings.pagePattern = "<a href=\"(";
  EXPECT_TRUE(HasProblem(CheckRule(rule, book.IndexAddress()), "章节分页正则表达式无法编译"));
}

// The error position counts each double-byte GBK character once, not as its two bytes.
TEST(PatternCheck, ErrorsCarryAPositionInCharacters) {
  EXPECT_TRUE(CheckPattern(G("<h1>(.*?)</h1>")).ok);
  const PatternCheck c = CheckPattern(G("书名(.*"));
  EXPECT_FALSE(c.ok);
  EXPECT_FALSE(c.message.empty());
  EXPECT_EQ(c.position, 6);  // after the five characters 书 名 ( . *
}

// Cuts after a number of characters and takes a two-byte GBK character whole. A count beyond the
// text returns the text unchanged.
TEST(LeadingCharacters, CountsDoubleByteCharactersOnce) {
  EXPECT_EQ(LeadingCharacters(G("甲乙a丙"), 3), G("甲乙a"));
  EXPECT_EQ(LeadingCharacters("ab", 5), "ab");
}

}  // namespace
}  // namespace qv
