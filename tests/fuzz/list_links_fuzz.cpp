// The chapter list's links: read from a list page (the page's address on the first line, its
// markup after) with a rule's list pattern, resolved as a browser does and joined with a second
// page's. Every address is an http(s) address that reads back as itself, the rows stay within
// the limit, and the joined list holds each address once.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

#include "fuzz_check.h"
#include "rules/rule.h"
#include "toc/chapter_list.h"
#include "web/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t end = input.find('\n');
  if (end == std::string_view::npos) return 0;
  const std::string_view address = input.substr(0, end);
  const qv::Text page(input.substr(end + 1));
  static const qv::Rule rule = [] {
    qv::Rule r;
    r.titlePattern = "<h1>([^<]*)</h1>";
    r.listPattern = "<a[^>]*href=[\"']?([^\"' >]*)[^>]*>([^<]*)</a>";
    return r;
  }();
  const qv::ParsedChapterList list = qv::ParseChapterList(rule, address, page);
  QV_FUZZ_CHECK(list.chapters.size() <= static_cast<size_t>(qv::kMaxListRows),
                "more rows than the limit");
  for (const qv::ListedChapter& c : list.chapters) {
    if (c.address.empty()) continue;  // no address a browser would go to
    const std::optional<qv::Url> url = qv::ParseAddress(c.address);
    QV_FUZZ_CHECK(url.has_value(), "a chapter address that is no address");
    QV_FUZZ_CHECK(url->Scheme() == "http" || url->Scheme() == "https",
                  "a chapter address of another scheme");
    QV_FUZZ_CHECK(url->Address() == c.address, "a chapter address that is not in normal form");
  }
  // The same page twice, as a list whose box repeats on every page: each address once.
  const qv::DedupedList joined = qv::DedupChapters({list.chapters, list.chapters});
  std::set<qv::Text> seen;
  for (const qv::ListedChapter& c : joined.chapters) {
    if (c.address.empty()) continue;
    QV_FUZZ_CHECK(seen.insert(c.address).second, "an address listed twice after the join");
  }
  QV_FUZZ_CHECK(joined.chapters.size() + static_cast<size_t>(joined.dropped) ==
                    2 * list.chapters.size(),
                "rows lost or made up by the join");
  return 0;
}
