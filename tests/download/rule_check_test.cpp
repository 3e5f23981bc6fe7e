// The rule check against the test site: what it shows for a good rule, and the sentence each
// kind of fault gives.
#include "download/rule_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <string>

#include "book_site.h"
#include "raw_servers.h"
#include "rules/default_rules.h"
#include "text/encoding.h"
#include "text/markers.h"
#include "text/regex_object.h"

namespace qv {
namespace {

Text G(std::string_view utf8) { return Utf8ToGbk(utf8); }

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

bool HasProblem(const RuleCheckResult& r, std::string_view startUtf8) {
  for (const Text& p : r.problems) {
    if (p.rfind(G(startUtf8), 0) == 0) return true;
  }
  return false;
}

class RuleCheckTest : public ::testing::Test {
 protected:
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
  EXPECT_EQ(r.leftMarkerAt, static_cast<int>(page.find(rule.leftMarker)));
  EXPECT_TRUE(r.rightMarkerFound);
  // The file the download writes for chapter 1: its title line, then the cleaned body.
  EXPECT_EQ(r.savedText, G("第1章 山门\r\n  甲乙丙1\r\n丁戊…"));
  EXPECT_EQ(r.cutLength, (G("&nbsp;&nbsp;甲乙丙1<br /><br />丁戊&hellip;")).size());

