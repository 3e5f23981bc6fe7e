/*
 * Finds and checks the rule file, and vets a chapter-list address before a rule is looked up for
 * it. OpenRuleFile has the store make sure the file exists, then reads its bytes and parses them
 * as XML, refusing the file when parsing fails or the rule root is missing. UsableRule chains
 * ValidAddress, which rejects other schemes before the address parser sees them, with the rule
 * lookup, and drops a rule that needs page capture. Each refusal prints its reason through Err.
 */
#include "cli/rule_file.h"

#include <cctype>

#include "cli/terminal.h"
#include "rules/safe_file.h"
#include "rules/xml_tree.h"
#include "text/address.h"
#include "text/encoding.h"
#include "web/url.h"

namespace fs = std::filesystem;

namespace qv::cli {
namespace {

fs::path ProgramFolder() {
  std::error_code ec;
  // /proc/self/exe exists on Linux; when it cannot be read, the current directory is used as the
  // program's folder.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

}  // namespace

bool OpenRuleFile(const std::string& option, RuleFile& out) {
  // A relative --rules path is made absolute, so later uses of path.parent_path(), such as finding
  // cookies.txt, get a full folder.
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
  // Parsing alone is not enough: well-formed XML whose root is not the rule root is refused as
  // well.
  if (!doc || doc->FindRoot(RuleRootName()) == nullptr) {
    Err("the rule file " + out.path.string() + " is unreadable (not a rule file); left unchanged");
    return false;
  }
  return true;
}

namespace {

// A scheme written before the address ("htp:/x", "ftp://x") that is not http or https. A ':'
// followed by a digit is a port ("localhost:8080/b"), not a scheme.
bool OtherScheme(const std::string& url) {
  const size_t start = url.find_first_not_of(" \t\r\n");
  // A blank string, or one that does not start with a letter, has no scheme.
  if (start == std::string::npos || !std::isalpha(static_cast<unsigned char>(url[start]))) {
    return false;
  }
  size_t i = start;
  while (i < url.size() && (std::isalnum(static_cast<unsigned char>(url[i])) || url[i] == '+' ||
                            url[i] == '-' || url[i] == '.')) {
    ++i;
  }
  if (i >= url.size() || url[i] != ':') return false;
  if (i + 1 < url.size() && std::isdigit(static_cast<unsigned char>(url[i + 1]))) return false;
  std::string scheme = url.substr(start, i - start);
  // Lowered so that "HTTP:" counts as http.
  for (char& ch : scheme) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return scheme != "http" && scheme != "https";
}

}  // namespace

bool ValidAddress(const std::string& url) {
  if (!OtherScheme(url) && ParseAddress(G(url))) return true;
  // An empty or blank address gets its own message instead of echoing nothing.
  Err(url.find_first_not_of(" \t\r\n") == std::string::npos
          ? std::string("invalid address: it is empty")
          : "invalid address: " + url + " (an http or https address of a chapter list)");
  return false;
}

std::optional<Rule> UsableRule(const RuleFile& rules, const Text& address) {
  if (!ValidAddress(U(address))) return std::nullopt;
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
