#include "pacing/site_pacing.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <random>
#include <string>
#include <thread>

#include "text/address.h"

namespace qv {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// A run of successes at least this long (or as long as the requests allowed) raises them by one.
constexpr int kMinSuccessRun = 4;

std::atomic<int> gBackOffBaseMs{1000};

// The first widening of the gap after a refusal (25 ms), and the widest the gap grows (10 s), in
// step with the back-off base.
int FirstExtraGapMs() { return std::max(1, gBackOffBaseMs.load() / 40); }
int MaxExtraGapMs() { return gBackOffBaseMs.load() * 10; }

// A page's run of refusals, from its first refusal until it is answered.
struct RefusalRun {
  Text page;
  uint64_t first = 0;   // the outcome number of the first refusal
  bool open = true;     // not answered since
  bool broken = false;  // judged a broken page at its latest refusal
  // The host's requests allowed and widened gap before the first refusal: a run judged a
  // broken page gives back what its first refusal took from the site.
  int allowedBefore = 0;
  int extraGapBefore = 0;
  bool givenBack = false;
};

}  // namespace

struct HostPace {
  std::mutex mu;
  std::condition_variable cv;
  PaceLimits own;
  int allowed = kDefaultMaxConnections;
  int extraGapMs = 0;
  int inFlight = 0;
  int successRun = 0;
  int refusals = 0;
  Clock::time_point lastStart{};
  Clock::time_point notBefore{};
  // When the requests allowed were last halved: a refusal of a request started before then
  // belongs to the same overload and halves them no further.
  Clock::time_point lastCut{};

  // Every outcome reported gets the next number, so refusals and successes can be ordered.
  uint64_t outcomes = 0;
  // The latest successes of two different pages (page, outcome number), newest first.
  std::array<std::pair<Text, uint64_t>, 2> lastSuccesses{};
  // The pages' recent runs of refusals, oldest first.
  std::deque<RefusalRun> runs;
  // The starts granted, oldest first.
  std::deque<PaceGrant> grants;

  static constexpr size_t kMaxRuns = 64;
  static constexpr size_t kMaxGrants = 1024;

  int GapMs() const { return own.gapMs + extraGapMs; }

  // The site's limits, from the rule in force for this request.
  void Adopt(const PaceLimits& limits) {
    if (limits == own) return;
    const bool slowed = allowed < own.maxConnections;
    own = limits;
    own.maxConnections = std::max(1, own.maxConnections);
    own.gapMs = std::max(0, own.gapMs);
    allowed = slowed ? std::min(allowed, own.maxConnections) : own.maxConnections;
  }

  void Grant(Clock::time_point now) {
    ++inFlight;
    lastStart = now;
    grants.push_back({now, GapMs()});
    if (grants.size() > kMaxGrants) grants.pop_front();
  }

  RefusalRun* OpenRun(const Text& page) {
    for (RefusalRun& run : runs) {
      if (run.open && run.page == page) return &run;
    }
    return nullptr;
  }

  // The newest success of another page than `page`: its outcome number, 0 when none.
  uint64_t LastSuccessElsewhere(const Text& page) const {
    for (const auto& [successPage, number] : lastSuccesses) {
      if (number != 0 && successPage != page) return number;
    }
    return 0;
  }

  // The page's refusals are a broken page when, since its first refusal, another page of the
  // host was answered and no other page began refusals that are not a broken page themselves.
  // A site that refuses broadly (a rate limiter refusing part of a burst) refuses other pages
  // too, and those begin runs of their own.
  RefusalScope Judge(const Text& page) const {
    const RefusalRun* run = const_cast<HostPace*>(this)->OpenRun(page);
    if (run == nullptr || LastSuccessElsewhere(page) <= run->first) return RefusalScope::kSite;
    for (const RefusalRun& other : runs) {
      if (other.page != page && other.first > run->first && !other.broken) {
        return RefusalScope::kSite;
      }
    }
    return RefusalScope::kBrokenPage;
  }

  void Succeeded(const Text& page) {
    if (RefusalRun* run = OpenRun(page)) {
      run->open = false;
      run->broken = false;  // answered: it was the site, not the page
    }
    if (lastSuccesses[0].first != page) lastSuccesses[1] = std::move(lastSuccesses[0]);
    lastSuccesses[0] = {page, outcomes};
    if (++successRun >= std::max(allowed, kMinSuccessRun)) {
      successRun = 0;
      allowed = std::min(own.maxConnections, allowed + 1);
      extraGapMs = extraGapMs * 3 / 4;
      if (extraGapMs < 5) extraGapMs = 0;
    }
  }

