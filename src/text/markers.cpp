/*
 * Cuts a piece out of a text between two markers and turns a chapter's HTML into the program's
 * text. FindBetween does the search and ExtractBetween only drops its found flag. CleanChapterText
 * runs a fixed list of replacements in order, and CleanChapterFile puts that clean-up together
 * with the chapter file's encoding.
 */
#include "text/markers.h"

#include <array>
#include <utility>

namespace qv {
namespace {

// "#引号" in CP936.
constexpr std::string_view kQuotePlaceholder = "#\xD2\xFD\xBA\xC5";

}  // namespace

bool FindBetween(std::string_view text, std::string_view left, std::string_view right, Text& out,
                 int start, bool ignoreCase) {
  out.clear();
  const Text l = ReplaceText(left, kQuotePlaceholder, "\"");
  const Text r = ReplaceText(right, kQuotePlaceholder, "\"");
  if (text.empty() || r.empty()) return false;
  const int a = FindText(text, l, start, ignoreCase);
  if (a < 0) return false;
  // b is the 1-based position just past the left marker: for "ab[x]" with "[" found at 3, b is 4,
  // "]" is found at 5 and the piece is "x".
  const int b = a + static_cast<int>(l.size());
  // A left marker that ends the text leaves nothing for the right one to follow.
  if (static_cast<size_t>(b) > text.size()) return false;
  const int c = FindText(text, r, b, ignoreCase);
  if (c < 0) return false;
  out = Text(text.substr(static_cast<size_t>(b - 1), static_cast<size_t>(c - b)));
  return true;
}

Text ExtractBetween(std::string_view text, std::string_view left, std::string_view right,
                    int start, bool ignoreCase) {
  Text out;
  FindBetween(text, left, right, out, start, ignoreCase);
  return out;
}

Text CleanChapterText(std::string_view text) {
  static const std::array<std::pair<std::string_view, std::string_view>, 16> kSteps = {{
      {"&lsquo;", "\xA1\xAE"},
      {"&rsquo;", "\xA1\xAF"},
      {"&mdash;", "\xA1\xAA"},
      {"&hellip;", "\xA1\xAD"},
      {"&ldquo;", "\xA1\xB0"},
      {"&rdquo;", "\xA1\xB1"},
      {"&nbsp;", " "},
      {"<p>", "  "},
      {"</p>", "\r\n"},
      {"<br />", "\r\n"},
      {"<br/>", "\r\n"},
      {"????", "    "},
      {"</br>", "\r\n"},
      {"&quot;", "\""},
      {"\r\n\r\n\r\n", "\r\n"},
      {"\r\n\r\n", "\r\n"},
  }};
  Text t(text);
  // Order matters for line ends: five CR LFs become three after the triple step, then two after
  // the double step.
  for (const auto& [from, to] : kSteps) t = ReplaceText(t, from, to);
  return t;
}

Text CleanChapterFile(std::string_view text, BookEncoding encoding, size_t* replaced) {
  if (encoding == BookEncoding::kGbk) return CleanChapterText(Gb18030ToGbk(text, replaced));
  // Other encodings are cleaned while still in the program's text, so the CP936 replacement bytes
  // match before conversion.
  return ToBookEncoding(CleanChapterText(text), encoding, replaced);
}

}  // namespace qv
