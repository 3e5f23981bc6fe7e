// quorvane-cli rules: the rule file's rules, or one rule's fields.
#include "cli/commands.h"
#include "cli/terminal.h"

namespace qv::cli {

// With no name, prints each rule's name and site as a tab-separated line. With a name, prints that
// rule's fields, or returns kExitUsage when no rule has that name.
int CmdRules(const RuleFile& rules, const std::optional<std::string>& name) {
  const std::vector<Text> names = rules.store.ListNames();
  if (!name) {
    for (size_t i = 0; i < names.size(); ++i) {
      // Rules are read by 1-based position in ListNames order, so index i is rule i + 1.
      const RuleReading r = rules.store.ReadRule(static_cast<int>(i) + 1, {RuleField::kSite});
      Out(U(names[i]) + "\t" + U(r.site));
    }
    return kExitOk;
  }
  // The UTF-8 argument is compared in the store's CP936 form; the first match wins.
  const Text wanted = G(*name);
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] != wanted) continue;
    const Rule r = ReadRuleAt(rules.store, static_cast<int>(i) + 1);
    Out("名称: " + U(r.name));
    Out("网址: " + U(r.site));
    Out("列表正则: " + U(r.listPattern));
    Out("小说名正则: " + U(r.titlePattern));
    Out("小说作者正则: " + U(r.authorPattern));
    Out("章节内容左: " + U(r.leftMarker));
    Out("章节内容右: " + U(r.rightMarker));
    Out(std::string("页面抓取: ") + (r.pageCapture ? "真" : "假"));
    return kExitOk;
  }
  Err("no rule named \"" + *name + "\"");
  return kExitUsage;
}

}  // namespace qv::cli
