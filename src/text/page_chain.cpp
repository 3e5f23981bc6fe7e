/*
 * Finds a chapter's next page and keeps the chain of pages it has followed. FindNextPage takes the
 * regex's first submatch as the link and joins it to the page's address. PageChain starts with the
 * first address; Offer then accepts a next address only on the same host, not yet seen by its key,
 * and within kMaxChapterPages, keeping addresses_ and keys_ in step.
 */
#include "text/page_chain.h"

#include <algorithm>

#include "text/address.h"
#include "text/regex_object.h"

namespace qv {
namespace {

// An address as the pages of a chapter are told apart by: scheme and host in lower case.
Text AddressKey(const Text& address) {
  const size_t hostStart = address.find("//");
  const size_t pathStart =
      hostStart == Text::npos ? Text::npos : address.find_first_of("/?", hostStart + 2);
  if (pathStart == Text::npos) return AsciiLower(address);
  return AsciiLower(std::string_view(address).substr(0, pathStart)) + address.substr(pathStart);
}

}  // namespace

NextPageFind FindNextPage(std::string_view pattern, std::string_view pageAddress,
                          std::string_view source, Text& next) {
  next.clear();
  RegexObject re;
  if (!re.Run(pattern, source)) return NextPageFind::kInvalid;
  if (re.GetMatchCount() == 0) {
    // No match tells apart a search stopped by the regex limit from a page with no link.
    return re.LimitReached() ? NextPageFind::kCutOff : NextPageFind::kNone;
  }
  // The link as an attribute value writes "&" as "&amp;".
  next = JoinAddress(pageAddress, ReplaceText(re.GetSubmatch(1, 1), "&amp;", "&"));
  return next.empty() ? NextPageFind::kNone : NextPageFind::kFound;
}

PageChain::PageChain(const Text& firstAddress)
    : host_(HostOfAddress(firstAddress)), addresses_{firstAddress}, keys_{AddressKey(firstAddress)} {}

PageChain::Step PageChain::Offer(const Text& next) {
  if (next.empty() || HostOfAddress(next) != host_) return kEnd;
  const Text key = AddressKey(next);
  // A link back to any earlier page ends the chain.
  if (std::find(keys_.begin(), keys_.end(), key) != keys_.end()) return kEnd;
  // Checked after the repeat test, so a repeat at the limit still gives kEnd; the first page
  // counts toward the limit.
  if (addresses_.size() >= static_cast<size_t>(kMaxChapterPages)) return kTooLong;
  addresses_.push_back(next);
  keys_.push_back(key);
  return kFollow;
}

}  // namespace qv