  // A refusal of `page`: the site slows down, unless the page is judged broken (then what its
  // first refusal took from the site is given back, and its Retry-After holds only the page).
  void Refused(const Text& page, Clock::time_point started, Clock::time_point now,
               std::optional<milliseconds> retryAfter) {
    ++refusals;
    RefusalRun* run = OpenRun(page);
    if (run == nullptr) {
      runs.push_back({.page = page,
                      .first = outcomes,
                      .allowedBefore = allowed,
                      .extraGapBefore = extraGapMs});
      if (runs.size() > kMaxRuns) runs.pop_front();
      run = &runs.back();
    }
    run->broken = Judge(page) == RefusalScope::kBrokenPage;
    if (run->broken) {
      if (!run->givenBack) {
        run->givenBack = true;
        allowed = std::min(own.maxConnections, std::max(allowed, run->allowedBefore));
        extraGapMs = std::min(extraGapMs, run->extraGapBefore);
      }
      return;
    }
    successRun = 0;
    if (started >= lastCut) {
      allowed = std::max(1, allowed / 2);
      extraGapMs = std::min(MaxExtraGapMs(), std::max(FirstExtraGapMs(), extraGapMs * 2));
      lastCut = now;
    }
    if (retryAfter) {
      const milliseconds wait = std::min<milliseconds>(*retryAfter, kMaxRetryAfter);
      notBefore = std::max(notBefore, now + wait);
    }
  }

  void Report(const Text& page, PaceResult result, Clock::time_point started,
              std::optional<milliseconds> retryAfter) {
    const Clock::time_point now = Clock::now();
    {
      std::lock_guard lock(mu);
      inFlight = std::max(0, inFlight - 1);
      ++outcomes;
      switch (result) {
        case PaceResult::kSucceeded:
          Succeeded(page);
          break;
        case PaceResult::kRefused:
          Refused(page, started, now, retryAfter);
          break;
        case PaceResult::kFailed:
          break;
      }
    }
    cv.notify_all();
  }
};

PaceResult PaceResultOf(const FetchOutcome& outcome) {
  if (outcome.Completed() && (outcome.status == 429 || outcome.status == 503)) {
    return PaceResult::kRefused;
  }
  return outcome.Succeeded() ? PaceResult::kSucceeded : PaceResult::kFailed;
}

PaceSlot::~PaceSlot() {
  if (host_ != nullptr) {
    // Given back without a verdict: the request was not made or its end says nothing.
    {
      std::lock_guard lock(host_->mu);
      host_->inFlight = std::max(0, host_->inFlight - 1);
    }
    host_->cv.notify_all();
  }
}

PaceSlot::PaceSlot(PaceSlot&& other) noexcept
    : host_(std::move(other.host_)), page_(std::move(other.page_)), started_(other.started_) {
  other.host_.reset();
}

PaceSlot& PaceSlot::operator=(PaceSlot&& other) noexcept {
  if (this != &other) {
    PaceSlot old(std::move(*this));
    host_ = std::move(other.host_);
    page_ = std::move(other.page_);
    started_ = other.started_;
    other.host_.reset();
  }
  return *this;
}

void PaceSlot::Report(PaceResult result, std::optional<milliseconds> retryAfter) {
  if (host_ == nullptr) return;
  std::shared_ptr<HostPace> host = std::move(host_);
  host_.reset();
  host->Report(page_, result, started_, retryAfter);
}

void PaceSlot::Report(const FetchOutcome& outcome, std::string_view headers) {
  const PaceResult result = PaceResultOf(outcome);
  Report(result, result == PaceResult::kRefused ? RetryAfterOf(headers) : std::nullopt);
}

SitePacing& SitePacing::Shared() {
  static SitePacing pacing;
  return pacing;
}

std::shared_ptr<HostPace> SitePacing::Host(std::string_view address, bool make) const {
  Text host = HostOfAddress(address, true);
  std::lock_guard lock(mu_);
  const auto it = hosts_.find(host);
  if (it != hosts_.end()) return it->second;
  if (!make) return nullptr;
  auto pace = std::make_shared<HostPace>();
  hosts_.emplace(std::move(host), pace);
  return pace;
}

bool SitePacing::Acquire(std::string_view address, const PaceLimits& limits,
                         const PaceFlags& flags, PaceSlot& slot) {
  slot = PaceSlot();
  const std::shared_ptr<HostPace> host = Host(address, true);
  std::unique_lock lock(host->mu);
  host->Adopt(limits);
  for (;;) {
    if (flags.Stopped()) return false;
    const Clock::time_point now = Clock::now();
    Clock::time_point wake = now + milliseconds(kPaceSliceMs);
    if (!flags.Paused() && host->inFlight < host->allowed) {
      const Clock::time_point free =
          std::max(host->lastStart + milliseconds(host->GapMs()), host->notBefore);
      if (free <= now) {
        host->Grant(now);
        slot.host_ = host;
        slot.page_ = Text(address);
        slot.started_ = now;
        return true;
      }
      wake = std::min(wake, free);
    }
    host->cv.wait_until(lock, wake);
  }
}

