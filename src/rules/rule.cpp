/*
 * Converts a rule between the Rule value and the SiteRule form, and reads one out of a RuleStore
 * by position or by the host of an address. ReadRuleAt takes the name from ListNames and the
 * fields from ReadRule, and each of these loads the file on its own. FindRuleFor turns
 * FindRuleIndex's 0-based index into the store's 1-based position.
 */
#include "rules/rule.h"

#include "text/address.h"
#include "web/url.h"

namespace qv {

SiteRule Rule::AsSiteRule() const {
  SiteRule r;
  r.ruleName = name;
  r.site = site;
  r.listPattern = listPattern;
  r.titlePattern = titlePattern;
  r.authorPattern = authorPattern;
  r.leftMarker = leftMarker;
  r.rightMarker = rightMarker;
  // The flag is stored as the text TrueText or FalseText.
  r.pageCapture = pageCapture ? TrueText() : FalseText();
  r.settings = settings;
  return r;
}

Rule RuleOf(const SiteRule& r) {
  Rule rule;
  rule.name = r.ruleName;
  rule.site = r.site;
  rule.listPattern = r.listPattern;
  rule.titlePattern = r.titlePattern;
  rule.authorPattern = r.authorPattern;
  rule.leftMarker = r.leftMarker;
  rule.rightMarker = r.rightMarker;
  // Any text other than TrueText, including an empty one, reads as false.
  rule.pageCapture = r.pageCapture == TrueText();
  rule.settings = r.settings;
  return rule;
}

Rule ReadRuleAt(const RuleStore& store, int position) {
  Rule rule;
  const std::vector<Text> names = store.ListNames();
  // A position outside 1..names.size() returns a default Rule without reading any field.
  if (position < 1 || static_cast<size_t>(position) > names.size()) return rule;
  rule.name = names[static_cast<size_t>(position - 1)];
  const RuleReading r = store.ReadRule(position);
  rule.site = r.site;
  rule.listPattern = r.listPattern;
  rule.titlePattern = r.titlePattern;
  rule.authorPattern = r.authorPattern;
  rule.leftMarker = r.leftMarker;
  rule.rightMarker = r.rightMarker;
  rule.pageCapture = r.pageCapture;
  rule.settings = r.settings;
  return rule;
}

std::optional<Rule> FindRuleFor(const RuleStore& store, std::string_view address, int* position) {
  // The address is normalized before its host is taken, so it is compared as the rule hosts are,
  // byte for byte.
  const int index = FindRuleIndex(HostOfAddress(NormalAddress(address)), {}, store);
  if (index < 0) return std::nullopt;
  if (position != nullptr) *position = index + 1;
  return ReadRuleAt(store, index + 1);
}

}  // namespace qv
