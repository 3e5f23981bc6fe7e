// Polite fetching: every request to a site waits for its turn at that site.
//
// Per host (with its port) at most `allowed` requests are in flight and two request starts lie
// at least the host's gap apart. Both adapt as TCP's congestion window does: a refusal (HTTP
// 429 or 503, or a page that says the reader is refused) halves the requests allowed in flight,
// down to 1, and widens the gap; a run of successes raises the requests allowed by one again, up
// to the site's own maximum, and narrows the gap back towards the site's own. A Retry-After the
// site sends keeps every request to it back until then.
//
// A refusal counts against the site only while the site refuses broadly. A page whose requests
// keep being refused while the same site answers its other pages is a broken page: its
// refusals after the first take nothing from the site (and what the first took is given back),
// and SitePacing::Judge tells the reader to treat them as failures of that page.
//
// Waits are cut short by a stop flag (the run stops, the window closes) within kPaceSliceMs, and
// a set pause flag holds every request back without sending anything.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "text/gbk_text.h"
#include "web/http_fetch.h"

namespace qv {

// A site's own limits, from its rule: requests in flight at once and ms between two starts.
inline constexpr int kDefaultMaxConnections = 20;
struct PaceLimits {
  int maxConnections = kDefaultMaxConnections;
  int gapMs = 0;
  bool operator==(const PaceLimits&) const = default;
};

// How often a wait looks at its stop and pause flags.
inline constexpr int kPaceSliceMs = 20;
// The longest a site's Retry-After keeps its requests back.
inline constexpr std::chrono::seconds kMaxRetryAfter{120};

// The flags a wait obeys; either may be null.
struct PaceFlags {
  const std::atomic<bool>* stop = nullptr;
  const std::atomic<bool>* pause = nullptr;
  bool Stopped() const { return stop != nullptr && stop->load(std::memory_order_acquire); }
  bool Paused() const { return pause != nullptr && pause->load(std::memory_order_acquire); }
};

// What a request came to, as the site's pacing sees it.
enum class PaceResult {
  kSucceeded,  // the site answered what was asked
  kRefused,    // the site pushes back: 429, 503, or a refusal page
  kFailed,     // anything else that went wrong (no connection, a 404, ...)
};

// What an exchange's outcome says to the pacing: 429 and 503 are refusals, a 2xx a success.
PaceResult PaceResultOf(const FetchOutcome& outcome);

// Whose fault a page's refusals are.
enum class RefusalScope {
  kSite,        // the site refuses the reader: wait (Retry-After or the refusal back-off), retry
  kBrokenPage,  // the site answers its other pages: the page is broken, its tries are failures
};

// A start the pacing granted: when, and the gap to the previous start that was in force.
struct PaceGrant {
  std::chrono::steady_clock::time_point start;
  int gapMs = 0;
};

struct HostPace;

// One request's turn at its site, from Acquire until Report (or the slot's end, which gives
// the turn back without a verdict).
class PaceSlot {
 public:
  PaceSlot() = default;
  ~PaceSlot();
  PaceSlot(PaceSlot&& other) noexcept;
  PaceSlot& operator=(PaceSlot&& other) noexcept;
  PaceSlot(const PaceSlot&) = delete;
  PaceSlot& operator=(const PaceSlot&) = delete;

  // The request ended with `result`; `retryAfter` is the site's Retry-After when it sent one
  // (it holds back every request to the site, unless the refused page is judged broken).
  void Report(PaceResult result, std::optional<std::chrono::milliseconds> retryAfter = {});
  // The same for a whole fetch: its verdict by PaceResultOf, and for a refusal the Retry-After
  // of its response `headers`.
  void Report(const FetchOutcome& outcome, std::string_view headers);
  bool Held() const { return host_ != nullptr; }

 private:
  friend class SitePacing;
  std::shared_ptr<HostPace> host_;
  Text page_;  // the address the slot was acquired for
  std::chrono::steady_clock::time_point started_{};
};

// How a host is paced now.
struct PaceView {
  int allowed = kDefaultMaxConnections;  // requests allowed in flight now
  int maxConnections = kDefaultMaxConnections;
  int gapMs = 0;       // the gap in force now (the site's own plus what refusals added)
  int refusals = 0;    // refusals seen since the pacing of the host began
  // True while refusals keep the host below its own limits.
  bool Slowed(const PaceLimits& own) const {
    return allowed < maxConnections || gapMs > own.gapMs;
  }
};

class SitePacing {
 public:
  // The process's pacing, shared by every fetch.
  static SitePacing& Shared();

  // Waits until a request to the host of `address` may start under `limits` (which become the
  // host's own limits), then holds a slot for it in `slot`. False, with no slot, when the stop
  // flag was set first. While the pause flag is set, nothing starts.
  bool Acquire(std::string_view address, const PaceLimits& limits, const PaceFlags& flags,
               PaceSlot& slot);

  // How the host of `address` is paced now (its defaults when it never was).
  PaceView View(std::string_view address) const;

  // Whose fault the refusals of the page at `address` are, as they stand now. The page is
  // broken when, since its first refusal (of the refusals not yet followed by an answer),
  // another page of the host was answered and no other page began being refused, apart from
  // pages judged broken themselves. kSite for a page not being refused. Ask after reporting a
  // refusal of that page; `address` is the one its slot was acquired for.
  RefusalScope Judge(std::string_view address) const;

  // The starts granted to the host of `address`, oldest first (the latest 1024): the schedule
  // the pacing decided, for tests.
  std::vector<PaceGrant> GrantedStarts(std::string_view address) const;

  // Forgets every host (tests).
  void ResetForTesting();

 private:
  SitePacing() = default;
  // The host's pacing, made on first use; null for an address without a host.
  std::shared_ptr<HostPace> Host(std::string_view address, bool make) const;

  mutable std::mutex mu_;
  mutable std::map<Text, std::shared_ptr<HostPace>> hosts_;
};

// How a wait ended.
enum class PaceWaitEnd { kElapsed, kStopped, kPaused };

// Waits `duration`, looking at the flags every kPaceSliceMs; `tick`, when given, is called
// once a second with the whole seconds left (and once at the start).
PaceWaitEnd PacedWait(std::chrono::milliseconds duration, const PaceFlags& flags,
                      const std::function<void(int secondsLeft)>& tick = {});

// The Retry-After of a response's header text: a number of seconds or an HTTP date, relative
// to `now`, at most kMaxRetryAfter (whatever the date's year). nullopt without one, when it
// cannot be read, and when it asks for no wait (0, or a date not after `now`): the refusal
// back-off applies then, so a refusing site is never asked again at once.
std::optional<std::chrono::milliseconds> RetryAfterOf(
    std::string_view headers,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The wait before the next try after the n-th refusal in a row (n >= 1): exponential from the
// back-off base, with jitter of up to a quarter either way, at most kMaxRetryAfter.
std::chrono::milliseconds RefusalBackOff(int n);
// The wait before the next try after the n-th failed transfer (n >= 1): base, 2 × base, ...
std::chrono::milliseconds FailureBackOff(int n);

// Test-only: the back-off base (default 1000 ms), which the gap's widening follows (a fortieth
// of it first, ten times it at most); 0 or less restores it. Retry-After is never scaled.
void SetBackOffBaseForTesting(int ms);

// Whether `page` holds one of the "|"-separated phrases of a rule's 拦截文字.
bool HoldsBlockPhrase(std::string_view page, const std::vector<Text>& phrases);

}  // namespace qv