PaceView SitePacing::View(std::string_view address) const {
  PaceView view;
  const std::shared_ptr<HostPace> host = Host(address, false);
  if (host == nullptr) return view;
  std::lock_guard lock(host->mu);
  view.allowed = host->allowed;
  view.maxConnections = host->own.maxConnections;
  view.gapMs = host->GapMs();
  view.refusals = host->refusals;
  return view;
}

RefusalScope SitePacing::Judge(std::string_view address) const {
  const std::shared_ptr<HostPace> host = Host(address, false);
  if (host == nullptr) return RefusalScope::kSite;
  std::lock_guard lock(host->mu);
  return host->Judge(Text(address));
}

std::vector<PaceGrant> SitePacing::GrantedStarts(std::string_view address) const {
  const std::shared_ptr<HostPace> host = Host(address, false);
  if (host == nullptr) return {};
  std::lock_guard lock(host->mu);
  return {host->grants.begin(), host->grants.end()};
}

void SitePacing::ResetForTesting() {
  std::lock_guard lock(mu_);
  hosts_.clear();
}

PaceWaitEnd PacedWait(milliseconds duration, const PaceFlags& flags,
                      const std::function<void(int)>& tick) {
  const Clock::time_point end = Clock::now() + duration;
  int shown = -1;
  for (;;) {
    if (flags.Stopped()) return PaceWaitEnd::kStopped;
    if (flags.Paused()) return PaceWaitEnd::kPaused;
    const Clock::time_point now = Clock::now();
    if (now >= end) return PaceWaitEnd::kElapsed;
    const auto left = std::chrono::duration_cast<milliseconds>(end - now);
    // Whole seconds, rounded up: a wait under way never reads 0.
    const int seconds = std::max(1, static_cast<int>((left.count() + 999) / 1000));
    if (tick && seconds != shown) {
      shown = seconds;
      tick(seconds);
    }
    std::this_thread::sleep_for(std::min(std::chrono::duration_cast<std::chrono::microseconds>(end - now),
                                         std::chrono::microseconds(milliseconds(kPaceSliceMs))));
  }
}

std::optional<milliseconds> RetryAfterOf(std::string_view headers,
                                         std::chrono::system_clock::time_point now) {
  const int at = FindText(headers, "\r\nRetry-After:", 1, true);
  if (at < 0) return std::nullopt;
  std::string_view value = headers.substr(static_cast<size_t>(at - 1) + 14);
  value = value.substr(0, value.find_first_of("\r\n"));
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  const milliseconds cap = kMaxRetryAfter;
  milliseconds wait{0};
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Seconds; a long run of digits is simply more than the cap.
    if (value.size() > 6) return cap;
    wait = std::chrono::seconds(std::stol(std::string(value)));
  } else {
    const time_t when = curl_getdate(std::string(value).c_str(), nullptr);
    if (when == -1) return std::nullopt;
    // Compared in whole seconds first: a date centuries away or back does not fit the clock's
    // finer units, and converting it would overflow into any value at all.
    const int64_t nowSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    if (when > nowSeconds + kMaxRetryAfter.count()) return cap;
    if (when < nowSeconds) return std::nullopt;
    wait = std::chrono::duration_cast<milliseconds>(std::chrono::seconds(when) -
                                                    now.time_since_epoch());
  }
  // A site that asks for no rest (0, or a date gone by, as a wrong clock sends) gets the
  // refusal back-off rather than being asked again at once.
  if (wait <= milliseconds(0)) return std::nullopt;
  return std::min(wait, cap);
}

milliseconds RefusalBackOff(int n) {
  thread_local std::mt19937 random{std::random_device{}()};
  const int64_t base = gBackOffBaseMs.load();
  const int64_t cap = std::chrono::duration_cast<milliseconds>(kMaxRetryAfter).count();
  int64_t wait = base;
  for (int i = 1; i < n && wait < cap; ++i) wait *= 2;
  wait = std::min(wait, cap);
  // Jitter of up to a quarter either way, so refused chapters do not all come back at once.
  std::uniform_int_distribution<int64_t> jitter(-wait / 4, wait / 4);
  return milliseconds(std::clamp<int64_t>(wait + jitter(random), 0, cap));
}

milliseconds FailureBackOff(int n) {
  return milliseconds(int64_t{gBackOffBaseMs.load()} * std::max(1, n));
}

void SetBackOffBaseForTesting(int ms) { gBackOffBaseMs.store(ms > 0 ? ms : 1000); }

bool HoldsBlockPhrase(std::string_view page, const std::vector<Text>& phrases) {
  return std::any_of(phrases.begin(), phrases.end(), [page](const Text& phrase) {
    return !phrase.empty() && FindText(page, phrase) >= 0;
  });
}

}  // namespace qv
