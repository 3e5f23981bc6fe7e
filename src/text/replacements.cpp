/*
 * Parses replacement lines ("pattern##replacement", an optional title prefix, "#" comment lines)
 * from UTF-8 text. ReplacementSet compiles each usable line into a pattern and a list of pieces,
 * and files every other line as a ReplacementProblem. Apply runs the usable lines in order, each
 * over the previous line's output, through one shared PatternMatcher. A line whose run is cut off
 * or fails is switched off for every later call. The GB18030 entry points convert to UTF-8 around
 * the UTF-8 ones.
 */
#include "text/replacements.h"

#include <optional>

#include "text/encoding.h"
#include "text/pcre2_match.h"

namespace qv {
namespace {

// UTF-8 mode with Unicode classes; "^" and "$" at every line, which ends at CR, LF or CR LF.
constexpr uint32_t kCompileOptions = PCRE2_UTF | PCRE2_UCP | PCRE2_MULTILINE;
// Apply turns CR LF into LF before matching, so in practice a lone CR is what this adds over LF
// alone.
constexpr uint32_t kNewline = PCRE2_NEWLINE_ANYCRLF;

// The first "##" splits a line. A line without it keeps an empty replacement, which removes what
// it matches.
constexpr std::string_view kSeparator = "##";
// A line with either prefix applies only to titles, and the prefix is not part of its pattern.
constexpr std::string_view kTitlePrefixes[] = {"标题:", "标题："};

// A piece of a replacement: literal text, or a capture group (group >= 0).
struct Piece {
  std::string literal;
  // Negative for a literal piece; otherwise the group number, where 0 is the whole match.
  int group = -1;
};

// The pieces of `replacement` for `pattern`; the group reference the pattern lacks otherwise.
std::optional<std::string> ParseReplacement(std::string_view r, const CompiledPattern& pattern,
                                            std::vector<Piece>& pieces) {
  const int groups = static_cast<int>(pattern.captureCount());
  auto literal = [&](std::string_view s) {
    // Adjacent literal text merges into one piece; a new literal piece starts only at the
    // beginning or after a group piece.
    if (pieces.empty() || pieces.back().group >= 0) pieces.push_back({});
    pieces.back().literal.append(s);
  };
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  for (size_t i = 0; i < r.size();) {
    // A "$" that is the last character stays literal.
    if (r[i] != '$' || i + 1 >= r.size()) {
      literal(r.substr(i, 1));
      ++i;
      continue;
    }
    const char next = r[i + 1];
    if (next == '$') {
      literal("$");
      i += 2;
    } else if (isDigit(next)) {
      // Two digits when they name a group, else one.
      int n = next - '0';
      size_t len = 2;
      // Worked example: with 12 groups "$12" names group 12, but with 5 groups it is group 1
      // followed by a literal "2".
      if (i + 2 < r.size() && isDigit(r[i + 2]) && n * 10 + (r[i + 2] - '0') <= groups) {
        n = n * 10 + (r[i + 2] - '0');
        len = 3;
      }
      // A one-digit reference past the last group, such as "$9" with 5 groups, is returned as the
      // offending text.
      if (n > groups) return std::string(r.substr(i, len));
      pieces.push_back({{}, n});
      i += len;
    } else if (next == '{' && r.find('}', i + 2) != std::string_view::npos) {
      const size_t close = r.find('}', i + 2);
      const std::string_view name = r.substr(i + 2, close - i - 2);
      int n = -1;
      if (!name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos) {
        // Names of three or more digits are pushed past the last group so they are reported, which
        // also keeps stoi to at most two digits.
        n = name.size() <= 2 ? std::stoi(std::string(name)) : groups + 1;
        if (n > groups) n = -1;
      } else if (!name.empty()) {
        n = pattern.GroupNumber(name);
      }
      // An empty "${}" or an unknown name ends up here too; the reference with its braces becomes
      // the problem's detail.
      if (n < 0) return std::string(r.substr(i, close + 1 - i));
      pieces.push_back({{}, n});
      i = close + 1;
    } else {
      // "$" before any other character is literal, and the following character is read normally.
      literal("$");
      ++i;
    }
  }
  return std::nullopt;
}

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

// Widens a removed span [start, end) of `s` to its whole line and one line end when nothing but
// blanks would be left on that line. `out` holds what is written so far, up to `copied` in `s`;
// the blanks of the line already written go too.
void TakeWholeLine(std::string_view s, std::string& out, size_t copied, size_t& start,
                   size_t& end) {
  size_t lineStart = start;
  while (lineStart > copied && !IsLineBreak(s[lineStart - 1])) --lineStart;
  size_t lineEnd = end;
  while (lineEnd < s.size() && !IsLineBreak(s[lineEnd])) ++lineEnd;
  // Widens only when both the text before the span on its line and the text after it are blank.
  if (!IsBlankUtf8(s.substr(lineStart, start - lineStart)) ||
      !IsBlankUtf8(s.substr(end, lineEnd - end))) {
    return;
  }
  // The part of the line before `copied`, already written.
  size_t written = out.size();
  // The line began before `copied`, so its start is in `out`, and that part must be blank too.
  if (lineStart == copied) {
    while (written > 0 && !IsLineBreak(out[written - 1])) --written;
    if (!IsBlankUtf8(std::string_view(out).substr(written))) return;
  }
  out.resize(written);
  start = lineStart;
  end = lineEnd;
  if (end < s.size()) {
    // Takes exactly one line end, counting CR LF as one.
    end += s.compare(end, 2, "\r\n") == 0 ? 2 : 1;
    return;
  }
  // The last line of the text: the line end before it goes instead.
  if (start > copied) {
    --start;
    if (start > copied && s[start] == '\n' && s[start - 1] == '\r') --start;
  } else if (!out.empty()) {
    const bool crlf = out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0;
    out.resize(out.size() - (crlf ? 2 : 1));
  }
}

// `from` is non-empty at every call here.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  // The extra sixteenth leaves room for LF growing to CR LF.
  out.reserve(s.size() + s.size() / 16);
  size_t pos = 0;
  for (size_t at; (at = s.find(from, pos)) != std::string_view::npos; pos = at + from.size()) {
    out.append(s.substr(pos, at - pos));
    out.append(to);
  }
  out.append(s.substr(pos));
  return out;
}

std::string Quoted(std::string_view s) { return "“" + std::string(s) + "”"; }

}  // namespace

