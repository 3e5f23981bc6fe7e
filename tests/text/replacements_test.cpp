// Replacement lines: parsing, order (the shared file's before a rule's), whole-line removal,
// titles, the record of what each line changed, and the lines that are reported and skipped.
#include "text/replacements.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/encoding.h"

namespace qv {
namespace {

std::vector<ReplacementLine> Both(std::string_view shared, std::string_view rule) {
  std::vector<ReplacementLine> lines = ParseReplacementLines(shared, "替换规则.txt");
  for (ReplacementLine& l : ParseReplacementLines(rule, "规则“笔趣阁”")) lines.push_back(l);
  return lines;
}

TEST(ReplacementLines, ParsedWithTitlesCommentsAndLineNumbers) {
  const std::vector<ReplacementLine> lines = ParseReplacementLines(
      "\xEF\xBB\xBF"
      "# 广告\r\n"
      "一秒记住.*\r\n"
      "\r\n"
      "   \r\n"
      "标题:^(\\d+)$##第$1章\r\n"
      "标题：（.*?）\n"
      "a##b##c\n"
      "\\#话题##",
      "替换规则.txt");
  struct Want {
    int number;
    bool title;
    const char* pattern;
    const char* replacement;
  } const want[] = {
      {2, false, "一秒记住.*", ""},
      {5, true, "^(\\d+)$", "第$1章"},
      {6, true, "（.*?）", ""},
      {7, false, "a", "b##c"},
      {8, false, "\\#话题", ""},
  };
  ASSERT_EQ(lines.size(), std::size(want));
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].lineNumber, want[i].number) << i;
    EXPECT_EQ(lines[i].title, want[i].title) << i;
    EXPECT_EQ(lines[i].pattern, want[i].pattern) << i;
    EXPECT_EQ(lines[i].replacement, want[i].replacement) << i;
    EXPECT_EQ(lines[i].origin, "替换规则.txt");
  }
  EXPECT_EQ(lines[1].text, "标题:^(\\d+)$##第$1章");
}

TEST(ReplacementSet, AdLinesNoticesAndTitlesInOrder) {
  // The shared file marks the site's name; the rule's line then removes the marked ad line,
  // which it could not find before the shared line ran.
  ReplacementSet set(Both("笔趣阁##【站名】\n（本章未完，请点击下一页继续阅读）\n",
                          "^.*一秒记住【站名】.*$\n标题:^第(\\d+)章\\s*(.*)$##第$1章 $2"));
  ASSERT_TRUE(set.Problems().empty());
  EXPECT_TRUE(set.HasTextLines());
  EXPECT_TRUE(set.HasTitleLines());
  const ReplacementResult text = set.ApplyToTextUtf8(
      "　　山风吹过。（本章未完，请点击下一页继续阅读）\r\n"
      "　　一秒记住笔趣阁，精彩小说无弹窗免费阅读！\r\n"
      "　　少年握剑。\r\n");
  EXPECT_EQ(text.text, "　　山风吹过。\r\n　　少年握剑。\r\n");
  ASSERT_EQ(text.effects.size(), 3u);
  EXPECT_EQ(text.effects[0].line, 0u);
  EXPECT_EQ(text.effects[0].changes[0].matched, "笔趣阁");
  EXPECT_EQ(text.effects[0].changes[0].putIn, "【站名】");
  EXPECT_EQ(text.effects[1].line, 1u);
  EXPECT_EQ(text.effects[1].changes[0].matched, "（本章未完，请点击下一页继续阅读）");
  EXPECT_EQ(text.effects[2].line, 2u);
  EXPECT_EQ(text.effects[2].changes[0].matched,
            "　　一秒记住【站名】，精彩小说无弹窗免费阅读！\r\n");
  EXPECT_EQ(text.effects[2].changes[0].putIn, "");
  // Title lines apply to titles only, and text lines not to titles.
  const ReplacementResult title = set.ApplyToTitleUtf8("第12章　　笔趣阁天玄");
  EXPECT_EQ(title.text, "第12章 笔趣阁天玄");
  ASSERT_EQ(title.effects.size(), 1u);
  EXPECT_EQ(title.effects[0].line, 3u);
}

TEST(ReplacementSet, RemovedLinesTakeTheirLineEndAndNothingElse) {
  struct Case {
    const char* name;
    const char* line;
    const char* text;
    const char* want;
  } const cases[] = {
      {"a middle line", "^广告.*$", "甲\r\n广告一\r\n乙", "甲\r\n乙"},
      {"the first line", "广告.*", "广告一\r\n乙", "乙"},
      {"the last line, without a line end", "广告.*", "甲\r\n广告一", "甲"},
      {"the only line", "广告.*", "广告一", ""},
      {"blanks around the match", "广告", "甲\r\n　 广告 \r\n乙", "甲\r\n乙"},
      {"other text on the line stays", "广告", "甲广告乙\r\n丙", "甲乙\r\n丙"},
      {"two matches on one line", "广告", "广告 广告\r\n丙", "丙"},
      {"LF line ends", "广告", "甲\n广告\n乙", "甲\n乙"},
      {"blank lines are not matches", "x*", "甲\r\n\r\n乙", "甲\r\n\r\n乙"},
      {"an empty replacement is a removal", "广告##", "甲\r\n广告\r\n乙", "甲\r\n乙"},
      {"a replacement text keeps its line", "广告##…", "甲\r\n广告\r\n乙", "甲\r\n…\r\n乙"},
      {"after a line emptied by the line before", "^乙$", "甲\r\n乙\r\n乙\r\n丙", "甲\r\n丙"},
  };
  for (const Case& c : cases) {
    ReplacementSet set(ParseReplacementLines(c.line, "t"));
    EXPECT_EQ(set.ApplyToTextUtf8(c.text).text, c.want) << c.name;
  }
}

