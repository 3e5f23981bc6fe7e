// The next-page link finder and the chain of a split chapter's (or a list's) pages. Input: the
// page's address on the first line, its markup after. A link found is an http(s) address that
// reads back as itself; the chain follows only its own host, never a page twice, and ends.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "web/page_chain.h"
#include "web/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t end = input.find('\n');
  if (end == std::string_view::npos) return 0;
  const std::optional<qv::Url> page = qv::ParseAddress(input.substr(0, end));
  if (!page) return 0;
  const std::string_view source = input.substr(end + 1);
  // A next-page link as rules write it: the href of an anchor reading 下一页 (in CP936).
  static const std::string pattern = "<a[^>]*href=[\"']?([^\"' >]*)[^>]*>\xcf\xc2\xd2\xbb\xd2\xb3";
  std::optional<qv::Url> next;
  const qv::NextPageFind found = qv::FindNextPage(pattern, *page, source, next);
  QV_FUZZ_CHECK(found != qv::NextPageFind::kInvalid, "a good pattern is called invalid");
  if (found != qv::NextPageFind::kFound) return 0;
  QV_FUZZ_CHECK(next.has_value(), "a link found has no address");
  QV_FUZZ_CHECK(next->Scheme() == "http" || next->Scheme() == "https",
                "a next page of another scheme");
  const std::optional<qv::Url> again = qv::ParseAddress(next->Address());
  QV_FUZZ_CHECK(again && *again == *next, "a next page's address does not read back as itself");

  qv::PageChain chain(*page, 4);
  const qv::PageChain::Step first = chain.Offer(next);
  if (next->Host() != page->Host() || next->Address() == page->Address()) {
    QV_FUZZ_CHECK(first != qv::PageChain::kFollow, "the chain follows another host or itself");
  }
  // The same link offered again is never followed twice.
  if (first == qv::PageChain::kFollow) {
    QV_FUZZ_CHECK(chain.Offer(next) != qv::PageChain::kFollow, "a page followed twice");
  }
  return 0;
}
