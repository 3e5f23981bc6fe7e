// The book both book-state benchmarks use: n chapters of about 5 KB each on the local book site,
// shown under the 笔趣阁 rule, and downloaded once by the engine into a folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "book_site.h"
#include "download/download_engine.h"
#include "rules/default_rules.h"
#include "rules/site_rule.h"
#include "shell/ports.h"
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

// The 笔趣阁 rule in the rule boxes, as the rule window shows it.
inline void ShowBookRule(qv::Controls& controls) {
  for (const qv::SiteRule& stored : qv::DefaultRuleSet()) {
    if (qv::TextDecode(stored.ruleName) != G("笔趣阁")) continue;
    using F = qv::RuleField;
    using qv::Ctl;
    controls.SetText(Ctl::ListPatternBox, qv::TextDecode(stored.Field(F::kListPattern)));
    controls.SetText(Ctl::TitlePatternBox, qv::TextDecode(stored.Field(F::kTitlePattern)));
    controls.SetText(Ctl::AuthorPatternBox, qv::TextDecode(stored.Field(F::kAuthorPattern)));
    controls.SetText(Ctl::LeftMarkerBox, qv::TextDecode(stored.Field(F::kLeftMarker)));
    controls.SetText(Ctl::RightMarkerBox, qv::TextDecode(stored.Field(F::kRightMarker)));
  }
}

}  // namespace qvbench
