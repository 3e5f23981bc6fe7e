#include "text/pcre2_match.h"

#include <chrono>

namespace qv {
namespace {

struct CompileContextFree {
  void operator()(pcre2_compile_context* p) const { pcre2_compile_context_free(p); }
};

constexpr size_t kJitStackStart = 32 * 1024;
constexpr size_t kJitStackMax = 8 * 1024 * 1024;

bool IsLimitError(int rc) {
  return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
         rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_JIT_STACKLIMIT ||
         rc == PCRE2_ERROR_NOMEMORY;
}

// With a time budget, one matcher call searches a span of starting positions (UTF-8 bytes)
// and the clock is read between calls, never inside the matcher. The span starts at one
// position and adapts to the cost of the calls: it doubles after a call quicker than
// kQuickCall and halves after one slower than kSlowCall, up to kMaxSpan positions.
constexpr size_t kMaxSpan = 64 * 1024;
constexpr auto kQuickCall = std::chrono::milliseconds(2);
constexpr auto kSlowCall = std::chrono::milliseconds(8);

}  // namespace

CompiledPattern::CompiledPattern(std::string_view pattern8, uint32_t options, uint32_t newline,
                                 bool jit) {
  std::unique_ptr<pcre2_compile_context, CompileContextFree> context(
      pcre2_compile_context_create(nullptr));
  if (!context) return;
  pcre2_set_newline(context.get(), newline);
  PCRE2_SIZE offset = 0;
  // The offset limit lets a run be split into spans of starting positions.
  code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern8.data()), pattern8.size(),
                            options | PCRE2_USE_OFFSET_LIMIT, &errorCode_, &offset, context.get()));
  errorOffset_ = offset;
  if (!code_) return;
  pcre2_pattern_info(code_.get(), PCRE2_INFO_CAPTURECOUNT, &captureCount_);
  matchData_.reset(pcre2_match_data_create_from_pattern(code_.get(), nullptr));
  jit_ = jit && pcre2_jit_compile(code_.get(), PCRE2_JIT_COMPLETE) == 0;
}

std::string CompiledPattern::ErrorMessage() const {
  if (code_) return {};
  PCRE2_UCHAR buffer[256] = {};
  if (pcre2_get_error_message(errorCode_, buffer, sizeof buffer) < 0) buffer[0] = 0;
  return reinterpret_cast<const char*>(buffer);
}

int CompiledPattern::GroupNumber(std::string_view name) const {
  if (!code_) return -1;
  const std::string z(name);
  return pcre2_substring_number_from_name(code_.get(), reinterpret_cast<PCRE2_SPTR>(z.c_str()));
}

PatternMatcher::PatternMatcher(const RegexLimits& limits)
    : limits_(limits), context_(pcre2_match_context_create(nullptr)) {
  if (!context_) return;
  pcre2_set_match_limit(context_.get(), limits_.matchLimit);
  pcre2_set_depth_limit(context_.get(), limits_.depthLimit);
  pcre2_set_heap_limit(context_.get(), limits_.heapLimitKiB);
  if (limits_.jit) {
    jitStack_.reset(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr));
    if (jitStack_) pcre2_jit_stack_assign(context_.get(), nullptr, jitStack_.get());
  }
}

MatchRunEnd PatternMatcher::ForEachMatch(const CompiledPattern& pattern, std::string_view subject,
                                         const std::function<bool(const PCRE2_SIZE*)>& onMatch) {
  if (!ok() || !pattern.ok()) return MatchRunEnd::kError;
  const bool timed = limits_.runBudgetMs > 0;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(limits_.runBudgetMs);
  pcre2_code* code = pattern.code();
  pcre2_match_data* matchData = pattern.matchData();
  pcre2_match_context* context = context_.get();
  // Machine code only with a stack for it; the interpreter otherwise.
  const uint32_t engine = pattern.jit() && JitReady() ? 0 : PCRE2_NO_JIT;
  const auto* s = reinterpret_cast<PCRE2_SPTR>(subject.data());
  const size_t n = subject.size();
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(matchData);

  // One search step from `pos` for a match that starts no later than `lastStart`; a step the
  // machine code cannot finish for lack of stack is tried again by the interpreter, which has
  // its own limits.
  bool utfChecked = false;
  auto step = [&](size_t pos, size_t lastStart, uint32_t options) {
    options |= engine;
    if (utfChecked) options |= PCRE2_NO_UTF_CHECK;
    pcre2_set_offset_limit(context, lastStart);
    int rc = pcre2_match(code, s, n, pos, options, matchData, context);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
      rc = pcre2_match(code, s, n, pos, options | PCRE2_NO_JIT, matchData, context);
    }
    if (rc >= 0 || rc == PCRE2_ERROR_NOMATCH) utfChecked = true;
    return rc;
  };

  // After an empty match the next step first asks for a non-empty match at the same place;
  // failing that, the search moves on by one character.
  size_t pos = 0;
  bool afterEmpty = false;
  size_t span = timed ? 1 : n;
  while (pos <= n) {
    const auto stepStart = std::chrono::steady_clock::now();
    if (timed && stepStart >= deadline) return MatchRunEnd::kLimit;
    const uint32_t options = afterEmpty ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
    const size_t lastStart = afterEmpty || span >= n - pos ? n : pos + span;
    const int rc = step(pos, lastStart, options);
    if (timed) {
      const auto took = std::chrono::steady_clock::now() - stepStart;
      if (took < kQuickCall && span < kMaxSpan) span *= 2;
      if (took > kSlowCall && span > 1) span /= 2;
    }
    if (rc == PCRE2_ERROR_NOMATCH) {
      if (afterEmpty) {
        afterEmpty = false;
        ++pos;
      } else if (lastStart >= n) {
        break;
      } else {
        pos = lastStart + 1;  // no match starts at or before lastStart
      }
      while (pos < n && (s[pos] & 0xC0) == 0x80) ++pos;
      continue;
    }
    if (rc < 0) return IsLimitError(rc) ? MatchRunEnd::kLimit : MatchRunEnd::kError;
    if (!onMatch(ov)) break;
    const size_t start = ov[0];
    const size_t end = ov[1] < start ? start : ov[1];
    afterEmpty = end == start;
    if (afterEmpty && end >= n) break;
    pos = end;
  }
  return MatchRunEnd::kDone;
}

}  // namespace qv
