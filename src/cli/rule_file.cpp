#include "cli/rule_file.h"

#include "cli/terminal.h"
#include "rules/safe_file.h"
#include "rules/xml_tree.h"
#include "text/address.h"
#include "text/encoding.h"

namespace fs = std::filesystem;

namespace qv::cli {
namespace {

fs::path ProgramFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

}  // namespace

bool OpenRuleFile(const std::string& option, RuleFile& out) {
  out.path =
      option.empty() ? ProgramFolder() / FsPath(RuleFileName()) : fs::absolute(fs::path(option));
  out.store = RuleStore::AtFile(out.path);
  out.store.EnsureFile();
  const std::optional<std::string> bytes = ReadFileBytes(out.path);
  if (!bytes) {
    Err("cannot read the rule file " + out.path.string());
    return false;
  }
  std::optional<XmlDocument> doc = ParseXml(*bytes);
  if (!doc || doc->FindRoot(RuleRootName()) == nullptr) {
    Err("the rule file " + out.path.string() + " is unreadable (not a rule file); left unchanged");
    return false;
  }
  return true;
}

std::optional<Rule> UsableRule(const RuleFile& rules, const Text& address) {
  std::optional<Rule> rule = FindRuleFor(rules.store, address);
  if (!rule) {
    Err("no rule for the site " + U(HostOfAddress(address)) + " in the rule file");
  } else if (rule->pageCapture) {
    Err("the rule \"" + U(rule->name) +
        "\" needs the embedded browser (页面抓取); use the window program quorvane for this site");
    rule.reset();
  }
  return rule;
}

}  // namespace qv::cli
