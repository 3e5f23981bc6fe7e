#include "pacing/site_checks.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <system_error>

#include "rules/safe_file.h"
#include "web/http_fetch.h"
#include "web/url.h"

namespace qv {

struct SiteChecks::Site {
  uint64_t settled = 0;  // passes settled
  uint64_t asks = 0;     // passes asked for
  bool passing = false;
  bool asked = false;
  Clock::time_point lastAsk{};
  CheckVerdict verdict = CheckVerdict::kPassed;  // of the last pass settled
};

namespace {

int64_t UnixNow() { return static_cast<int64_t>(std::time(nullptr)); }

// The cookies of a file, those whose time is over left out; nullopt when it cannot be read.
std::optional<CookieFileRead> ReadCookies(const std::filesystem::path& path, bool& missing) {
  std::error_code ec;
  missing = !std::filesystem::exists(path, ec);
  if (missing) return CookieFileRead{};
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxCookieFileBytes) return std::nullopt;
  const std::optional<std::string> bytes = ReadFileBytes(path);
  if (!bytes) return std::nullopt;
  CookieFileRead read = ParseCookieFile(*bytes);
  const int64_t now = UnixNow();
  const auto expired = std::remove_if(read.cookies.begin(), read.cookies.end(),
                                      [now](const Cookie& c) { return CookieExpired(c, now); });
  read.skipped += static_cast<int>(read.cookies.end() - expired);
  read.cookies.erase(expired, read.cookies.end());
  return read;
}

bool SameCookie(const Cookie& a, const Cookie& b) {
  return a.name == b.name && a.domain == b.domain && a.path == b.path;
}

}  // namespace

SiteChecks& SiteChecks::Shared() {
  static SiteChecks* checks = new SiteChecks;  // outlives every thread that may still ask it
  return *checks;
}

void SiteChecks::SetPasser(CheckPasser* passer) {
  std::lock_guard lock(mu_);
  passer_ = passer;
}

bool SiteChecks::HasPasser() const {
  std::lock_guard lock(mu_);
  return passer_ != nullptr;
}

SiteChecks::Clock::time_point SiteChecks::Now() const { return clock_ ? clock_() : Clock::now(); }

std::shared_ptr<SiteChecks::Site> SiteChecks::SiteOf(std::string_view address, bool make) const {
  const std::optional<Url> url = ParseAddress(address);
  if (!url) return nullptr;
  const Text key = url->HostKey();
  const auto it = sites_.find(key);
  if (it != sites_.end()) return it->second;
  if (!make) return nullptr;
  return sites_[key] = std::make_shared<Site>();
}

SiteChecks::Ticket SiteChecks::TicketFor(std::string_view address) const {
  std::lock_guard lock(mu_);
  const std::shared_ptr<Site> site = SiteOf(address, false);
  return site ? Ticket{site->settled, site->passing} : Ticket{};
}

std::optional<CheckVerdict> SiteChecks::SettledSince(std::string_view address,
                                                     const Ticket& ticket) const {
  std::lock_guard lock(mu_);
  const std::shared_ptr<Site> site = SiteOf(address, false);
  if (!site || site->settled == ticket.settled) return std::nullopt;
  return site->verdict;
}

CheckVerdict SiteChecks::Await(std::string_view address, const Ticket& ticket,
                               const std::vector<Text>& phrases, const PaceFlags& flags) {
  const std::optional<Url> url = ParseAddress(address);
  if (!url) return CheckVerdict::kGivenUp;
  std::unique_lock lock(mu_);
  const std::shared_ptr<Site> site = SiteOf(address, true);
  const auto slice = std::chrono::milliseconds(kPaceSliceMs);
  for (;;) {
    if (site->settled != ticket.settled) return site->verdict;
    if (flags.Stopped()) return CheckVerdict::kStopped;
    if (site->passing || flags.Paused()) {
      changed_.wait_for(lock, slice);
      continue;
    }
    if (passer_ == nullptr) return CheckVerdict::kNoPasser;
    const Clock::time_point now = Now();
    if (site->asked && now - site->lastAsk < kCheckAskGap) {
      // Asked less than a minute ago: a pass the user gave up stays given up; after one that
      // went through, the site is asked again once the minute is over.
      if (site->verdict == CheckVerdict::kGivenUp) return CheckVerdict::kGivenUp;
      changed_.wait_for(lock, slice);
      continue;
    }
    site->passing = true;
    site->asked = true;
    site->lastAsk = now;
    const uint64_t ask = ++site->asks;
    CheckPasser* passer = passer_;
    CheckPassRequest request{url->Host(), url->HostKey(), url->Address(), BrowserUserAgent(), phrases};
    auto once = std::make_shared<std::atomic<bool>>(false);
    auto done = [this, site, ask, once, host = url->Host()](CheckPassResult result) {
      if (!once->exchange(true)) Settle(site, ask, host, std::move(result));
    };
    lock.unlock();
    passer->PassCheck(request, std::move(done));
    lock.lock();
  }
}

