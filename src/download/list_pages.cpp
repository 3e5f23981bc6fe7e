/*
 * Follows a chapter list across its later pages. Starting from the first page, already fetched and
 * parsed, it looks in each page's text for the rule's list-page pattern. It then fetches the page
 * found, parses only its chapters, and appends them with the address they came from. The walk ends
 * on cancel, on no further link, when the chain does not follow a link, or on a failure, which
 * sets ok false with a reason naming the page.
 */
#include "download/list_pages.h"

#include "download/engine_texts.h"
#include "web/page_chain.h"
#include "web/url.h"

namespace qv {

ListPages FollowListPages(const Rule& rule, const PageRequest& request, const Text& firstAddress,
                          Text firstText, std::vector<ListedChapter> firstChapters,
                          const std::atomic<bool>* cancel) {
  const EngineTexts& t = DownloadTexts();
  ListPages result;
  result.chapters.push_back(std::move(firstChapters));
  result.addresses.push_back(firstAddress);
  const Text& nextPattern = rule.settings.listPagePattern;
  std::optional<Url> pageUrl = ParseAddress(firstAddress);
  // Without a pattern or a parsable first address, the result holds just the first page.
  if (nextPattern.empty() || !pageUrl) return result;
  PageChain chain(*pageUrl, kMaxListPages);
  Text source = std::move(firstText);
  // A null cancel never stops the loop, and the flag is checked once before each next page.
  while (cancel == nullptr || !cancel->load()) {
    std::optional<Url> next;
    const NextPageFind found = FindNextPage(nextPattern, *pageUrl, source, next);
    if (found == NextPageFind::kInvalid) {
      result.ok = false;
      result.reason = t.listPagePatternInvalid;
      break;
    }
    if (found == NextPageFind::kCutOff) {
      result.ok = false;
      result.reason = t.listPagePatternCutOff;
      break;
    }
    if (found != NextPageFind::kFound || chain.Offer(next) != PageChain::kFollow) break;
    // Each further page is requested with the page before as its referer, and with started reset.
    PageRequest more = request;
    more.address = next->Address();
    more.referer = pageUrl->Address();
    more.started = {};
    FetchedPage nextPage = FetchPage(more);
    nextPage.ReportOutcome();
    // With only the first page stored, size 1 gives "目录第2页：", matching the number of the page
    // being fetched.
    const Text which = t.listPagePrefix +
                       Decimal(static_cast<long long>(result.chapters.size() + 1)) +
                       t.listPageSuffix;
    if (nextPage.check != BrowserCheckEnd::kNone || !nextPage.Succeeded() ||
        nextPage.text.empty()) {
      // A list cut short is no list: the fetch fails, saying which page and why.
      result.ok = false;
      result.reason = which + (nextPage.check != BrowserCheckEnd::kNone
                                   ? StatusText(BrowserCheckState(nextPage.check))
                               : nextPage.TooLarge()
                                   ? StatusText(ChapterState::GivenUp(GiveUpKind::kPageTooLarge))
                               : nextPage.noRoom ? t.noRoom
                               : nextPage.Succeeded() ? t.emptyPage
                                                      : FetchFailureReason(nextPage.outcome));
      break;
    }
    // A final address, when reported, serves for parsing, the next referer and resolving the next
    // link.
    const Text nextAddress =
        nextPage.outcome.finalAddress.empty() ? more.address : nextPage.outcome.finalAddress;
    ChapterListParse chaptersOnly;
    // Later pages are parsed for chapters only, not for the author.
    chaptersOnly.author = false;
    ParsedChapterList more2 = ParseChapterList(rule, nextAddress, nextPage.text, chaptersOnly);
    // rowsCut stays true once any page was cut.
    result.rowsCut = result.rowsCut || more2.rowsCut;
    result.chapters.push_back(std::move(more2.chapters));
    result.addresses.push_back(nextAddress);
    pageUrl = ParseAddress(nextAddress);
    // An unparsable final address ends the walk, keeping the pages gathered so far, with ok
    // untouched.
    if (!pageUrl) break;
    source = std::move(nextPage.text);
  }
  return result;
}

}  // namespace qv
