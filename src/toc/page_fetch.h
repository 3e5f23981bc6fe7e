// One page fetched and decoded, as every part of the engine fetches a page: at its site's pace,
// with a browser's header lines, unpacked and turned into CP936 text. The chapter-list fetch, the
// chapter download and the rule check all fetch through it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "pacing/site_pacing.h"
#include "text/gbk_text.h"
#include "web/body_limit.h"
#include "web/http_fetch.h"

namespace qv {

struct PageRequest {
  Text address;
  Text referer;      // the page the request comes from; empty: the page's own address
  // Set: the page is asked for by a form's POST of this body (already percent-encoded), as a
  // site's search form sends it; unset: by a GET.
  std::optional<Text> formBody;
  PaceLimits pace;   // the site's own limits (its rule's)
  PaceFlags flags;   // end (stop) or hold (pause) the wait for the site's turn
  const std::atomic<bool>* cancel = nullptr;  // set: a transfer under way ends at once
  size_t maxBytes = 0;  // a lower limit for the body, packed and unpacked; 0: a page's limit
  // Called once the site's turn has come, just before the request goes out.
  std::function<void()> started;
};

struct FetchedPage {
  FetchOutcome outcome;  // the final status, how the transfer ended, the final address
  Text headers;          // the final response's header lines
  size_t bytes = 0;      // body bytes as received
  bool gzip = false;     // the body came packed
  bool utf8 = false;     // the body was UTF-8 and was converted
  bool notSent = false;  // the wait for the site's turn was stopped: nothing was asked
  // The pages and transfers under way held too much memory to unpack or convert this one: it was
  // not read (a later try may be).
  bool noRoom = false;
  Text text;             // the decoded page, CP936
  BodyReservation held;  // the page's bytes, counted against the shared memory limit while held
  // The request's turn at its site, still held: the caller reports what the page came to
  // (a page can be a refusal or a success by its text), or lets it go without a verdict.
  PaceSlot slot;

  // Completed with a 2xx status.
  bool Succeeded() const { return outcome.Succeeded(); }
  // The page, packed or unpacked, is larger than a page can be.
  bool TooLarge() const { return outcome.failure == FetchFailure::kTooLarge; }
  // The status code, 0 without an answer.
  int Status() const { return static_cast<int>(outcome.status); }
  // The Retry-After the site sent with it.
  std::optional<std::chrono::milliseconds> RetryAfter() const { return RetryAfterOf(headers); }
  // Reports the exchange's own verdict to the site's pacing (429 and 503 refusals, 2xx success).
  void ReportOutcome() { slot.Report(outcome, headers); }
};

// Waits for the site's turn, fetches and decodes the page. A transfer that did not complete, or
// a stopped wait, gives an empty text.
FetchedPage FetchPage(const PageRequest& request);

}  // namespace qv
