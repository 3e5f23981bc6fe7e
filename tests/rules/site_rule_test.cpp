#include "rules/site_rule.h"

#include <gtest/gtest.h>

#include "rules_test_util.h"

namespace qv {
namespace {

using testing::G;

TEST(TextEncode, EscapesTheFiveMarkupCharactersOnly) {
  EXPECT_EQ(TextEncode("<a href=\"x\">'&'</a>"),
            "&lt;a href=&quot;x&quot;&gt;&apos;&amp;&apos;&lt;/a&gt;");
  // CR, LF, TAB, backslashes and Chinese pass unchanged.
  EXPECT_EQ(TextEncode(G("作者：\\s*\t\r\n")), G("作者：\\s*\t\r\n"));
  // An entity already in the text is encoded again, never kept.
  EXPECT_EQ(TextEncode("&lt;"), "&amp;lt;");
  EXPECT_EQ(TextEncode(""), "");
}

TEST(TextDecode, DecodesTheKnownEntitiesInOnePass) {
  struct Case {
    const char* stored;
    const char* plain;
  } cases[] = {
      {"&lt;&gt;&amp;&apos;&quot;", "<>&'\""},
      {"&quote;", "\""},               // the misspelt form is read as a quote too
      {"a&amp;lt;b", "a&lt;b"},        // one pass: the produced "&lt;" stays
      {"&nbsp;x", "&nbsp;x"},          // other named entities stay as written
      {"&#34;&#x22;", "&#34;&#x22;"},  // numeric references stay as written
      {"R&D", "R&D"},                  // "&" with no ";" after it
      {"a & b; &lt;", "a & b; <"},     // the run "& b;" is no entity
      {"&LT;", "&LT;"},                // names are case-sensitive
      {"\r\n&gt;\r", "\r\n>\r"},
  };
  for (const Case& c : cases) EXPECT_EQ(TextDecode(c.stored), c.plain) << c.stored;
}

TEST(TextDecode, LeavesChineseUntouched) {
  EXPECT_EQ(TextDecode(G("作者[:：]&lt;br /&gt;")), G("作者[:：]<br />"));
}

TEST(TextEncodeDecode, RoundTripsAnyText) {
  const Text texts[] = {
      "",
      "plain",
      "<li class=\"chapter\"><a href='(.*?)'>(.*?)</a></li>\r\n",
      "&amp; & &lt;",
      G("正在玩命为您加载中，请稍后！"),
      G("《(.*?)》&nbsp;\r"),
      "\"\"''<<>>&&",
      // Four-byte characters (GB18030 forms of an emoji and of U+20000) beside markup.
      "<\x94\x39\xFC\x36>&\x95\x32\x82\x36\"",
  };
  for (const Text& t : texts) EXPECT_EQ(TextDecode(TextEncode(t)), t) << t;
}

TEST(SiteRule, FieldsByNameInFileOrder) {
  const char* names[] = {"网址",         "章节列表正则表达式", "小说名正则表达式", "作者正则表达式",
                         "章节内容左侧", "章节内容右侧",       "页面抓取"};
  SiteRule rule;
  for (size_t i = 0; i < kRuleFields.size(); ++i) {
    EXPECT_EQ(RuleFieldName(kRuleFields[i]), G(names[i]));
    rule.Field(kRuleFields[i]) = std::to_string(i);
  }
  EXPECT_EQ(rule.site, "0");
  EXPECT_EQ(rule.rightMarker, "5");
  EXPECT_EQ(rule.pageCapture, "6");
}

TEST(RuleSettings, NumbersAreWholeAsciiDigitsInRange) {
  struct Case {
    RuleSetting setting;
    const char* text;
    bool valid;
  } cases[] = {
      {RuleSetting::kMaxConnections, "", true},      // not set
      {RuleSetting::kMaxConnections, "1", true},     {RuleSetting::kMaxConnections, "100", true},
      {RuleSetting::kMaxConnections, "0", false},    {RuleSetting::kMaxConnections, "101", false},
      {RuleSetting::kMaxConnections, "-3", false},   {RuleSetting::kMaxConnections, " 5", false},
      {RuleSetting::kMaxConnections, "5a", false},   {RuleSetting::kMaxConnections, "2.5", false},
      {RuleSetting::kRequestGap, "0", true},         {RuleSetting::kRequestGap, "600000", true},
      {RuleSetting::kRequestGap, "600001", false},   {RuleSetting::kRequestGap, "99999999999", false},
      {RuleSetting::kRequestGap, "\xA3\xB5", false},  // a full-width digit
      {RuleSetting::kBlockPhrases, "a|b", true},     {RuleSetting::kPagePattern, "(", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidRuleSetting(c.setting, c.text), c.valid) << c.text;
  }
  RuleSettings s{.maxConnections = "4", .requestGap = "250"};
  EXPECT_EQ(RuleMaxConnections(s), 4);
  EXPECT_EQ(RuleRequestGapMs(s), 250);
  s = {.maxConnections = "0", .requestGap = ""};
  EXPECT_FALSE(RuleMaxConnections(s).has_value());
  EXPECT_FALSE(RuleRequestGapMs(s).has_value());
}

TEST(RuleSettings, BlockPhrasesSplitAtBarsOutsideDoubleByteCharacters) {
  // "亅" is 81 7C in CP936: its trail byte is a "|" that must not split.
  const RuleSettings s{.blockPhrases = G("访问过于频繁||亅字|") + "|" + G("请稍后")};
  EXPECT_EQ(RuleBlockPhrases(s), (std::vector<Text>{G("访问过于频繁"), G("亅字"), G("请稍后")}));
  EXPECT_TRUE(RuleBlockPhrases(RuleSettings{}).empty());
  EXPECT_EQ(RuleSettingName(RuleSetting::kPagePattern), G("章节分页正则表达式"));
}

}  // namespace
}  // namespace qv