TEST(ReplacementSet, GroupsAndUnicode) {
  ReplacementSet set(ParseReplacementLines(
      "(?<who>张三)说##${who}道\n(\\d)(\\d)##$2$1$$\n\\s+$##\n[😀𠀀]##<$0>\n(?i)ABC##x", "t"));
  ASSERT_TRUE(set.Problems().empty());
  EXPECT_EQ(set.ApplyToTextUtf8("张三说：12　\r\n😀𠀀𪚥abc").text, "张三道：21$\r\n<😀><𠀀>𪚥x");
  // The program's text in and out: four-byte characters whole in both directions.
  const Text held = Utf8ToGb18030("😀甲");
  const ReplacementResult r = set.ApplyToText(held);
  EXPECT_EQ(r.text, Utf8ToGb18030("<😀>甲"));
  ASSERT_EQ(r.effects.size(), 1u);
  EXPECT_EQ(r.effects[0].changes[0].matched, Utf8ToGb18030("😀"));
}

TEST(ReplacementSet, BrokenLinesAreNamedAndSkipped) {
  ReplacementSet set(Both("甲##乙\n(未闭合\n", "标题:##空\n(丙)##$2\n丁"));
  const std::vector<ReplacementProblem>& problems = set.Problems();
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_EQ(problems[0].kind, ReplacementProblem::Kind::kDoesNotCompile);
  EXPECT_EQ(problems[0].origin, "替换规则.txt");
  EXPECT_EQ(problems[0].lineNumber, 2);
  EXPECT_EQ(problems[0].position, 5);  // after the four characters
  EXPECT_NE(problems[0].Describe().find("替换规则.txt 第2行 “(未闭合”：表达式有误（第5个字符："),
            std::string::npos)
      << problems[0].Describe();
  EXPECT_EQ(problems[1].kind, ReplacementProblem::Kind::kEmptyPattern);
  EXPECT_EQ(problems[1].lineNumber, 1);
  EXPECT_EQ(problems[1].origin, "规则“笔趣阁”");
  EXPECT_EQ(problems[2].kind, ReplacementProblem::Kind::kNoSuchGroup);
  EXPECT_EQ(problems[2].detail, "$2");
  EXPECT_EQ(problems[2].Describe(),
            "规则“笔趣阁” 第2行 “(丙)##$2”：替换文字中的“$2”没有对应的分组，已跳过");
  // The good lines still apply.
  EXPECT_EQ(set.ApplyToTextUtf8("甲丙丁").text, "乙丙");
}

TEST(ReplacementSet, ARunawayLineIsStoppedReportedAndSkippedFromThenOn) {
  // Every start fails only at the text's end: the interpreter needs minutes for a run over
  // every start, and the time budget stops it.
  std::string slow(200'000, 'a');
  RegexLimits limits;
  limits.runBudgetMs = 100;
  limits.jit = false;
  ReplacementSet set(ParseReplacementLines("b##B\na.*\\d\nc##C", "t"), limits);
  const ReplacementResult first = set.ApplyToTextUtf8("b" + slow + "c");
  ASSERT_EQ(first.problems.size(), 1u);
  EXPECT_EQ(first.problems[0].kind, ReplacementProblem::Kind::kOutOfTime);
  EXPECT_EQ(first.problems[0].lineNumber, 2);
  EXPECT_EQ(first.problems[0].Describe(), "t 第2行 “a.*\\d”：超出时间限制，此后跳过");
  // The lines before and after it ran; the runaway line left the text as it was.
  EXPECT_EQ(first.text, "B" + slow + "C");
  // From then on the line is skipped, and reported once.
  const ReplacementResult second = set.ApplyToTextUtf8("a1 b");
  EXPECT_TRUE(second.problems.empty());
  EXPECT_EQ(second.text, "a1 B");
  EXPECT_EQ(set.Problems().size(), 1u);
  // Backtracking without end at every start, with the default limits and machine code.
  ReplacementSet nested(ParseReplacementLines("(?:a+)+\\d", "t"));
  const ReplacementResult cut = nested.ApplyToTextUtf8(slow.substr(0, 5000));
  ASSERT_EQ(cut.problems.size(), 1u);
  EXPECT_EQ(cut.problems[0].kind, ReplacementProblem::Kind::kOutOfTime);
}

TEST(ReplacementSet, NoLinesChangeNothing) {
  ReplacementSet none;
  EXPECT_FALSE(none.HasTextLines());
  EXPECT_FALSE(none.HasTitleLines());
  const ReplacementResult r = none.ApplyToTextUtf8("甲\r\n");
  EXPECT_EQ(r.text, "甲\r\n");
  EXPECT_TRUE(r.effects.empty());
}

}  // namespace
}  // namespace qv
