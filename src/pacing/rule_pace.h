// The pacing a site's rule asks for: its 最大连接数, 请求间隔 and 拦截文字, as the rule's settings
// hold them. A setting that is empty or holds no valid number leaves the default.
#pragma once

#include <vector>

#include "pacing/site_pacing.h"
#include "rules/site_rule.h"

namespace qv {

struct RulePace {
  PaceLimits limits;
  std::vector<Text> blockPhrases;
};

RulePace RulePaceOf(const RuleSettings& settings);

}  // namespace qv