std::vector<ReplacementLine> ParseReplacementLines(std::string_view utf8, std::string_view origin) {
  const std::string text = ValidUtf8(utf8);
  std::vector<ReplacementLine> lines;
  int number = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blank and comment lines are counted too, so lineNumber matches the source line.
    ++number;
    start = end + 1;
    // A comment line has "#" as its very first character.
    if (IsBlankUtf8(line) || line.front() == '#') continue;
    ReplacementLine out;
    out.origin = std::string(origin);
    out.lineNumber = number;
    // `text` keeps the title prefix for messages.
    out.text = std::string(line);
    for (std::string_view prefix : kTitlePrefixes) {
      if (line.substr(0, prefix.size()) == prefix) {
        out.title = true;
        line.remove_prefix(prefix.size());
        break;
      }
    }
    const size_t sep = line.find(kSeparator);
    out.pattern = std::string(line.substr(0, sep));
    if (sep != std::string_view::npos) out.replacement = std::string(line.substr(sep + 2));
    lines.push_back(std::move(out));
  }
  return lines;
}

std::string ReplacementProblem::Describe() const {
  std::string why;
  switch (kind) {
    case Kind::kEmptyPattern:
      why = "没有要查找的表达式，已跳过";
      break;
    case Kind::kDoesNotCompile:
      why = "表达式有误（第" + std::to_string(position) + "个字符：" + detail + "），已跳过";
      break;
    case Kind::kNoSuchGroup:
      why = "替换文字中的" + Quoted(detail) + "没有对应的分组，已跳过";
      break;
    case Kind::kOutOfTime:
      why = "超出时间限制，此后跳过";
      break;
    case Kind::kFailed:
      why = "运行出错，此后跳过";
      break;
  }
  // The message is origin, line number, quoted line text and the reason.
  return origin + " 第" + std::to_string(lineNumber) + "行 " + Quoted(text) + "：" + why;
}

// ---- the compiled set ------------------------------------------------------------------------

