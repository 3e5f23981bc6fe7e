// The text of the books as the reader asked for it: each chapter file turned into what the
// text book and the EPUB show, in the book's encoding, with the replacement lines, one title
// per chapter and simplified / traditional conversion. Set up once per merge.
//
// With the default options (GBK, no replacement lines, no conversion, titles as they are) a
// chapter saved in GBK goes into the text book byte for byte as it was saved.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "output/epub_writer.h"
#include "text/book_text_options.h"
#include "text/encoding.h"
#include "text/replacements.h"
#include "text/script_conversion.h"

namespace qv {

// One chapter as the books show it.
struct BookChapter {
  Text txt;          // for the text book, in the book's encoding: the title line, then the body
  EpubChapter epub;  // for the EPUB (UTF-8)
};

class BookTextMaker {
 public:
  // `replacements`: the shared file's lines, then the rule's (ParseReplacementLines of each).
  explicit BookTextMaker(const BookTextOptions& options, ReplacementSet replacements = {});
  BookTextMaker(const BookTextMaker&) = delete;
  BookTextMaker& operator=(const BookTextMaker&) = delete;

  // Whether the conversion asked for is ready; why not otherwise (OpenCC's message, UTF-8).
  bool ok() const { return converter_.ok(); }
  const std::string& error() const { return converter_.error(); }

  // A chapter file's bytes, saved in `savedAs` (the title line, a line end, the body), as the
  // books show it. The title line gets the title lines of the replacements, the body the
  // others; with dedupTitle the body's first non-empty line goes when it repeats the title (as
  // the site gave it or as the replacements made it); then both are converted. Only the parts
  // asked for are made.
  BookChapter Chapter(std::string_view file, BookEncoding savedAs, bool txt = true,
                      bool epub = true);

  // The book's title or author (the program's text), converted as the chapters are: UTF-8 for
  // the EPUB's metadata, and as the program's text.
  std::string MetadataText(std::string_view text) const;
  Text ConvertedText(std::string_view text) const;

  // Characters the text book's encoding (GBK) could not hold, written as "?" so far.
  size_t ReplacedCount() const { return replaced_; }
  // The replacement lines' problems so far: those found when compiling, then the lines that
  // ran out of time, each once.
  const std::vector<ReplacementProblem>& Problems() const { return replacements_.Problems(); }

 private:
  bool Plain(BookEncoding savedAs) const;

  BookTextOptions options_;
  ReplacementSet replacements_;
  ScriptConverter converter_;
  size_t replaced_ = 0;
};

// The status line's words for characters a GBK book could not hold (UTF-8):
// "有 n 个字符无法用GBK保存，已替换为“?”".
std::string ReplacedCharactersNotice(size_t count);

// How replacement problems name a rule's own lines (UTF-8): "规则“name”的替换规则".
std::string RuleReplacementsOrigin(std::string_view ruleName);

// The replacement lines the books of a rule get: those of the shared file at `sharedFile`
// (UTF-8; none when empty or missing), then the rule's own "替换规则" `ruleLines` (CP936) of
// the rule named `ruleName` (CP936).
std::vector<ReplacementLine> ReplacementLinesFor(const std::filesystem::path& sharedFile,
                                                 std::string_view ruleName, std::string_view ruleLines);

}  // namespace qv
