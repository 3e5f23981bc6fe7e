// One download rule and the encoding its names and values have in the rule file.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "text/gbk_text.h"

namespace qv {

// The seven fields of a rule, in the order they stand in the rule file.
enum class RuleField {
  kSite,
  kListPattern,
  kTitlePattern,
  kAuthorPattern,
  kLeftMarker,
  kRightMarker,
  kPageCapture,
};

inline constexpr std::array<RuleField, 7> kRuleFields = {
    RuleField::kSite,          RuleField::kListPattern, RuleField::kTitlePattern,
    RuleField::kAuthorPattern, RuleField::kLeftMarker,  RuleField::kRightMarker,
    RuleField::kPageCapture,
};

// The attribute name of a field in the rule file (CP936).
const Text& RuleFieldName(RuleField field);

// The optional settings of a rule. Each is an extra attribute of the rule's element, after the
// seven fields, present only while it is set: rules without them read and save unchanged.
enum class RuleSetting {
  kMaxConnections,  // 最大连接数: requests in flight to the site at once
  kRequestGap,      // 请求间隔: ms between the starts of two requests to the site
  kBlockPhrases,    // 拦截文字: phrases, separated by "|", of a page that refuses the reader
  kPagePattern,     // 章节分页正则表达式: group 1 is the link to a chapter's next page
  kListPagePattern, // 目录分页正则表达式: group 1 is the link to the chapter list's next page
  kReverseList,     // 目录倒序: "真" when the site lists the newest chapter first
  kReplacements,    // 替换规则: replacement lines applied to the chapters' text in the books
  kSearchAddress,   // 搜索网址: the search address, with {关键字} for the keyword
  kSearchBody,      // 搜索参数: when set, the search is a POST of this form body
  kSearchEncoding,  // 搜索编码: GBK or UTF-8 (default), how the keyword is percent-encoded
  kSearchResults,   // 搜索结果正则表达式: link, title, author, latest chapter of each result
  kCheckPhrases,    // 验证文字: phrases, separated by "|", of a page that is a browser check
};

inline constexpr std::array<RuleSetting, 12> kRuleSettings = {
    RuleSetting::kMaxConnections, RuleSetting::kRequestGap,     RuleSetting::kBlockPhrases,
    RuleSetting::kPagePattern,    RuleSetting::kListPagePattern, RuleSetting::kReverseList,
    RuleSetting::kReplacements,   RuleSetting::kSearchAddress,  RuleSetting::kSearchBody,
    RuleSetting::kSearchEncoding, RuleSetting::kSearchResults,  RuleSetting::kCheckPhrases,
};

// The attribute name of a setting in the rule file (CP936).
const Text& RuleSettingName(RuleSetting setting);

// The optional settings as text; empty means not set.
struct RuleSettings {
  Text maxConnections{};
  Text requestGap{};
  Text blockPhrases{};
  Text pagePattern{};
  Text listPagePattern{};
  Text reverseList{};
  Text replacements{};
  Text searchAddress{};
  Text searchBody{};
  Text searchEncoding{};
  Text searchResults{};
  Text checkPhrases{};

  Text& Field(RuleSetting setting);
  const Text& Field(RuleSetting setting) const;
  bool operator==(const RuleSettings&) const = default;
};

// The largest 最大连接数 and 请求间隔 a rule may hold.
inline constexpr int kMaxRuleConnections = 100;
inline constexpr int kMaxRuleRequestGapMs = 600000;

// Whether `text` is a value the setting can hold: empty (not set), or for the two numbers a
// whole number written in ASCII digits, 1..kMaxRuleConnections connections or
// 0..kMaxRuleRequestGapMs ms. Any text is a valid phrase list or pattern.
bool IsValidRuleSetting(RuleSetting setting, std::string_view text);

// The numbers of a valid, set 最大连接数 / 请求间隔; nullopt when empty or not valid.
std::optional<int> RuleMaxConnections(const RuleSettings& settings);
std::optional<int> RuleRequestGapMs(const RuleSettings& settings);
// The non-empty phrases of 拦截文字, split at "|" (a "|" trail byte of a double-byte character
// does not split).
std::vector<Text> RuleBlockPhrases(const RuleSettings& settings);
// The non-empty phrases of 验证文字, split the same way.
std::vector<Text> RuleCheckPhrases(const RuleSettings& settings);

// One download rule: its name (the element's name) and its seven fields, all CP936 text.
// 页面抓取 holds "真" (page capture) or anything else, normally "假" (HTTP).
struct SiteRule {
  Text ruleName{};
  Text site{};
  Text listPattern{};
  Text titlePattern{};
  Text authorPattern{};
  Text leftMarker{};
  Text rightMarker{};
  Text pageCapture{};
  RuleSettings settings{};

  Text& Field(RuleField field);
  const Text& Field(RuleField field) const;
};

// "真" and "假" in CP936.
const Text& TrueText();
const Text& FalseText();

// Stored form of a name or value: & < > ' " become their entities; double-byte characters are
// copied as pairs (a lead byte before one of those five characters stands alone, as in
// TextDecode); every other byte (CR, LF and TAB included) is copied unchanged.
Text TextEncode(std::string_view text);

// Plain form of a stored name or value, in one left-to-right pass: &lt; &gt; &amp; &apos; &quot;
// and &quote; become their characters; any other run from "&" to the next ";" (and an "&" with
// no ";" after it) is copied unchanged.
Text TextDecode(std::string_view stored);

}  // namespace qv
