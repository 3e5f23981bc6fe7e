// PCRE2 (8-bit, UTF-8) under the program's work limits: a compiled pattern with its match
// data, and a matcher that finds every match of it in order, within a time budget. Shared by
// the rule patterns (regex_object) and the replacement lines (replacements).
#pragma once

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "text/regex_object.h"

namespace qv {

struct Pcre2CodeFree {
  void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
struct Pcre2MatchDataFree {
  void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};
struct Pcre2MatchContextFree {
  void operator()(pcre2_match_context* p) const { pcre2_match_context_free(p); }
};
struct Pcre2JitStackFree {
  void operator()(pcre2_jit_stack* p) const { pcre2_jit_stack_free(p); }
};

// One pattern compiled (UTF-8), with match data sized for it. Machine code is made when asked
// and the library can.
class CompiledPattern {
 public:
  CompiledPattern(std::string_view pattern8, uint32_t options, uint32_t newline, bool jit);

  bool ok() const { return code_ != nullptr && matchData_ != nullptr; }
  // Why it did not compile: the library's message and the byte offset where it stopped.
  std::string ErrorMessage() const;
  size_t ErrorOffset() const { return errorOffset_; }

  pcre2_code* code() const { return code_.get(); }
  pcre2_match_data* matchData() const { return matchData_.get(); }
  bool jit() const { return jit_; }
  uint32_t captureCount() const { return captureCount_; }
  // Number of a named group; negative when there is none of that name.
  int GroupNumber(std::string_view name) const;

 private:
  std::unique_ptr<pcre2_code, Pcre2CodeFree> code_;
  std::unique_ptr<pcre2_match_data, Pcre2MatchDataFree> matchData_;
  int errorCode_ = 0;
  size_t errorOffset_ = 0;
  bool jit_ = false;
  uint32_t captureCount_ = 0;
};

enum class MatchRunEnd {
  kDone,   // every match was found (or the caller stopped)
  kLimit,  // the time budget or a work limit cut the run short
  kError,  // the matcher failed otherwise
};

// Runs patterns under one set of limits; its match context and machine-code stack serve every
// run. One thread at a time.
class PatternMatcher {
 public:
  explicit PatternMatcher(const RegexLimits& limits);
  PatternMatcher(const PatternMatcher&) = delete;
  PatternMatcher& operator=(const PatternMatcher&) = delete;

  bool ok() const { return context_ != nullptr; }
  // Whether a pattern compiled to machine code runs as such here.
  bool JitReady() const { return jitStack_ != nullptr; }

  // Calls onMatch with the offsets vector (byte offsets into subject, two per group, group 0
  // first) for every match of `pattern` in `subject` (valid UTF-8), in order, until it returns
  // false. After an empty match the next one must not be empty at the same place. With a time
  // budget each step searches only a span of starting positions and the clock is read between
  // steps, so the matches are those of one unbounded search, as far as the budget reaches.
  MatchRunEnd ForEachMatch(const CompiledPattern& pattern, std::string_view subject,
                           const std::function<bool(const PCRE2_SIZE*)>& onMatch);

 private:
  RegexLimits limits_;
  std::unique_ptr<pcre2_match_context, Pcre2MatchContextFree> context_;
  std::unique_ptr<pcre2_jit_stack, Pcre2JitStackFree> jitStack_;
};

}  // namespace qv
