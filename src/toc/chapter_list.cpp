#include "toc/chapter_list.h"

#include <algorithm>

#include "text/encoding.h"
#include "text/regex_object.h"
#include "toc/base_address.h"

namespace qv {
namespace {

// Marks group `group` of the first match of `re` as `kind`.
void MarkFirstMatch(const RegexObject& re, int group, SourceMark::Kind kind,
                    std::vector<SourceMark>& marks) {
  size_t start = 0, end = 0;
  if (re.SubmatchSpan(1, group, start, end) && end > start) marks.push_back({start, end, kind});
}

}  // namespace

Text ChapterAddress(std::string_view baseAddress, std::string_view link) {
  return Text(baseAddress) + Text(link);
}

ParsedChapterList ParseChapterList(const Rule& rule, std::string_view pageAddress,
                                   const Text& page, const ChapterListParse& what) {
  ParsedChapterList list;
  RegexObject re;
  re.Run(rule.titlePattern, page);
  list.title = TrimSpaces(re.GetSubmatch(1, 1));
  if (what.marks) MarkFirstMatch(re, 1, SourceMark::kTitle, list.marks);
  if (what.titleRead) {
    if (list.title.empty()) return list;
    what.titleRead(list.title);
  }
  if (what.author) {
    re.Run(rule.authorPattern, page);
    list.author = RemoveSpaces(re.GetSubmatch(1, 1));
    if (what.marks) MarkFirstMatch(re, 1, SourceMark::kAuthor, list.marks);
  }
  if (what.chapters) {
    re.Run(rule.listPattern, page);
    list.matches = re.GetMatchCount();
    list.pairs = re.GetGroupCount() / 2;
    list.limitReached = re.LimitReached();
    list.baseAddress = DeriveBaseAddress(pageAddress, re.GetSubmatch(1, 1));
    if (list.matches > 0 && list.pairs > 0) {
      list.chapters.reserve(static_cast<size_t>(list.matches) * static_cast<size_t>(list.pairs));
    }
    for (int i = 1; i <= list.matches; ++i) {
      for (int j = 1; j <= list.pairs; ++j) {
        ListedChapter c;
        c.link = re.GetSubmatch(i, 2 * j - 1);
        c.title = re.GetSubmatch(i, 2 * j);
        c.address = ChapterAddress(list.baseAddress, c.link);
        list.chapters.push_back(std::move(c));
      }
    }
    if (what.marks) {
      const int marked =
          static_cast<int>(std::min<size_t>(static_cast<size_t>(list.matches), kMaxMarkedChapters));
      for (int i = 1; i <= marked; ++i) {
        size_t start = 0, end = 0;
        if (re.SubmatchSpan(i, 0, start, end) && end > start) {
          list.marks.push_back({start, end, SourceMark::kChapter});
        }
      }
      list.marksCut = static_cast<size_t>(list.matches) > kMaxMarkedChapters;
    }
  }
  std::sort(list.marks.begin(), list.marks.end(),
            [](const SourceMark& a, const SourceMark& b) { return a.start < b.start; });
  return list;
}

}  // namespace qv