  const Text shown = FormatRuleCheck(r);
  for (const char* piece : {"天玄记", "张三", "章节数：12", "第1章 山门", "甲乙丙1", "规则可用"}) {
    EXPECT_NE(shown.find(G(piece)), std::string::npos) << piece;
  }
  EXPECT_NE(shown.find(book.Base() + "book/12.html"), std::string::npos);
}

// The workbench shows the tried chapter before and after the replacement lines, the shared
// file's before the rule's, with what each line changed; a broken line is named and skipped.
TEST_F(RuleCheckTest, TheTriedChapterBeforeAndAfterTheReplacementLines) {
  char pattern[] = "/tmp/qv_rulecheck_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path shared = std::filesystem::path(pattern) / "替换规则.txt";
  std::ofstream(shared, std::ios::binary) << "丙(\\d)##丙<$1>\n标题:^第(\\d+)章 ##Chapter $1 \n";
  rule.ruleName = G("笔趣阁");
  rule.settings.replacements = G("丙<##[\n(unclosed\n^丁戊.*$\n");
  RuleCheckOptions options;
  options.sharedReplacements = shared;
  const RuleCheckResult r = CheckRule(rule, book.IndexAddress(), nullptr, options);
  std::filesystem::remove_all(pattern);
  EXPECT_EQ(r.savedText, G("第1章 山门\r\n  甲乙丙1\r\n丁戊…"));  // the chapter file is the site's
  EXPECT_EQ(r.replacedText, G("Chapter 1 山门\r\n  甲乙[1>"));
  ASSERT_EQ(r.replacementEffects.size(), 4u);
  EXPECT_EQ(GbkToUtf8(r.replacementEffects[0]), "替换规则.txt 第2行 “标题:^第(\\d+)章 ##Chapter $1 ”：“第1章 ” → “Chapter 1 ”；");
  EXPECT_EQ(GbkToUtf8(r.replacementEffects[1]), "替换规则.txt 第1行 “丙(\\d)##丙<$1>”：“丙1” → “丙<1>”；");
  EXPECT_EQ(GbkToUtf8(r.replacementEffects[2]), "规则“笔趣阁”的替换规则 第1行 “丙<##[”：“丙<” → “[”；");
  EXPECT_EQ(GbkToUtf8(r.replacementEffects[3]), "规则“笔趣阁”的替换规则 第3行 “^丁戊.*$”：“丁戊…”删去；");
  EXPECT_TRUE(HasProblem(r, "规则“笔趣阁”的替换规则 第2行 “(unclosed”"));
  const Text shown = FormatRuleCheck(r);
  EXPECT_NE(shown.find(G("替换后的内容")), std::string::npos);
  EXPECT_NE(shown.find(G("Chapter 1 山门")), std::string::npos);
}

TEST_F(RuleCheckTest, GzipAndUtf8PagesAreReported) {
  qvtest::TestSite site;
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
  const std::string closed = "http://127.0.0.1:" + std::to_string(qvtest::ClosedPort()) + "/book/";

  SiteRule badLeft = rule;
  badLeft.leftMarker = G("<div id=\"nothing-like-this\">");
  SiteRule noList = rule;
  noList.listPattern = G("<dt><a href=\"(.*?)\">(.*?)</a></dt>");
  SiteRule invalid = rule;
  invalid.listPattern = G("<dd><a href=\"(.*?\">(.*?)</a>");
  SiteRule badRight = rule;
  badRight.rightMarker = G("</never>");
  SiteRule blank = rule;  // only a line break between the markers
  blank.leftMarker = G("<body>");
  blank.rightMarker = G("<h1>");

  const struct {
    const char* what;
    const SiteRule* rule;
    std::string address;
    const char* sentence;
  } cases[] = {
      {"left marker", &badLeft, book.IndexAddress(),
       "左侧标记在页面中未找到：页面可能已改版，或需要勾选页面抓取"},
      {"right marker", &badRight, book.IndexAddress(), "右侧标记在左侧标记之后未找到"},
      {"blank body", &blank, book.IndexAddress(), "两个标记之间没有正文：下载会放弃这一章"},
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
    EXPECT_EQ(r.problems.size(), 1u);
    const Text shown = FormatRuleCheck(r);
    EXPECT_NE(shown.find(G(c.sentence)), std::string::npos);
  }

  // The failing step still shows what was found before it.
  const RuleCheckResult left = CheckRule(badLeft, book.IndexAddress());
  EXPECT_EQ(left.title, G("天玄记"));
  EXPECT_EQ(left.chapterCount, 12);
  EXPECT_EQ(left.leftMarkerAt, -1);
  // The compile error names where the pattern stopped.
  const RuleCheckResult bad = CheckRule(invalid, book.IndexAddress());
  ASSERT_FALSE(bad.problems.empty());
  EXPECT_NE(bad.problems.front().find(G("个字符处")), std::string::npos);
  EXPECT_EQ(bad.chapterCount, 0);
}

// The UTF-8 text a source-view mark covers.
std::string Marked(const Text& page, const SourceMark& m) {
  return GbkToUtf8(page).substr(m.start, m.end - m.start);
}

std::vector<SourceMark> OfKind(const std::vector<SourceMark>& marks, SourceMark::Kind kind) {
  std::vector<SourceMark> out;
  for (const SourceMark& m : marks) {
    if (m.kind == kind) out.push_back(m);
  }
  return out;
}

// The address the list page came from after a redirect; the source view's marks cover what
// the patterns and markers found.
TEST_F(RuleCheckTest, FinalAddressAfterARedirectAndTheMarksOfTheSourceView) {
  qvtest::TestSite site;
  site.Serve("/moved/", qvtest::SiteAnswer{.status = 301,
                                           .headers = {{"Location", book.IndexAddress()}}});
  const RuleCheckResult moved = CheckRule(rule, site.Address("/moved/"));
  EXPECT_EQ(moved.address, site.Address("/moved/"));
  EXPECT_EQ(moved.finalAddress, book.IndexAddress());
  EXPECT_EQ(moved.title, G("天玄记"));
  EXPECT_NE(FormatRuleCheck(moved).find(G("最终地址（重定向后）：") + book.IndexAddress()),
            std::string::npos);
  // Links are joined to the typed address, as the chapter-list fetch joins them.
  EXPECT_EQ(moved.chapter.address, site.Address("/moved/1.html"));
  // Without a redirect the line is left out.
  const RuleCheckResult r = CheckRule(rule, book.IndexAddress());
  EXPECT_TRUE(r.Ok()) << (r.problems.empty() ? "" : GbkToUtf8(r.problems.front()));
  EXPECT_EQ(r.finalAddress, book.IndexAddress());
  EXPECT_EQ(FormatRuleCheck(r).find(G("最终地址")), std::string::npos);

  ASSERT_EQ(OfKind(r.listMarks, SourceMark::kTitle).size(), 1u);
  EXPECT_EQ(Marked(r.listPage, OfKind(r.listMarks, SourceMark::kTitle)[0]), "天玄记");
  ASSERT_EQ(OfKind(r.listMarks, SourceMark::kAuthor).size(), 1u);
  EXPECT_EQ(Marked(r.listPage, OfKind(r.listMarks, SourceMark::kAuthor)[0]), "张三");
  const std::vector<SourceMark> chapters = OfKind(r.listMarks, SourceMark::kChapter);
  ASSERT_EQ(chapters.size(), 12u);
  EXPECT_NE(Marked(r.listPage, chapters[6]).find("第7章 山门"), std::string::npos);
  EXPECT_FALSE(r.listMarksCut);

  ASSERT_EQ(OfKind(r.chapterMarks, SourceMark::kLeftMarker).size(), 1u);
  EXPECT_EQ(Marked(r.chapterPage, OfKind(r.chapterMarks, SourceMark::kLeftMarker)[0]),
            GbkToUtf8(rule.leftMarker));
  ASSERT_EQ(OfKind(r.chapterMarks, SourceMark::kRightMarker).size(), 1u);
  EXPECT_EQ(Marked(r.chapterPage, OfKind(r.chapterMarks, SourceMark::kRightMarker)[0]),
            GbkToUtf8(rule.rightMarker));
  ASSERT_EQ(OfKind(r.chapterMarks, SourceMark::kBody).size(), 1u);
  EXPECT_EQ(Marked(r.chapterPage, OfKind(r.chapterMarks, SourceMark::kBody)[0]),
            "&nbsp;&nbsp;甲乙丙1<br /><br />丁戊&hellip;");
}

// Step 4 on a row the user picks; a row beyond the list says so.
TEST_F(RuleCheckTest, StepFourTriesThePickedRow) {
  const RuleCheckResult r = CheckRule(rule, book.IndexAddress(), nullptr, {.chapterRow = 6});
  EXPECT_TRUE(r.Ok()) << (r.problems.empty() ? "" : GbkToUtf8(r.problems.front()));
  EXPECT_EQ(r.chapterRow, 6);
  EXPECT_EQ(r.chapter.address, book.Base() + "book/7.html");
  EXPECT_EQ(r.savedText, G("第7章 山门\r\n  甲乙丙7\r\n丁戊…"));
  EXPECT_NE(FormatRuleCheck(r).find(G("4. 第7行章节：第7章 山门")), std::string::npos);
  EXPECT_EQ(book.Requests("/book/1.html"), 0);

  const RuleCheckResult beyond = CheckRule(rule, book.IndexAddress(), nullptr, {.chapterRow = 12});
  EXPECT_TRUE(HasProblem(beyond, "测试章节超出章节列表：共 12 章"));
  EXPECT_FALSE(beyond.chapterFetched);
}

// A page-capture rule leaves step 4 to the browser; the captured text is cut as the capture
// cuts it, with its threshold, and a failed load gives its sentence.
TEST_F(RuleCheckTest, ACapturedChapterIsCutAsTheCaptureCutsIt) {
  RuleCheckResult r = CheckRule(rule, book.IndexAddress(), nullptr, {.chapterRow = 1, .fetchChapter = false});
  ASSERT_TRUE(ChapterAwaitsCapture(r));
  EXPECT_EQ(book.Requests("/book/2.html"), 0);
  EXPECT_EQ(r.chapter.address, book.Base() + "book/2.html");

  RuleCheckResult good = r;
  const Text page = rule.leftMarker + G("甲乙丙丁戊己庚辛壬癸子丑寅卯") + rule.rightMarker;
  CheckCapturedChapter(good, rule, page, {}, 5);
  EXPECT_TRUE(good.Ok()) << (good.problems.empty() ? "" : GbkToUtf8(good.problems.front()));
  EXPECT_EQ(good.savedText, CleanChapterText(G("第2章 山门\r\n甲乙丙丁戊己庚辛壬癸子丑寅卯")));
  EXPECT_NE(FormatRuleCheck(good).find(G("通过浏览器载入（页面抓取）")), std::string::npos);
  // The test of a captured chapter reads its first page only, and says so.
  EXPECT_EQ(FormatRuleCheck(good).find(G("只载入了第一页")), std::string::npos);
  SiteRule paged = rule;
  paged.settings.pagePattern = G("<a href=\"([^\"]+)\">下一页</a>");
  RuleCheckResult firstPageOnly = r;
  CheckCapturedChapter(firstPageOnly, paged, page, {}, 5);
  EXPECT_NE(FormatRuleCheck(firstPageOnly).find(G("分页：页面抓取的测试只载入了第一页")), std::string::npos);

  RuleCheckResult shortText = r;
  CheckCapturedChapter(shortText, rule, rule.leftMarker + G("甲 乙 丙") + rule.rightMarker, {}, 5);
  EXPECT_TRUE(HasProblem(shortText, "两个标记之间的文字不足 20 字节"));

  RuleCheckResult failed = r;
  CheckCapturedChapter(failed, rule, {}, G("HTTP 404"), 5);
  EXPECT_TRUE(HasProblem(failed, "第2行章节页面在浏览器中载入失败：HTTP 404"));
}

// With 章节分页正则表达式 step 4 follows the first chapter's pages as the download does, lists
// them, and shows the joined text; a page that fails and a pattern that does not compile say so.
TEST_F(RuleCheckTest, SplitFirstChapterListsThePagesFollowed) {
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
  book.Serve("/book/1_2.html", qvtest::SiteAnswer{.status = 404});
  const RuleCheckResult failed = CheckRule(rule, book.IndexAddress());
  EXPECT_TRUE(HasProblem(failed, "第一章第2页返回 HTTP 404")) << GbkToUtf8(FormatRuleCheck(failed));

  rule.settings.pagePattern = "<a href=\"(";
  EXPECT_TRUE(HasProblem(CheckRule(rule, book.IndexAddress()), "章节分页正则表达式无法编译"));
}

TEST(PatternCheck, ErrorsCarryAPositionInCharacters) {
  EXPECT_TRUE(CheckPattern(G("<h1>(.*?)</h1>")).ok);
  const PatternCheck c = CheckPattern(G("书名(.*"));
  EXPECT_FALSE(c.ok);
  EXPECT_FALSE(c.message.empty());
  EXPECT_EQ(c.position, 6);  // after the five characters 书 名 ( . *
}

TEST(LeadingCharacters, CountsDoubleByteCharactersOnce) {
  EXPECT_EQ(LeadingCharacters(G("甲乙a丙"), 3), G("甲乙a"));
  EXPECT_EQ(LeadingCharacters("ab", 5), "ab");
}

}  // namespace
}  // namespace qv
