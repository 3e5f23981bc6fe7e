#include "text/chapter_title.h"

#include "text/encoding.h"

namespace qv {
namespace {

// Spaces and punctuation: what a title may gain or lose between the list and the page.
bool IsSpaceOrPunctuation(char16_t c) {
  if (c < 0x80) {
    return !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
  }
  // Latin-1 spaces and signs (the middle dot among them); general and supplemental punctuation
  // (dashes, quotes, the ellipsis, the bullet); the ideographic space, 、。〃 and the CJK
  // brackets; the katakana middle dot; vertical, compatibility and small forms; full-width
  // signs. Not the ideographic numerals and iteration marks among them (〇 々 〆).
  return (c >= 0x80 && c <= 0xBF) || (c >= 0x2000 && c <= 0x206F) ||
         (c >= 0x2E00 && c <= 0x2E7F) || (c >= 0x3000 && c <= 0x3004) ||
         (c >= 0x3008 && c <= 0x3020) || c == 0x3030 || (c >= 0x303D && c <= 0x303F) ||
         c == 0x30FB || (c >= 0xFE10 && c <= 0xFE1F) || (c >= 0xFE30 && c <= 0xFE6F) ||
         (c >= 0xFF00 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20) ||
         (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF65);
}

}  // namespace

std::u16string TitleKey(std::string_view utf8) {
  std::u16string key;
  for (char16_t c : Utf8ToUtf16(utf8)) {
    if (IsSpaceOrPunctuation(c)) continue;
    if (c >= 0xFF10 && c <= 0xFF5A) c = static_cast<char16_t>(c - 0xFF10 + u'0');  // full-width
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    key.push_back(c);
  }
  return key;
}

bool RepeatsTitle(std::string_view line, std::string_view title) {
  const std::u16string key = TitleKey(title);
  return !key.empty() && TitleKey(line) == key;
}

std::string WithoutRepeatedTitle(std::string_view body,
                                 std::initializer_list<std::string_view> titles) {
  for (size_t start = 0; start < body.size();) {
    size_t end = body.find('\n', start);
    end = end == std::string_view::npos ? body.size() : end + 1;
    const std::string_view line = body.substr(start, end - start);
    const std::string_view content = line.substr(0, line.find_first_of("\r\n"));
    if (!IsBlankUtf8(content)) {
      for (std::string_view title : titles) {
        if (RepeatsTitle(content, title)) {
          return std::string(body.substr(0, start)) + std::string(body.substr(end));
        }
      }
      break;
    }
    start = end;
  }
  return std::string(body);
}

}  // namespace qv