struct ReplacementSet::Impl {
  struct Compiled {
    // Index into `lines`.
    size_t line = 0;
    std::unique_ptr<CompiledPattern> pattern;
    std::vector<Piece> pieces;
    bool off = false;  // ran out once: skipped from then on
  };

  explicit Impl(const RegexLimits& limits) : matcher(limits) {}

  std::vector<ReplacementLine> lines;
  // A line is either here or in `problems`, never both.
  std::vector<Compiled> compiled;  // the usable lines, in order
  std::vector<ReplacementProblem> problems;
  PatternMatcher matcher;

  ReplacementProblem ProblemOf(size_t line, ReplacementProblem::Kind kind, std::string detail) {
    const ReplacementLine& l = lines[line];
    ReplacementProblem p;
    p.kind = kind;
    p.origin = l.origin;
    p.lineNumber = l.lineNumber;
    p.text = l.text;
    p.detail = std::move(detail);
    return p;
  }

  // One line over `subject`: the new text in `out`, and how the run ended.
  MatchRunEnd RunLine(Compiled& c, std::string_view subject, std::string& out,
                      ReplacementEffect& effect) {
    const bool removes = lines[c.line].replacement.empty();
    // Title lines replace in place and never take a whole line.
    const bool wholeLines = removes && !lines[c.line].title;
    size_t copied = 0;
    const MatchRunEnd end = matcher.ForEachMatch(*c.pattern, subject, [&](const PCRE2_SIZE* ov) {
      size_t from = ov[0], to = ov[1] < ov[0] ? ov[0] : ov[1];
      // The match lies in a span already widened by TakeWholeLine and is skipped.
      if (from < copied) return true;  // inside a line already taken whole
      std::string putIn;
      for (const Piece& piece : c.pieces) {
        if (piece.group < 0) {
          putIn += piece.literal;
          continue;
        }
        // A group that took no part, or matched nothing, adds nothing.
        const PCRE2_SIZE gs = ov[2 * piece.group], ge = ov[2 * piece.group + 1];
        if (gs != PCRE2_UNSET && ge != PCRE2_UNSET && ge > gs)
          putIn.append(subject.substr(gs, ge - gs));
      }
      // May move `from` back and trim `out`, so it has to run before the copy below.
      if (wholeLines && to > from) TakeWholeLine(subject, out, copied, from, to);
      // An empty match that puts nothing in is neither a change nor recorded.
      if (to == from && putIn.empty()) return true;
      out.append(subject.substr(copied, from - copied));
      out += putIn;
      effect.changes.push_back({std::string(subject.substr(from, to - from)), std::move(putIn)});
      copied = to;
      return true;
    });
    // On a cut-off or failed run `out` stays partial; Apply discards it.
    if (end == MatchRunEnd::kDone) out.append(subject.substr(copied));
    return end;
  }

  ReplacementResult Apply(std::string_view utf8, bool titles) {
    ReplacementResult result;
    result.text = ValidUtf8(utf8);
    // The lines see LF line ends, so that "\s" before "$" never takes half of a CR LF; a text
    // of CR LF lines gets them back.
    const bool crlf = result.text.find("\r\n") != std::string::npos;
    if (crlf) result.text = ReplaceAll(result.text, "\r\n", "\n");
    for (Compiled& c : compiled) {
      // `off` persists in the set, so a line that failed once is skipped by every later call.
      if (c.off || lines[c.line].title != titles) continue;
      ReplacementEffect effect;
      effect.line = c.line;
      std::string next;
      const MatchRunEnd ran = RunLine(c, result.text, next, effect);
      // The text keeps its state from before this line, and the problem goes both into this result
      // and into the set.
      if (ran != MatchRunEnd::kDone) {
        c.off = true;
        ReplacementProblem p =
            ProblemOf(c.line,
                      ran == MatchRunEnd::kLimit ? ReplacementProblem::Kind::kOutOfTime
                                                 : ReplacementProblem::Kind::kFailed,
                      {});
        result.problems.push_back(p);
        problems.push_back(std::move(p));
        continue;
      }
      if (!effect.changes.empty()) result.effects.push_back(std::move(effect));
      result.text = std::move(next);
    }
    if (crlf) {
      // Every LF becomes CR LF, so a text that mixed LF and CR LF comes back all CR LF. The
      // recorded changes are converted the same way.
      result.text = ReplaceAll(result.text, "\n", "\r\n");
      for (ReplacementEffect& e : result.effects) {
        for (ReplacementEffect::Change& c : e.changes) {
          c.matched = ReplaceAll(c.matched, "\n", "\r\n");
          c.putIn = ReplaceAll(c.putIn, "\n", "\r\n");
        }
      }
    }
    return result;
  }
};

