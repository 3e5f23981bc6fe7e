/*
 * Reads a rule's book page: the title, optionally the author, and the chapter list, each from the
 * rule's own pattern, with chapter links resolved as a browser would resolve them on that page. It
 * can also record where in the page each part matched. DedupChapters merges the chapter lists of
 * several pages into one, dropping rows that a box repeated on every page adds and keeping each
 * address once.
 */
#include "toc/chapter_list.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "text/encoding.h"
#include "text/regex_object.h"
#include "toc/base_address.h"
#include "web/url.h"

namespace qv {
namespace {

// Marks group `group` of the first match of `re` as `kind`.
void MarkFirstMatch(const RegexObject& re, int group, SourceMark::Kind kind,
                    std::vector<SourceMark>& marks) {
  // Uses the first match only. An empty span is not marked.
  size_t start = 0, end = 0;
  if (re.SubmatchSpan(1, group, start, end) && end > start) marks.push_back({start, end, kind});
}

}  // namespace

ParsedChapterList ParseChapterList(const Rule& rule, std::string_view pageAddress,
                                   const Text& page, const ChapterListParse& what) {
  ParsedChapterList list;
  RegexObject re;
  re.Run(rule.titlePattern, page);
  list.title = TrimSpaces(re.GetSubmatch(1, 1));
  if (what.marks) MarkFirstMatch(re, 1, SourceMark::kTitle, list.marks);
  // With a titleRead callback, an empty title returns at once, with no author and no chapters.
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
    RegexLimits limits;
    limits.maxMatches = kMaxListRows;
    RegexObject links(limits);
    links.Run(rule.listPattern, page);
    list.matches = links.GetMatchCount();
    // Groups are taken in pairs, link then title. With 5 groups, pairs is 2 (groups 1 and 3 are
    // links, 2 and 4 titles), and group 5 is ignored.
    list.pairs = links.GetGroupCount() / 2;
    list.limitReached = links.LimitReached();
    // What the hidden base-address box shows: the part of the page address a relative link
    // was put after.
    list.baseAddress = DeriveBaseAddress(pageAddress, links.GetSubmatch(1, 1));
    // Links resolve as a browser resolves them on this page.
    const std::optional<Url> pageUrl = ParseAddress(pageAddress);
    const std::optional<Url> base =
        pageUrl ? std::optional<Url>(LinkBase(*pageUrl, page)) : std::nullopt;
    // For example, 300 matches of 2 pairs give 600 rows. Rows past kMaxListRows are not kept, and
    // rowsCut flags the cut.
    const size_t rows = static_cast<size_t>(list.matches) * static_cast<size_t>(list.pairs);
    list.rowsCut = links.MatchesCut() || rows > static_cast<size_t>(kMaxListRows);
    list.chapters.reserve(std::min(rows, static_cast<size_t>(kMaxListRows)));
    for (int i = 1; i <= list.matches; ++i) {
      for (int j = 1; j <= list.pairs && list.chapters.size() < static_cast<size_t>(kMaxListRows); ++j) {
        ListedChapter c;
        c.link = links.GetSubmatch(i, 2 * j - 1);
        c.title = links.GetSubmatch(i, 2 * j);
        // A page address that does not parse, or a link that does not resolve, leaves the address
        // empty. DedupChapters keeps every such row.
        if (base) {
          if (const std::optional<Url> to = ResolveLink(*base, c.link)) c.address = to->Address();
        }
        list.chapters.push_back(std::move(c));
      }
    }
    if (what.marks) {
      // Only the first kMaxMarkedChapters whole matches are marked.
      const int marked =
          static_cast<int>(std::min<size_t>(static_cast<size_t>(list.matches), kMaxMarkedChapters));
      for (int i = 1; i <= marked; ++i) {
        size_t start = 0, end = 0;
        if (links.SubmatchSpan(i, 0, start, end) && end > start) {
          list.marks.push_back({start, end, SourceMark::kChapter});
        }
      }
      list.marksCut = static_cast<size_t>(list.matches) > kMaxMarkedChapters;
    }
  }
  // Title, author and chapter marks end up in page order.
  std::sort(list.marks.begin(), list.marks.end(),
            [](const SourceMark& a, const SourceMark& b) { return a.start < b.start; });
  return list;
}

