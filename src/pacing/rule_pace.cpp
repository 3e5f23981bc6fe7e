#include "pacing/rule_pace.h"

namespace qv {

RulePace RulePaceOf(const RuleSettings& settings) {
  RulePace pace;
  pace.limits.maxConnections = RuleMaxConnections(settings).value_or(kDefaultMaxConnections);
  pace.limits.gapMs = RuleRequestGapMs(settings).value_or(0);
  pace.blockPhrases = RuleBlockPhrases(settings);
  return pace;
}

}  // namespace qv