ReplacementSet::ReplacementSet() : ReplacementSet(std::vector<ReplacementLine>{}) {}

ReplacementSet::ReplacementSet(std::vector<ReplacementLine> lines, const RegexLimits& limits)
    : impl_(std::make_unique<Impl>(limits)) {
  impl_->lines = std::move(lines);
  // Checks run in order (empty pattern, compile, group references), and the first failure is the
  // line's only problem.
  for (size_t i = 0; i < impl_->lines.size(); ++i) {
    const ReplacementLine& line = impl_->lines[i];
    using Kind = ReplacementProblem::Kind;
    if (line.pattern.empty()) {
      impl_->problems.push_back(impl_->ProblemOf(i, Kind::kEmptyPattern, {}));
      continue;
    }
    Impl::Compiled c;
    c.line = i;
    c.pattern =
        std::make_unique<CompiledPattern>(line.pattern, kCompileOptions, kNewline, limits.jit);
    if (!c.pattern->ok()) {
      ReplacementProblem p = impl_->ProblemOf(i, Kind::kDoesNotCompile, c.pattern->ErrorMessage());
      // The offset counts UTF-8 bytes. Worked example: an error at byte 6 after two 3-byte
      // characters gives chars 2 and position 3.
      int chars = 0;
      for (size_t k = 0; k < c.pattern->ErrorOffset() && k < line.pattern.size(); ++k) {
        if ((static_cast<unsigned char>(line.pattern[k]) & 0xC0) != 0x80) ++chars;
      }
      p.position = chars + 1;
      impl_->problems.push_back(std::move(p));
      continue;
    }
    if (std::optional<std::string> bad = ParseReplacement(line.replacement, *c.pattern, c.pieces)) {
      impl_->problems.push_back(impl_->ProblemOf(i, Kind::kNoSuchGroup, std::move(*bad)));
      continue;
    }
    impl_->compiled.push_back(std::move(c));
  }
}

ReplacementSet::~ReplacementSet() = default;
ReplacementSet::ReplacementSet(ReplacementSet&&) noexcept = default;
ReplacementSet& ReplacementSet::operator=(ReplacementSet&&) noexcept = default;

const std::vector<ReplacementLine>& ReplacementSet::Lines() const { return impl_->lines; }

bool ReplacementSet::HasTextLines() const {
  for (const Impl::Compiled& c : impl_->compiled) {
    // Only lines not yet switched off count.
    if (!c.off && !impl_->lines[c.line].title) return true;
  }
  return false;
}

bool ReplacementSet::HasTitleLines() const {
  for (const Impl::Compiled& c : impl_->compiled) {
    if (!c.off && impl_->lines[c.line].title) return true;
  }
  return false;
}

const std::vector<ReplacementProblem>& ReplacementSet::Problems() const { return impl_->problems; }

ReplacementResult ReplacementSet::ApplyToTextUtf8(std::string_view utf8) {
  return impl_->Apply(utf8, false);
}

ReplacementResult ReplacementSet::ApplyToTitleUtf8(std::string_view utf8) {
  return impl_->Apply(utf8, true);
}

namespace {

ReplacementResult InProgramText(ReplacementResult r) {
  // Converts the text and both sides of every change back to the program's text.
  r.text = Utf8ToGb18030(r.text);
  for (ReplacementEffect& e : r.effects) {
    for (ReplacementEffect::Change& c : e.changes) {
      c.matched = Utf8ToGb18030(c.matched);
      c.putIn = Utf8ToGb18030(c.putIn);
    }
  }
  return r;
}

}  // namespace

ReplacementResult ReplacementSet::ApplyToText(std::string_view text) {
  return InProgramText(ApplyToTextUtf8(Gb18030ToUtf8(text)));
}

ReplacementResult ReplacementSet::ApplyToTitle(std::string_view text) {
  return InProgramText(ApplyToTitleUtf8(Gb18030ToUtf8(text)));
}

}  // namespace qv