DedupedList DedupChapters(const std::vector<std::vector<ListedChapter>>& pages) {
  DedupedList out;
  std::unordered_map<Text, int> count;
  size_t total = 0;
  for (const auto& page : pages) {
    total += page.size();
    for (const ListedChapter& c : page) {
      if (!c.address.empty()) ++count[c.address];
    }
  }
  auto repeated = [&](const ListedChapter& c) {
    return !c.address.empty() && count[c.address] > 1;
  };
  // A box at the same place on every page: its rows are the first (or last) k of each page.
  std::vector<std::vector<bool>> box(pages.size());
  for (size_t p = 0; p < pages.size(); ++p) box[p].assign(pages[p].size(), false);
  // Box detection needs at least two pages. head counts leading positions where every page has the
  // same repeated address, and tail counts trailing ones, within the shortest page and not
  // overlapping head. For pages [X,a,b] and [X,c,d], head is 1 and tail is 0.
  if (pages.size() >= 2) {
    size_t shortest = pages[0].size();
    for (const auto& page : pages) shortest = std::min(shortest, page.size());
    auto sameAt = [&](auto at) {
      for (const auto& page : pages) {
        if (!repeated(at(page)) || at(page).address != at(pages[0]).address) return false;
      }
      return true;
    };
    size_t head = 0;
    while (head < shortest && sameAt([&](const auto& page) -> const ListedChapter& { return page[head]; })) {
      ++head;
    }
    size_t tail = 0;
    while (head + tail < shortest &&
           sameAt([&](const auto& page) -> const ListedChapter& { return page[page.size() - 1 - tail]; })) {
      ++tail;
    }
    for (size_t p = 0; p < pages.size(); ++p) {
      for (size_t k = 0; k < head; ++k) box[p][k] = true;
      for (size_t k = 0; k < tail; ++k) box[p][pages[p].size() - 1 - k] = true;
    }
  }
  // The rows left once box rows that stand elsewhere too are dropped.
  std::unordered_map<Text, int> outside;  // occurrences outside the boxes
  for (size_t p = 0; p < pages.size(); ++p) {
    for (size_t k = 0; k < pages[p].size(); ++k) {
      if (!box[p][k] && !pages[p][k].address.empty()) ++outside[pages[p][k].address];
    }
  }
  std::vector<const ListedChapter*> rows;
  rows.reserve(total);
  std::unordered_set<Text> boxKept;
  for (size_t p = 0; p < pages.size(); ++p) {
    for (size_t k = 0; k < pages[p].size(); ++k) {
      const ListedChapter& c = pages[p][k];
      // A box row whose address also stands outside any box is dropped, since the body lists it
      // already.
      if (box[p][k] && outside[c.address] > 0) continue;
      // A chapter only the boxes list stays once.
      if (box[p][k] && !boxKept.insert(c.address).second) continue;
      rows.push_back(&c);
    }
  }
  // Stretches without a repeat, from the end of the list; each address keeps the occurrence in
  // the longest (the later one of equal stretches).
  std::vector<size_t> stretchOf(rows.size(), 0);
  std::vector<size_t> stretchLength;
  {
    std::unordered_set<Text> inStretch;
    size_t length = 0;
    // Walking backward, a stretch ends when an address already in it appears again. Rows with
    // empty addresses never end a stretch. For rows a b c a b, rows 2 to 4 form a stretch of 3 and
    // rows 0 and 1 a stretch of 2.
    for (size_t i = rows.size(); i-- > 0;) {
      const Text& a = rows[i]->address;
      if (!a.empty() && !inStretch.insert(a).second) {
        stretchLength.push_back(length);
        inStretch.clear();
        inStretch.insert(a);
        length = 0;
      }
      stretchOf[i] = stretchLength.size();
      ++length;
    }
    stretchLength.push_back(length);
  }
  std::unordered_map<Text, size_t> keep;  // address -> index in rows
  for (size_t i = rows.size(); i-- > 0;) {
    const Text& a = rows[i]->address;
    if (a.empty()) continue;
    const auto it = keep.find(a);
    // Only a strictly longer stretch replaces the kept row, so ties keep the later one. For a b c
    // a b, the kept rows are 2, 3 and 4, giving c a b.
    if (it == keep.end() || stretchLength[stretchOf[i]] > stretchLength[stretchOf[it->second]]) {
      keep[a] = i;
    }
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const Text& a = rows[i]->address;
    if (a.empty() || keep[a] == i) out.chapters.push_back(*rows[i]);
  }
  // dropped counts every row removed, both box rows and repeats.
  out.dropped = static_cast<int>(total - out.chapters.size());
  return out;
}

}  // namespace qv