void SiteChecks::Settle(const std::shared_ptr<Site>& site, uint64_t ask, const Text& host,
                        CheckPassResult result) {
  // The cookies are in the store before any waiting request goes out again.
  if (result.passed) KeepCookies(host, result.cookies);
  {
    std::lock_guard lock(mu_);
    if (!site->passing || site->asks != ask) return;
    site->passing = false;
    ++site->settled;
    site->verdict = result.passed ? CheckVerdict::kPassed : CheckVerdict::kGivenUp;
  }
  changed_.notify_all();
}

SiteChecks::CookieFileLoad SiteChecks::UseCookieFile(std::filesystem::path path) {
  bool missing = false;
  std::optional<CookieFileRead> read = ReadCookies(path, missing);
  CookieFileLoad load;
  load.read = read.has_value() && !missing;
  if (read) {
    load.skipped = read->skipped;
    load.cookies = AddToCookieStore(read->cookies);
  }
  std::lock_guard lock(fileMu_);
  cookieFile_ = std::move(path);
  // A file that is there but cannot be read is never replaced: its cookies would be lost.
  fileWritable_ = read.has_value();
  kept_ = read ? std::move(read->cookies) : std::vector<Cookie>{};
  return load;
}

SiteChecks::CookieFileLoad SiteChecks::AddCookieFile(const std::filesystem::path& path) {
  bool missing = false;
  const std::optional<CookieFileRead> read = ReadCookies(path, missing);
  CookieFileLoad load;
  load.read = read.has_value() && !missing;
  if (read) {
    load.skipped = read->skipped;
    load.cookies = AddToCookieStore(read->cookies);
  }
  return load;
}

bool SiteChecks::KeepCookies(std::string_view host, const std::vector<Cookie>& cookies) {
  const Text lowHost = AsciiLower(host);
  const int64_t now = UnixNow();
  std::vector<Cookie> fitting;
  for (const Cookie& c : cookies) {
    if (CookieIsSound(c) && CookieFitsHost(c, lowHost) && !CookieExpired(c, now)) fitting.push_back(c);
  }
  AddToCookieStore(fitting);
  std::lock_guard lock(fileMu_);
  for (Cookie& c : fitting) {
    const auto same = std::find_if(kept_.begin(), kept_.end(),
                                   [&](const Cookie& k) { return SameCookie(k, c); });
    if (same != kept_.end()) {
      *same = std::move(c);
    } else {
      kept_.push_back(std::move(c));
    }
  }
  kept_.erase(std::remove_if(kept_.begin(), kept_.end(),
                             [now](const Cookie& c) { return CookieExpired(c, now); }),
              kept_.end());
  if (cookieFile_.empty()) return true;
  return fileWritable_ && ReplaceFileAtomically(cookieFile_, FormatCookieFile(kept_), nullptr, 0600);
}

void SiteChecks::ResetForTesting() {
  {
    std::lock_guard lock(mu_);
    sites_.clear();
    passer_ = nullptr;
    clock_ = {};
  }
  std::lock_guard lock(fileMu_);
  cookieFile_.clear();
  fileWritable_ = false;
  kept_.clear();
}

void SiteChecks::SetClockForTesting(std::function<Clock::time_point()> clock) {
  std::lock_guard lock(mu_);
  clock_ = std::move(clock);
}

}  // namespace qv
