// The rule that reads the test site's book: the default 笔趣阁 rule (the book's markup, see
// book_site.h) under another name, for the site at `siteBase`. Header-only: for the programs
// that link the rule library.
#pragma once

#include <string>

#include "rules/default_rules.h"
#include "rules/site_rule.h"
#include "text/encoding.h"

namespace qvtest {

inline qv::SiteRule BookSiteRule(const std::string& siteBase, const std::string& nameUtf8) {
  qv::SiteRule rule;
  for (const qv::SiteRule& stored : qv::DefaultRuleSet()) {
    if (qv::TextDecode(stored.ruleName) != qv::Utf8ToGbk("笔趣阁")) continue;
    for (qv::RuleField f : qv::kRuleFields) rule.Field(f) = qv::TextDecode(stored.Field(f));
  }
  rule.ruleName = qv::Utf8ToGbk(nameUtf8);
  rule.site = siteBase;
  return rule;
}

}  // namespace qvtest
