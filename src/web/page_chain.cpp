/*
 * Finds the next-page link a rule's pattern matches on a page, and keeps a chapter's chain of
 * pages. FindNextPage resolves group 1 of the first match against the page's link base.
 * PageChain::Offer then accepts each found address only when it is on the first page's host, not
 * yet seen, and under maxPages.
 */
#include "web/page_chain.h"

#include <algorithm>

#include "text/regex_object.h"

namespace qv {

NextPageFind FindNextPage(std::string_view pattern, const Url& page, std::string_view source,
                          std::optional<Url>& next) {
  next.reset();
  RegexObject re;
  if (!re.Run(pattern, source)) return NextPageFind::kInvalid;
  if (re.GetMatchCount() == 0) {
    // With no match, a run stopped by its work limit is reported as unknown rather than as the
    // last page.
    return re.LimitReached() ? NextPageFind::kCutOff : NextPageFind::kNone;
  }
  const Text link = re.GetSubmatch(1, 1);
  if (link.empty()) return NextPageFind::kNone;
  next = ResolveLink(LinkBase(page, source), link);
  return next ? NextPageFind::kFound : NextPageFind::kNone;
}

NextPageFind FindNextPage(std::string_view pattern, std::string_view pageAddress,
                          std::string_view source, Text& next) {
  next.clear();
  const std::optional<Url> page = ParseAddress(pageAddress);
  std::optional<Url> found;
  // A page that is no address still has its pattern checked; no link resolves against it.
  const NextPageFind result = FindNextPage(pattern, page ? *page : Url(), source, found);
  if (result == NextPageFind::kFound) next = found->Address();
  return result;
}

PageChain::PageChain(const Url& first, int maxPages)
    : host_(first.Host()), maxPages_(maxPages), addresses_{first.Address()}, keys_{first.Address()} {}

PageChain::PageChain(const Text& firstAddress, int maxPages)
    : maxPages_(maxPages), addresses_{firstAddress} {
  if (const std::optional<Url> first = ParseAddress(firstAddress)) {
    host_ = first->Host();
    keys_.push_back(first->Address());
  }
}

PageChain::Step PageChain::Offer(const std::optional<Url>& next) {
  return Offer(next, next ? next->Address() : Text());
}

PageChain::Step PageChain::Offer(const Text& next) { return Offer(ParseAddress(next), next); }

PageChain::Step PageChain::Offer(const std::optional<Url>& next, const Text& address) {
  // An unparsed first address leaves host_ empty, so every offer ends the chain.
  if (host_.empty() || !next || next->Host() != host_) return kEnd;
  if (std::find(keys_.begin(), keys_.end(), next->Address()) != keys_.end()) return kEnd;
  // Checked after the repeat test: with maxPages 50 and 50 pages held, a new page gives kTooLong
  // and a repeated one gives kEnd.
  if (addresses_.size() >= static_cast<size_t>(maxPages_)) return kTooLong;
  addresses_.push_back(address);
  keys_.push_back(next->Address());
  return kFollow;
}

}  // namespace qv
