/*
 * Fetches one page for the engine. FetchOnce waits for the site's turn through SitePacing, sends
 * the request with browser header lines (a POST when a form body is given), and decodes the body
 * within a byte limit. FetchPage wraps it in a loop with SiteChecks: it takes a ticket, and
 * fetches only when no pass of the site is under way. When the answer is a browser check, it waits
 * for a verdict and sends again, up to kMaxCheckPasses passes. A trace function, when set, is
 * called after each request sent.
 */
#include "toc/page_fetch.h"

#include <string>

#include "pacing/site_checks.h"
#include "text/encoding.h"
#include "web/browser_check.h"
#include "web/response_decoder.h"
#include "web/url.h"

namespace qv {
namespace {

// Atomic so fetching threads can read it without a lock while SetFetchTrace stores it; null means
// no trace.
std::atomic<FetchTraceFn> gTrace{nullptr};

// One request: the site's turn, the transfer and the decoding.
FetchedPage FetchOnce(const PageRequest& request) {
  FetchedPage page;
  // The trace reports sentAt minus this moment as the wait for the site's turn.
  const auto asked = std::chrono::steady_clock::now();
  if (!SitePacing::Shared().Acquire(request.address, request.pace, request.flags, page.slot)) {
    page.notSent = true;
    page.outcome = FetchOutcome{0, FetchFailure::kAborted, {}};
    return page;
  }
  if (request.started) request.started();
  // A maxBytes of 0 takes ResponseDecoder::kMaxPageBytes; any nonzero value is used as it stands.
  const size_t limit = request.maxBytes > 0 ? request.maxBytes : ResponseDecoder::kMaxPageBytes;
  Text sent = BrowserHeaders(request.referer, request.formBody.has_value());
  BodyReservation received;
  FetchArgs args;
  if (request.formBody) {
    args.method = 1;
    args.bodyText = *request.formBody;
  }
  args.requestHeaders = &sent;
  args.responseHeaders = &page.headers;
  args.cancel = request.cancel;
  args.maxBodyBytes = limit;
  args.outcome = &page.outcome;
  args.bodyReservation = &received;
  const auto sentAt = std::chrono::steady_clock::now();
  std::string body = HttpFetch(request.address, args);
  page.bytes = body.size();
  if (const FetchTraceFn trace = gTrace.load()) {
    trace(FetchTrace{request.address, request.formBody.has_value(),
                     std::chrono::duration_cast<std::chrono::milliseconds>(sentAt - asked),
                     page.outcome, page.bytes});
  }
  // Unpacked and converted within the page's limit, every byte held counted while it is held.
  ResponseDecoder::DecodedPage decoded =
      ResponseDecoder::DecodePage(std::move(body), page.headers, std::move(received), limit);
  page.gzip = decoded.gzip;
  page.utf8 = decoded.utf8;
  // A page over the limit counts as a failed transfer (TooLarge); kNoRoom leaves the outcome as it
  // came and only flags the page.
  if (decoded.failure == ResponseDecoder::DecodeFailure::kTooLarge) {
    page.outcome.failure = FetchFailure::kTooLarge;
  } else if (decoded.failure == ResponseDecoder::DecodeFailure::kNoRoom) {
    page.noRoom = true;
  }
  page.text = std::move(decoded.text);
  page.held = std::move(decoded.held);
  return page;
}

}  // namespace

FetchedPage FetchPage(const PageRequest& request) {
  SiteChecks& checks = SiteChecks::Shared();
  // Each round takes a fresh ticket, so a pass settled meanwhile is seen; passes counts passed
  // checks across rounds.
  for (int passes = 0;;) {
    const SiteChecks::Ticket ticket = checks.TicketFor(request.address);
    FetchedPage page;
    if (!ticket.passing) {
      page = FetchOnce(request);
      // A page not sent, not completed or not a check goes back as it is; only a completed check
      // page goes on to wait.
      if (page.notSent || !page.outcome.Completed() ||
          !IsBrowserCheck(page.Status(), page.text, request.checkPhrases)) {
        return page;
      }
      // A check says nothing of how the site takes the pace: its turn ends without a verdict.
      page.slot = PaceSlot();
    }
    // With a pass already under way nothing was sent: the page stays empty and the round waits for
    // that pass's verdict.
    std::optional<CheckVerdict> verdict = checks.SettledSince(request.address, ticket);
    if (!verdict) {
      if (!checks.HasPasser()) {
        verdict = CheckVerdict::kNoPasser;
      } else if (request.checkObserver != nullptr && !request.checkObserver->WaitForCheck()) {
        page.check = BrowserCheckEnd::kHeld;
        return page;
      } else {
        verdict = checks.Await(request.address, ticket, request.checkPhrases, request.flags);
        if (request.checkObserver != nullptr) request.checkObserver->CheckWaitEnded();
      }
    }
    switch (*verdict) {
      case CheckVerdict::kPassed:
        // With kMaxCheckPasses at 3, passes 1 to 3 fetch again and a fourth passed check gives up.
        if (++passes <= kMaxCheckPasses) continue;
        page.check = BrowserCheckEnd::kGivenUp;
        return page;
      case CheckVerdict::kGivenUp:
        page.check = BrowserCheckEnd::kGivenUp;
        return page;
      case CheckVerdict::kNoPasser:
        page.check = BrowserCheckEnd::kNoPasser;
        return page;
      case CheckVerdict::kStopped:
        page.notSent = true;
        page.outcome = FetchOutcome{0, FetchFailure::kAborted, {}};
        return page;
    }
  }
}

void SetFetchTrace(FetchTraceFn trace) { gTrace.store(trace); }

ChapterState BrowserCheckState(BrowserCheckEnd end) {
  static const Text noPasser = Utf8ToGbk("用 quorvane 打开此网站一次，或用 --cookies");
  return ChapterState::GivenUp(GiveUpKind::kBrowserCheck,
                               end == BrowserCheckEnd::kNoPasser ? noPasser : Text());
}

}  // namespace qv
