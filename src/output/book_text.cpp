/*
 * Turns saved chapter files into what the text book and the EPUB show, and the book's title and
 * author into their converted forms. When Plain finds nothing to change, a chapter passes through
 * untouched. Otherwise it is decoded to UTF-8 and split into its title line and body. The
 * replacement lines and the title dedup are applied, and the text is converted in one piece and
 * encoded for the text book. The count of replaced characters is kept in the maker across its
 * chapters.
 */
#include "output/book_text.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "rules/safe_file.h"
#include "text/chapter_title.h"

namespace qv {

BookTextMaker::BookTextMaker(const BookTextOptions& options, ReplacementSet replacements)
    : options_(options), replacements_(std::move(replacements)), converter_(options.conversion) {}

bool BookTextMaker::Plain(BookEncoding savedAs) const {
  return savedAs == options_.encoding && !options_.dedupTitle &&
         options_.conversion == ScriptConversion::kNone && !replacements_.HasTextLines() &&
         !replacements_.HasTitleLines();
}

BookChapter BookTextMaker::Chapter(std::string_view file, BookEncoding savedAs, bool txt,
                                   bool epub) {
  BookChapter out;
  if (Plain(savedAs)) {
    // Nothing to change: the saved bytes are the book's.
    if (txt) out.txt = Text(file);
    if (epub) out.epub = ChapterFromText(BookEncodingToUtf8(file, savedAs));
    return out;
  }
  const std::string utf8 = BookEncodingToUtf8(file, savedAs);
  // Example: "T\r\nbody" gives titleEnd 1 and bodyStart 3; a file with no line end is all title
  // with an empty body.
  const size_t titleEnd = std::min(utf8.find_first_of("\r\n"), utf8.size());
  size_t bodyStart = titleEnd;
  if (bodyStart < utf8.size()) bodyStart += utf8.compare(bodyStart, 2, "\r\n") == 0 ? 2 : 1;
  const std::string siteTitle = utf8.substr(0, titleEnd);
  std::string title = siteTitle;
  std::string body = utf8.substr(bodyStart);
  if (replacements_.HasTitleLines()) title = replacements_.ApplyToTitleUtf8(title).text;
  if (replacements_.HasTextLines()) body = replacements_.ApplyToTextUtf8(body).text;
  if (options_.dedupTitle) body = WithoutRepeatedTitle(body, {siteTitle, title});
  // Title and body are converted together: one call into the converter.
  const std::string shown =
      converter_.Convert(title + utf8.substr(titleEnd, bodyStart - titleEnd) + body);
  if (txt) out.txt = Utf8ToBookEncoding(shown, options_.encoding, &replaced_);
  if (epub) out.epub = ChapterFromText(shown);
  return out;
}

std::string BookTextMaker::MetadataText(std::string_view text) const {
  return converter_.Convert(Gb18030ToUtf8(text));
}

Text BookTextMaker::ConvertedText(std::string_view text) const {
  // Without a conversion the text is returned as given, which spares a round trip through UTF-8.
  if (options_.conversion == ScriptConversion::kNone) return Text(text);
  return Utf8ToGb18030(MetadataText(text));
}

std::string ReplacedCharactersNotice(size_t count) {
  return "有 " + std::to_string(count) + " 个字符无法用GBK保存，已替换为“?”";
}

std::string RuleReplacementsOrigin(std::string_view ruleName) {
  return "规则“" + std::string(ruleName) + "”的替换规则";
}

std::vector<ReplacementLine> ReplacementLinesFor(const std::filesystem::path& sharedFile,
                                                 std::string_view ruleName, std::string_view ruleLines) {
  std::vector<ReplacementLine> lines;
  if (!sharedFile.empty()) {
    if (const std::optional<std::string> bytes = ReadFileBytes(sharedFile)) {
      lines = ParseReplacementLines(*bytes, kSharedReplacementsFile);
    }
  }
  // The rule's own lines are appended after the shared file's, in that order; a shared file that
  // cannot be read adds none.
  if (!ruleLines.empty()) {
    std::vector<ReplacementLine> own =
        ParseReplacementLines(GbkToUtf8(ruleLines), RuleReplacementsOrigin(GbkToUtf8(ruleName)));
    lines.insert(lines.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
  }
  return lines;
}

}  // namespace qv
