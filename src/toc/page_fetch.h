// One page fetched and decoded, as every part of the engine fetches a page: at its site's pace,
// with a browser's header lines, unpacked and turned into CP936 text. The chapter-list fetch, the
// chapter download and the rule check all fetch through it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "pacing/site_pacing.h"
#include "shell/book_rows.h"
#include "text/gbk_text.h"
#include "web/body_limit.h"
#include "web/http_fetch.h"

namespace qv {

// Who a request waits for a browser check of its site on behalf of. Called on the fetching
// thread.
class CheckObserver {
 public:
  virtual ~CheckObserver() = default;
  // The site's check stands in the way of the request: true to wait until it is passed, false
  // to hand the page back at once as held (BrowserCheckEnd::kHeld), for a later try.
  virtual bool WaitForCheck() { return true; }
  // The wait that WaitForCheck allowed is over (whatever came of it).
  virtual void CheckWaitEnded() {}
};

// How a browser check of the site ended a fetch.
enum class BrowserCheckEnd {
  kNone,      // no check stood in the way (or it was passed and the page fetched again)
  kHeld,      // the observer did not wait: nothing more was done
  kGivenUp,   // the user gave the check up, or it kept coming back after kMaxCheckPasses passes
  kNoPasser,  // nothing here can pass a check (quorvane-cli)
};

// A page that is still a browser check after this many passes of its site is given up.
inline constexpr int kMaxCheckPasses = 3;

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
  // The rule's 验证文字: with the known marks, what makes a refusal page a browser check.
  std::vector<Text> checkPhrases;
  // Told when the site's browser check holds the request; null: the request waits for it.
  CheckObserver* checkObserver = nullptr;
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
  // A browser check of the site that was not passed: the page is the check (or, when nothing
  // was sent because a pass was under way, empty). Looked at before anything else.
  BrowserCheckEnd check = BrowserCheckEnd::kNone;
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

// One request FetchPage sent, as it went: for a front end that shows each request and its
// answer (quorvane-cli --verbose).
struct FetchTrace {
  const Text& address;
  bool post = false;
  std::chrono::milliseconds waited{0};  // the wait for the site's turn (its pacing)
  const FetchOutcome& outcome;
  size_t bytes = 0;  // body bytes as received
};
// Called after every request sent, on the fetching thread; must not block. Set once, before any
// fetch (null: none).
using FetchTraceFn = void (*)(const FetchTrace&);
void SetFetchTrace(FetchTraceFn trace);

// Waits for the site's turn, fetches and decodes the page. A transfer that did not complete, or
// a stopped wait, gives an empty text. A page that is a browser check (IsBrowserCheck) is no
// verdict on the site's pace: the request waits until the site's check is passed (SiteChecks)
// and goes out again, unless the observer holds it back or the check cannot be passed (see
// FetchedPage::check); a stop during that wait is a stopped wait (notSent). While a pass of the
// site is under way nothing is sent to it.
FetchedPage FetchPage(const PageRequest& request);

// How a chapter (or a list) that a browser check ended (kGivenUp, kNoPasser) is given up:
// "需要浏览器验证", and without a passer what to do instead.
ChapterState BrowserCheckState(BrowserCheckEnd end);

}  // namespace qv
