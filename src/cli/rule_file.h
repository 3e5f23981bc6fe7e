// The rule file quorvane-cli works with, and the rule of an address that the command line can
// use.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "rules/rule.h"
#include "rules/rule_store.h"

namespace qv::cli {

struct RuleFile {
  RuleStore store;
  std::filesystem::path path;
};

// Opens the rule file `option` names, or the one beside the program (created from the built-in
// rules when missing). False, with the reason printed, when it cannot be read: such a file is
// left exactly as it is.
bool OpenRuleFile(const std::string& option, RuleFile& out);

// Whether `url` (UTF-8) is an http or https address; when not, "invalid address: ..." is said.
bool ValidAddress(const std::string& url);

// The rule for `address` when the command line can download with it; nullopt, with the reason
// printed, when the address is invalid, there is no rule or it needs the embedded browser (页面抓取).
std::optional<Rule> UsableRule(const RuleFile& rules, const Text& address);

}  // namespace qv::cli
