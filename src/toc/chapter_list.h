// A book's chapter list read from its list page with a rule: the title, the author and one
// chapter per pair of groups of the chapter-list pattern (group 2j-1 the link, group 2j the
// title; a last unpaired group is ignored). A function of the page and the rule.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "rules/rule.h"
#include "text/gbk_text.h"

namespace qv {

struct ListedChapter {
  Text title;
  Text link;     // as the page holds it
  // Where it leads, as a browser resolves the link on the list page (its final address after
  // redirects, its <base href> honoured); empty for a link that is no web address.
  Text address;
};

// The most rows a chapter list is read to: a page that holds more (a hostile or broken one) is
// read up to here and the list says it was cut.
inline constexpr int kMaxListRows = 100000;

// A stretch of a page the source view highlights, as byte offsets [start, end) into the UTF-8
// form of the page's text (GbkToUtf8 of it).
struct SourceMark {
  enum Kind { kTitle, kAuthor, kChapter, kLeftMarker, kRightMarker, kBody };
  size_t start = 0;
  size_t end = 0;
  Kind kind = kChapter;
};

// At most this many chapter-list matches are marked in the source view.
inline constexpr size_t kMaxMarkedChapters = 2000;

struct ParsedChapterList {
  Text title;   // group 1 of the title pattern, spaces trimmed; empty: no title
  Text author;  // group 1 of the author pattern, spaces removed
  Text baseAddress;  // what a link is joined to (shown in the hidden base-address box)
  std::vector<ListedChapter> chapters;
  int matches = 0;  // matches of the chapter-list pattern
  int pairs = 0;    // link/title pairs per match
  bool limitReached = false;  // the chapter-list pattern's run was cut off by a work limit
  bool rowsCut = false;       // the page holds more rows than kMaxListRows
  // With marks asked for: what the patterns matched, sorted by position.
  std::vector<SourceMark> marks;
  bool marksCut = false;  // more chapters matched than kMaxMarkedChapters
};

struct ChapterListParse {
  bool marks = false;   // collect the source view's marks
  bool author = true;   // read the author
  bool chapters = true; // read the chapters (false: title and author only)
  // Called once the title is read, before the rest: work that needs only the title (the book
  // folder's check) starts while the chapters are read. An empty title ends the parse there.
  std::function<void(const Text& title)> titleRead;
};

// Reads the chapter list of the page at `pageAddress` (its final address after redirects) whose
// decoded text is `page`.
ParsedChapterList ParseChapterList(const Rule& rule, std::string_view pageAddress,
                                   const Text& page, const ChapterListParse& what = {});

// The chapters of a list read from several pages, in order, each chapter once: a chapter whose
// address stands more than once (a "最新章节" box above or below the list repeats the latest
// chapters) is kept at its place in the main list. A box that stands at the same place on every
// page (its first or last rows) is dropped first; of what repeats after that, the occurrence in
// the longest stretch without a repeat is kept (stretches are taken from the end of the list,
// where the main list ends). Rows with the same title and another address, and rows without an
// address, all stay.
struct DedupedList {
  std::vector<ListedChapter> chapters;
  int dropped = 0;  // repeats left out
};
DedupedList DedupChapters(const std::vector<std::vector<ListedChapter>>& pages);

}  // namespace qv
