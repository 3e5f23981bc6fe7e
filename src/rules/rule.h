// A download rule as a value: what the engine is handed to fetch a book's chapter list and its
// chapters, read once from the rule file. The rule window shows and edits one; the chapter-list
// fetch, the download, the rule check, the bookshelf and quorvane-cli are each given one.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "rules/rule_store.h"
#include "rules/site_rule.h"
#include "text/gbk_text.h"

namespace qv {

struct Rule {
  Text name;           // the rule's name (its element's name, decoded)
  Text site;           // 网址
  Text listPattern;    // 章节列表正则表达式: pairs of groups, link then title
  Text titlePattern;   // 小说名正则表达式: group 1 is the book's title
  Text authorPattern;  // 作者正则表达式: group 1 is the author
  Text leftMarker;     // 章节内容左侧
  Text rightMarker;    // 章节内容右侧
  bool pageCapture = false;  // 页面抓取: chapters are read through the embedded browser
  // The optional settings as the rule file holds them (empty: not set): 最大连接数, 请求间隔,
  // 拦截文字, 章节分页正则表达式, and whatever later settings add.
  RuleSettings settings;

  // Group 1 of its first match in a chapter page is the link to the chapter's next page; empty:
  // every chapter is one page.
  const Text& PagePattern() const { return settings.pagePattern; }
  // The phrases of a page that refuses the reader (拦截文字, split at "|").
  std::vector<Text> BlockPhrases() const { return RuleBlockPhrases(settings); }
  // The phrases of a page that is a browser check (验证文字, split at "|").
  std::vector<Text> CheckPhrases() const { return RuleCheckPhrases(settings); }
  // The form the rule file's reading gives.
  SiteRule AsSiteRule() const;
  bool operator==(const Rule&) const = default;
};

// The rule of a SiteRule whose fields are plain (decoded) text.
Rule RuleOf(const SiteRule& rule);

// The rule at 1-based `position` of the store, with its name; an empty rule when there is none.
Rule ReadRuleAt(const RuleStore& store, int position);

// The rule of the site of `address`: the first rule whose 网址 has the same host (see
// FindRuleIndex); nullopt when no rule has it. `position` (when given) receives its 1-based
// position in the file.
std::optional<Rule> FindRuleFor(const RuleStore& store, std::string_view address,
                                int* position = nullptr);

}  // namespace qv
