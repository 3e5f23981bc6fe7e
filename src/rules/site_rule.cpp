/*
 * Maps rule fields and settings to their CP936 attribute names and to the struct members that hold
 * them. It also checks and reads the numeric and choice settings, splits the phrase lists, and
 * converts names and values to and from the rule file's entity form. The name tables are indexed
 * by enum value, so their order must follow the enum declarations. Phrase splitting and entity
 * conversion step one character at a time with CharLenAt, so bytes inside double-byte characters
 * are not read as separators or markup.
 */
#include "rules/site_rule.h"

#include "text/encoding.h"

namespace qv {

const Text& RuleFieldName(RuleField field) {
  // Built once on first call; entries follow RuleField's order, so the cast below indexes them
  // directly.
  static const std::array<Text, 7> names = {
      Utf8ToGbk("网址"),           Utf8ToGbk("章节列表正则表达式"), Utf8ToGbk("小说名正则表达式"),
      Utf8ToGbk("作者正则表达式"), Utf8ToGbk("章节内容左侧"),       Utf8ToGbk("章节内容右侧"),
      Utf8ToGbk("页面抓取"),
  };
  return names[static_cast<size_t>(field)];
}

const Text& RuleSettingName(RuleSetting setting) {
  // Sized from kRuleSettings, with one name per setting in RuleSetting's order.
  static const std::array<Text, kRuleSettings.size()> names = {
      Utf8ToGbk("最大连接数"),       Utf8ToGbk("请求间隔"),       Utf8ToGbk("拦截文字"),
      Utf8ToGbk("章节分页正则表达式"), Utf8ToGbk("目录分页正则表达式"), Utf8ToGbk("目录倒序"),
      Utf8ToGbk("替换规则"),         Utf8ToGbk("搜索网址"),       Utf8ToGbk("搜索参数"),
      Utf8ToGbk("搜索编码"),         Utf8ToGbk("搜索结果正则表达式"), Utf8ToGbk("验证文字"),
  };
  return names[static_cast<size_t>(setting)];
}

Text& RuleSettings::Field(RuleSetting setting) {
  // The last case returns after the switch, so every path returns a reference without a default
  // label.
  switch (setting) {
    case RuleSetting::kMaxConnections:
      return maxConnections;
    case RuleSetting::kRequestGap:
      return requestGap;
    case RuleSetting::kBlockPhrases:
      return blockPhrases;
    case RuleSetting::kPagePattern:
      return pagePattern;
    case RuleSetting::kListPagePattern:
      return listPagePattern;
    case RuleSetting::kReverseList:
      return reverseList;
    case RuleSetting::kReplacements:
      return replacements;
    case RuleSetting::kSearchAddress:
      return searchAddress;
    case RuleSetting::kSearchBody:
      return searchBody;
    case RuleSetting::kSearchEncoding:
      return searchEncoding;
    case RuleSetting::kSearchResults:
      return searchResults;
    case RuleSetting::kCheckPhrases:
      break;
  }
  return checkPhrases;
}

const Text& RuleSettings::Field(RuleSetting setting) const {
  // The non-const overload only selects a member, so casting away const here modifies nothing.
  return const_cast<RuleSettings*>(this)->Field(setting);
}

namespace {

// A whole number of ASCII digits within [low, high]; nullopt otherwise (empty, sign, spaces,
// other characters, or out of range).
std::optional<int> WholeNumber(std::string_view text, int low, int high) {
  // At most nine digits keep value * 10 within int, since 999999999 is the largest possible value.
  // Example: "250" in 0..600000 gives 250, and "007" gives 7, but "-5" and " 5" fail.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

}  // namespace

bool IsValidRuleSetting(RuleSetting setting, std::string_view text) {
  // Empty means the setting is unset, which is always allowed whatever the setting.
  if (text.empty()) return true;
  switch (setting) {
    case RuleSetting::kMaxConnections:
      return WholeNumber(text, 1, kMaxRuleConnections).has_value();
    case RuleSetting::kRequestGap:
      return WholeNumber(text, 0, kMaxRuleRequestGapMs).has_value();
    case RuleSetting::kSearchEncoding:
      // Compared exactly, so case matters and "utf-8" is rejected.
      return text == "GBK" || text == "UTF-8";
    case RuleSetting::kReverseList:
      return text == TrueText() || text == FalseText();
    default:
      break;
  }
  return true;
}

std::optional<int> RuleMaxConnections(const RuleSettings& settings) {
  return WholeNumber(settings.maxConnections, 1, kMaxRuleConnections);
}

std::optional<int> RuleRequestGapMs(const RuleSettings& settings) {
  return WholeNumber(settings.requestGap, 0, kMaxRuleRequestGapMs);
}

namespace {

// The non-empty pieces of a "|"-separated phrase list.
std::vector<Text> SplitPhrases(std::string_view s) {
  std::vector<Text> phrases;
  size_t start = 0;
  size_t i = 0;
  // Runs one past the end so the last piece is flushed. Example: "a||b|" yields "a" and "b",
  // because empty pieces are dropped.
  while (i <= s.size()) {
    if (i == s.size() || s[i] == '|') {
      if (i > start) phrases.emplace_back(s.substr(start, i - start));
      start = i + 1;
      ++i;
      continue;
    }
    // Advancing a whole character means a "|" that is a trail byte is stepped over, not split at.
    i += CharLenAt(s, i);
  }
  return phrases;
}

}  // namespace

std::vector<Text> RuleBlockPhrases(const RuleSettings& settings) {
  return SplitPhrases(settings.blockPhrases);
}

std::vector<Text> RuleCheckPhrases(const RuleSettings& settings) {
  return SplitPhrases(settings.checkPhrases);
}

Text& SiteRule::Field(RuleField field) {
  switch (field) {
    case RuleField::kSite:
      return site;
    case RuleField::kListPattern:
      return listPattern;
    case RuleField::kTitlePattern:
      return titlePattern;
    case RuleField::kAuthorPattern:
      return authorPattern;
    case RuleField::kLeftMarker:
      return leftMarker;
    case RuleField::kRightMarker:
      return rightMarker;
    case RuleField::kPageCapture:
      break;
  }
  return pageCapture;
}

const Text& SiteRule::Field(RuleField field) const {
  return const_cast<SiteRule*>(this)->Field(field);
}

// Built once on first use and returned by reference, like FalseText.
const Text& TrueText() {
  static const Text t = Utf8ToGbk("真");
  return t;
}

const Text& FalseText() {
  static const Text t = Utf8ToGbk("假");
  return t;
}

namespace {

bool IsMarkupChar(char c) { return c == '&' || c == '<' || c == '>' || c == '\'' || c == '"'; }

// CharLenAt, except that a lead byte before a markup character stands alone: no trail byte is
// below 0x40, and taking the pair would leave that character unescaped in the file.
size_t StoredCharLenAt(std::string_view s, size_t i) {
  const size_t len = CharLenAt(s, i);
  // Example: a lead byte followed by '"' gives 1, so TextEncode copies the lead byte alone and
  // turns the quote into "&quot;".
  return len == 2 && IsMarkupChar(s[i + 1]) ? 1 : len;
}

}  // namespace

Text TextEncode(std::string_view text) {
  Text out;
  // Reserves a quarter more for entities that lengthen the text.
  out.reserve(text.size() + text.size() / 4);
  for (size_t i = 0; i < text.size();) {
    const size_t len = StoredCharLenAt(text, i);
    if (len >= 2) {
      out.append(text.substr(i, len));
    } else {
      switch (text[i]) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '\'':
          out += "&apos;";
          break;
        case '"':
          out += "&quot;";
          break;
        default:
          out += text[i];
      }
    }
    i += len;
  }
  return out;
}

namespace {

// The character an entity stands for, or 0 when the run is not one of the decoded entities.
char EntityChar(std::string_view run) {
  if (run == "&lt;") return '<';
  if (run == "&gt;") return '>';
  if (run == "&amp;") return '&';
  if (run == "&apos;") return '\'';
  if (run == "&quot;" || run == "&quote;") return '"';
  return 0;
}

}  // namespace

Text TextDecode(std::string_view stored) {
  Text out;
  out.reserve(stored.size());
  for (size_t i = 0; i < stored.size();) {
    // Bytes other than "&" are copied one stored character at a time, measured the same way
    // TextEncode measured them.
    if (stored[i] != '&') {
      const size_t len = StoredCharLenAt(stored, i);
      out.append(stored.substr(i, len));
      i += len;
      continue;
    }
    const size_t semi = stored.find(';', i);
    // An "&" with no ";" after it ends decoding, and the rest is copied unchanged.
    if (semi == std::string_view::npos) {
      out.append(stored.substr(i));
      break;
    }
    const std::string_view run = stored.substr(i, semi + 1 - i);
    // A single pass: "&amp;lt;" becomes "&lt;", not "<".
    if (const char c = EntityChar(run)) {
      out += c;
    } else {
      // Unknown runs, such as "&nbsp;" or "&a b;", are kept with their ";".
      out.append(run);
    }
    i = semi + 1;
  }
  return out;
}

}  // namespace qv
