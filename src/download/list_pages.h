// A chapter list's further pages: from the page read, the rule's 目录分页正则表达式 names the link
// of the next page; each is fetched at the site's pace and read for its chapters, until no next
// link, a page already read, another host or the page limit. The list fetch and the rule
// workbench both read a list this way.
#pragma once

#include <atomic>
#include <vector>

#include "rules/rule.h"
#include "toc/chapter_list.h"
#include "toc/page_fetch.h"
#include "text/gbk_text.h"

namespace qv {

struct ListPages {
  std::vector<std::vector<ListedChapter>> chapters;  // each page's chapters, the first one first
  std::vector<Text> addresses;  // each page's final address, the first one first
  bool ok = true;
  Text reason;           // why not ok: which page failed and why, or the pattern's problem (CP936)
  bool rowsCut = false;  // a later page held more rows than a list may have
};

// Follows the further pages of a list whose first page (at `firstAddress`, its final address,
// with `firstText`) gave `firstChapters`. `request` is the first page's request (pace, flags,
// check phrases); `cancel` set ends the chain before the next page. Without a 目录分页正则表达式
// the first page is the whole list.
ListPages FollowListPages(const Rule& rule, const PageRequest& request, const Text& firstAddress,
                          Text firstText, std::vector<ListedChapter> firstChapters,
                          const std::atomic<bool>* cancel);

}  // namespace qv
