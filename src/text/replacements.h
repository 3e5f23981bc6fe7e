// Replacement lines: what a rule's "替换规则" and the shared file "替换规则.txt" hold, compiled
// once and applied in order to a chapter's text or title.
//
// One replacement per line: `pattern` (what it matches is removed) or `pattern##replacement`
// (the first "##" separates them; `$1`..`$99`, `${name}`, `$0` for the whole match, `$$` for a
// dollar sign). A line starting with "标题:" (or "标题：") applies to chapter titles, every other
// line to the text. Blank lines and lines starting with "#" are skipped (a pattern that starts
// with "#" is written "\#"). Patterns are PCRE2 in UTF mode with Unicode classes (\s takes the
// ideographic space, \d full-width digits), "^" and "$" at every line, "." not across a line end;
// letter case counts unless the pattern says (?i).
//
// The lines see a text of CR LF lines with LF line ends (so "\s+$" keeps the line end whole),
// and the text gets CR LF back after them. A removal that leaves its line blank takes the whole
// line with its line end, so removing an ad line leaves no empty line behind. A line that does not
// compile, or whose replacement names a group the pattern lacks, is reported and never applied; a
// line that runs out of the time budget on a text is reported, leaves that text as it was, and is
// skipped from then on.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "text/gbk_text.h"
#include "text/regex_object.h"

namespace qv {

// The name of the file of replacement lines for every site, beside the rule file (UTF-8).
inline constexpr std::string_view kSharedReplacementsFile = "替换规则.txt";
// That file beside the rule file at `ruleFile`.
inline std::filesystem::path SharedReplacementsBeside(const std::filesystem::path& ruleFile) {
  return ruleFile.parent_path() / std::filesystem::path(std::string(kSharedReplacementsFile));
}

// One replacement line as written, and where it is.
struct ReplacementLine {
  std::string origin;       // where the line is, as the user knows it: a file or a rule (UTF-8)
  int lineNumber = 0;       // 1-based, in its origin
  std::string text;         // the line as written (UTF-8)
  bool title = false;       // a "标题:" line
  std::string pattern;      // UTF-8
  std::string replacement;  // UTF-8; empty when the matches are removed
};

// The replacement lines of `utf8` (a rule's lines or the shared file's; a byte-order mark and
// malformed bytes are tolerated), in order. `origin` names them in reports.
std::vector<ReplacementLine> ParseReplacementLines(std::string_view utf8, std::string_view origin);

struct ReplacementProblem {
  enum class Kind {
    kEmptyPattern,    // nothing before "##"
    kDoesNotCompile,  // the pattern has an error
    kNoSuchGroup,     // the replacement names a group the pattern lacks
    kOutOfTime,       // a run went past the time budget or a work limit
    kFailed,          // the matcher failed otherwise
  };
  Kind kind = Kind::kDoesNotCompile;
  std::string origin;
  int lineNumber = 0;
  std::string text;    // the line as written
  std::string detail;  // kDoesNotCompile: the matcher's message; kNoSuchGroup: the reference
  int position = 0;    // for kDoesNotCompile: the 1-based character of the pattern where it stopped

  // One sentence for the user (UTF-8), naming the line and saying it was skipped.
  std::string Describe() const;
};

// What one line changed in a text: each match and what took its place, in order.
struct ReplacementEffect {
  size_t line = 0;  // index into ReplacementSet::Lines()
  struct Change {
    std::string matched;  // what was taken out (a removed line with its line end)
    std::string putIn;    // what took its place
  };
  std::vector<Change> changes;
};

struct ReplacementResult {
  std::string text;
  std::vector<ReplacementEffect> effects;    // the lines that changed something, in order
  std::vector<ReplacementProblem> problems;  // the lines that ran out on this text
};

class ReplacementSet {
 public:
  // No lines: every text stays as it is.
  ReplacementSet();
  // The lines in the order they apply (the shared file's before a rule's); each is compiled
  // here, once. `limits` bound each line's run over one text.
  explicit ReplacementSet(std::vector<ReplacementLine> lines, const RegexLimits& limits = {});
  ~ReplacementSet();
  ReplacementSet(ReplacementSet&&) noexcept;
  ReplacementSet& operator=(ReplacementSet&&) noexcept;

  const std::vector<ReplacementLine>& Lines() const;
  // Whether any line applies to texts, to titles.
  bool HasTextLines() const;
  bool HasTitleLines() const;
  // Every problem so far: those found when compiling, then those of the runs, each line once.
  const std::vector<ReplacementProblem>& Problems() const;

  // The text lines, then the title lines, applied in order. In and out UTF-8 (malformed bytes
  // read as "?"); the effects' texts are UTF-8 too.
  ReplacementResult ApplyToTextUtf8(std::string_view utf8);
  ReplacementResult ApplyToTitleUtf8(std::string_view utf8);
  // The same for the program's text: text and effects in the program's text.
  ReplacementResult ApplyToText(std::string_view text);
  ReplacementResult ApplyToTitle(std::string_view text);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv
