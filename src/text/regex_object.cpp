#include "text/regex_object.h"

#include "text/encoding.h"
#include "text/pcre2_match.h"

namespace qv {
namespace {

// The script dialect: case-insensitive, "^" and "$" at line breaks, "\u" escapes as four hex
// digits. No UCP, so \d \s \w keep their ASCII meaning. A back-reference to a group that took no
// part in the match matches the empty string. LF alone ends a line: "." does not take a line
// feed but does take a carriage return.
constexpr uint32_t kCompileOptions =
    PCRE2_UTF | PCRE2_CASELESS | PCRE2_MULTILINE | PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF;
constexpr uint32_t kNewline = PCRE2_NEWLINE_LF;

}  // namespace

PatternCheck CheckPattern(std::string_view pattern) {
  PatternCheck out;
  const std::string pattern8 = Gb18030ToUtf8(pattern);
  const CompiledPattern compiled(pattern8, kCompileOptions, kNewline, false);
  if (compiled.ok()) return out;
  out.ok = false;
  out.message = Utf8ToGb18030(compiled.ErrorMessage());
  // The offset counts UTF-8 bytes; the user counts characters.
  int chars = 0;
  for (size_t i = 0; i < compiled.ErrorOffset() && i < pattern8.size(); ++i) {
    if ((static_cast<unsigned char>(pattern8[i]) & 0xC0) != 0x80) ++chars;
  }
  out.position = chars + 1;
  return out;
}

void RegexObject::Clear() {
  subject_.clear();
  offsets_.clear();
  groups_ = 0;
  matches_ = 0;
  limitReached_ = false;
  matchesCut_ = false;
  usedJit_ = false;
}

bool RegexObject::Run(std::string_view pattern, std::string_view subject) {
  Clear();
  const CompiledPattern compiled(Gb18030ToUtf8(pattern), kCompileOptions, kNewline, limits_.jit);
  if (!compiled.ok()) return false;
  PatternMatcher matcher(limits_);
  if (!matcher.ok()) return false;
  usedJit_ = compiled.jit() && matcher.JitReady();

  const size_t pairs = static_cast<size_t>(compiled.captureCount()) + 1;
  subject_ = Gb18030ToUtf8(subject);
  const MatchRunEnd end = matcher.ForEachMatch(compiled, subject_, [&](const PCRE2_SIZE* ov) {
    if (limits_.maxMatches > 0 && static_cast<uint32_t>(matches_) >= limits_.maxMatches) {
      matchesCut_ = true;
      return false;
    }
    offsets_.insert(offsets_.end(), ov, ov + 2 * pairs);
    ++matches_;
    return true;
  });
  limitReached_ = end == MatchRunEnd::kLimit;
  if (matches_ > 0) groups_ = static_cast<int>(compiled.captureCount());
  return true;
}

int RegexObject::GetMatchCount() const { return matches_; }

int RegexObject::GetGroupCount() const { return groups_; }

bool RegexObject::SubmatchSpan(int match, int group, size_t& start, size_t& end) const {
  if (match < 1 || match > matches_ || group < 0 || group > groups_) return false;
  const size_t base = (static_cast<size_t>(match) - 1) * (static_cast<size_t>(groups_) + 1) * 2;
  const size_t s = offsets_[base + 2 * static_cast<size_t>(group)];
  const size_t e = offsets_[base + 2 * static_cast<size_t>(group) + 1];
  if (s == PCRE2_UNSET || e == PCRE2_UNSET || e < s || e > subject_.size()) return false;
  start = s;
  end = e;
  return true;
}

Text RegexObject::GetSubmatch(int match, int group) const {
  if (match < 1 || match > matches_ || group < 1 || group > groups_) return {};
  const size_t base = (static_cast<size_t>(match) - 1) * (static_cast<size_t>(groups_) + 1) * 2;
  const size_t start = offsets_[base + 2 * static_cast<size_t>(group)];
  const size_t end = offsets_[base + 2 * static_cast<size_t>(group) + 1];
  if (start == PCRE2_UNSET || end == PCRE2_UNSET || end <= start || end > subject_.size()) {
    return {};
  }
  return Utf8ToGb18030(std::string_view(subject_).substr(start, end - start));
}

}  // namespace qv
