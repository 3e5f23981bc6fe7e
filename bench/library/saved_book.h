// The book both book-state benchmarks use: n chapters of about 5 KB each on the local book site,
// read with the 笔趣阁 rule.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "book_site.h"
#include "rules/default_rules.h"
#include "rules/site_rule.h"
#include "rules/rule.h"
#include "text/encoding.h"

namespace qvbench {

inline qv::Text G(const std::string& utf8) { return qv::Utf8ToGbk(utf8); }

inline void SetSavedBook(qvtest::BookSite& site, int chapters) {
  std::vector<std::string> titles, bodies;
  std::string paragraph;
  for (int i = 0; i < 20; ++i) paragraph += "山风吹过天玄峰，少年提剑下山。";
  for (int n = 1; n <= chapters; ++n) {
    titles.push_back(G("第" + std::to_string(n) + "章 远行"));
    std::string body;
    for (int p = 0; p < 4; ++p) body += "&nbsp;&nbsp;&nbsp;&nbsp;" + paragraph + "<br /><br />";
    bodies.push_back(G(body + std::to_string(n)));
  }
  site.SetBook(G("天玄记"), G("张三"), titles, bodies);
}

// The 笔趣阁 rule, the rule the book's markup is read with.
inline qv::Rule BookRule() {
  for (const qv::SiteRule& stored : qv::DefaultRuleSet()) {
    if (qv::TextDecode(stored.ruleName) != G("笔趣阁")) continue;
    qv::SiteRule plain = stored;
    for (qv::RuleField f : qv::kRuleFields) plain.Field(f) = qv::TextDecode(stored.Field(f));
    plain.ruleName = qv::TextDecode(stored.ruleName);
    return qv::RuleOf(plain);
  }
  return {};
}

}  // namespace qvbench
