// The pages of a chapter that a site splits over several: the next-page link a rule's pattern
// finds on a page, and where the chain of such links ends.
#pragma once

#include <string_view>
#include <vector>

#include "text/gbk_text.h"

namespace qv {

// The most pages one chapter is read from.
inline constexpr int kMaxChapterPages = 50;

enum class NextPageFind {
  kFound,     // `next` holds the next page's address
  kNone,      // the pattern finds no link: the page is the chapter's last
  kInvalid,   // the pattern does not compile
  kCutOff,    // its run was cut off by a work limit before any match: not known
};

// The address of the next page: group 1 of the first match of `pattern` in `source` (the page
// at `pageAddress`, or its markup), "&amp;" read as "&", joined to that address (JoinAddress).
// A match whose group 1 is empty is no link.
NextPageFind FindNextPage(std::string_view pattern, std::string_view pageAddress,
                          std::string_view source, Text& next);

// The addresses of one chapter's pages, from its first. Offer the next page's address found on
// the latest page: the chain follows it unless it is empty, leaves the first page's host (a
// link with another scheme does too) or leads to a page the chain already has; a chain of
// kMaxChapterPages pages that would go on is too long. Scheme and host are compared without
// regard to letter case.
class PageChain {
 public:
  enum Step {
    kFollow,   // the address is the next page
    kEnd,      // the chapter ends with the latest page
    kTooLong,  // it would go on past kMaxChapterPages pages
  };
  explicit PageChain(const Text& firstAddress);
  Step Offer(const Text& next);
  // The pages so far, the first one first.
  const std::vector<Text>& Addresses() const { return addresses_; }

 private:
  Text host_;
  std::vector<Text> addresses_;
  std::vector<Text> keys_;
};

}  // namespace qv
