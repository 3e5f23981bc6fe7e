// The pages of a chapter that a site splits over several: the next-page link a rule's pattern
// finds on a page, and where the chain of such links ends.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "text/gbk_text.h"
#include "web/url.h"

namespace qv {

// The most pages one chapter is read from, and one chapter list.
inline constexpr int kMaxChapterPages = 50;
inline constexpr int kMaxListPages = 200;

enum class NextPageFind {
  kFound,     // `next` holds the next page's address
  kNone,      // the pattern finds no link (or none that is an address): the page is the last
  kInvalid,   // the pattern does not compile
  kCutOff,    // its run was cut off by a work limit before any match: not known
};

// The address of the next page: group 1 of the first match of `pattern` in `source` (the
// markup of the page at `page`, its final address after redirects), resolved as a browser
// resolves that link on that page (ResolveLink against LinkBase: its <base href> honoured).
// A match whose group 1 is empty, or is no http or https address, is no link.
NextPageFind FindNextPage(std::string_view pattern, const Url& page, std::string_view source,
                          std::optional<Url>& next);
// The same for a page address as text; `next` gets the next page's normal address, or "".
NextPageFind FindNextPage(std::string_view pattern, std::string_view pageAddress,
                          std::string_view source, Text& next);

// The addresses of one chapter's pages, from its first. Offer the next page's address found on
// the latest page: the chain follows it only when it is an http or https address on the first
// page's host (either scheme, any port) that the chain does not have yet; an empty offer, or
// one of another scheme or host, ends it. A chain of kMaxChapterPages pages that would go on
// is too long. Pages are told apart by their normal addresses (NormalAddress).
class PageChain {
 public:
  enum Step {
    kFollow,   // the address is the next page
    kEnd,      // the chapter ends with the latest page
    kTooLong,  // it would go on past kMaxChapterPages pages
  };
  explicit PageChain(const Url& first, int maxPages = kMaxChapterPages);
  // A first address that is no http or https address makes a chain that follows nothing.
  explicit PageChain(const Text& firstAddress, int maxPages = kMaxChapterPages);
  Step Offer(const std::optional<Url>& next);
  // The text as offered is what Addresses() holds.
  Step Offer(const Text& next);
  // The pages so far, the first one first.
  const std::vector<Text>& Addresses() const { return addresses_; }

 private:
  Step Offer(const std::optional<Url>& next, const Text& address);

  Text host_;  // empty: the first page is no address, nothing follows
  int maxPages_;
  std::vector<Text> addresses_;
  std::vector<Text> keys_;
};

}  // namespace qv
