// Sites behind a browser check: the check is passed once in a real browser, and every request
// to the site goes on with the cookie it handed out.
//
// A request that meets a check (IsBrowserCheck) waits; the first one to wait asks the check
// passer (the window program's embedded browser; none in quorvane-cli) to pass it for that
// site, and every other request to the site waits for the same pass. A site is asked about at
// most once a minute: a check met again sooner waits for the minute to end, or, when the user
// gave the last one up, is given up at once. Requests to other sites go on meanwhile.
//
// The cookies a pass or a login hands over go into the shared cookie store (HttpFetch's) and
// into the program's cookie file ("cookies.txt" beside the rule file), which is read again at
// the next start.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "pacing/site_pacing.h"
#include "text/gbk_text.h"
#include "web/cookie_store.h"

namespace qv {

// What the check passer is asked to pass.
struct CheckPassRequest {
  Text host;      // the site's host (lower case): the cookies handed back are this host's
  Text site;      // the host with its port when not the default (the pacing's key)
  Text address;   // the page that met the check: the browser opens it
  Text userAgent; // the User-Agent the browser must send (BrowserUserAgent)
  // The rule's 验证文字: with CarriesCheckMark, how the browser tells a check page.
  std::vector<Text> phrases;
};

struct CheckPassResult {
  bool passed = false;  // false: the user gave up (closed the window)
  std::vector<Cookie> cookies;  // when passed: the browser's cookies for the host
};

// Passes a site's browser check in a real browser.
class CheckPasser {
 public:
  virtual ~CheckPasser() = default;
  // Starts passing the check and returns at once; called on an engine thread (never the
  // window's). `done` is called once, from any thread, when the browser has reached a page that
  // is no check (passed) or the user gave up; later calls are ignored.
  virtual void PassCheck(const CheckPassRequest& request,
                         std::function<void(CheckPassResult)> done) = 0;
};

enum class CheckVerdict {
  kPassed,    // the check was passed: the request can go out again
  kGivenUp,   // the user gave it up (now, or less than a minute ago)
  kNoPasser,  // nothing here can pass a check (quorvane-cli)
  kStopped,   // the wait was stopped
};

// How often one site is asked about.
inline constexpr std::chrono::seconds kCheckAskGap{60};

class SiteChecks {
 public:
  using Clock = std::chrono::steady_clock;
  // The process's checks, shared by every request.
  static SiteChecks& Shared();

  // The passer (the window program's browser); null: none.
  void SetPasser(CheckPasser* passer);
  bool HasPasser() const;

  // Where a request stands with its site's checks when it goes out.
  struct Ticket {
    uint64_t settled = 0;  // passes of the site settled before it
    bool passing = false;  // a pass is under way: the request would meet the check again
  };
  Ticket TicketFor(std::string_view address) const;
  // The verdict of a pass of the request's site that settled after `ticket` was taken, if any:
  // a request that went out before the cookie came in goes again at once.
  std::optional<CheckVerdict> SettledSince(std::string_view address, const Ticket& ticket) const;
  // A request taken with `ticket` met a check: waits until the site's check is passed (asking
  // the passer when no pass is under way and the site's minute is over) or given up, or the
  // flags stop the wait. While the pause flag is set the passer is not asked.
  CheckVerdict Await(std::string_view address, const Ticket& ticket,
                     const std::vector<Text>& phrases, const PaceFlags& flags);

  // --- Cookies that last.
  struct CookieFileLoad {
    bool read = false;  // the file was there and could be read (a missing file reads as empty)
    int cookies = 0;    // cookies taken into the store
    int skipped = 0;    // lines that were no sound cookie, and expired cookies
  };
  // The program's cookie file: its cookies go into the store, and the cookies of every pass and
  // login are written to it from now on (atomically, readable by the owner only, expired ones
  // dropped). A file that is there but cannot be read (or is larger than kMaxCookieFileBytes)
  // is left as it is.
  CookieFileLoad UseCookieFile(std::filesystem::path path);
  // A further cookie file (quorvane-cli's --cookies): its cookies go into the store only.
  CookieFileLoad AddCookieFile(const std::filesystem::path& path);
  // Cookies a browser handed over for `host` (a pass, a login): those for the host go into the
  // store and the program's cookie file, others are dropped. False when the file could not be
  // written.
  bool KeepCookies(std::string_view host, const std::vector<Cookie>& cookies);

  // Test-only: forgets every site, the passer, the cookie file and the test clock.
  void ResetForTesting();
  // Test-only: the clock the minute between two asks is measured with; empty: the real one.
  void SetClockForTesting(std::function<Clock::time_point()> clock);

 private:
  struct Site;
  SiteChecks() = default;
  std::shared_ptr<Site> SiteOf(std::string_view address, bool make) const;
  Clock::time_point Now() const;
  void Settle(const std::shared_ptr<Site>& site, uint64_t ask, const Text& host,
              CheckPassResult result);

  mutable std::mutex mu_;
  std::condition_variable changed_;
  mutable std::map<Text, std::shared_ptr<Site>> sites_;
  CheckPasser* passer_ = nullptr;
  std::function<Clock::time_point()> clock_;
  // The program's cookie file and the cookies it keeps, under their own lock.
  std::mutex fileMu_;
  std::filesystem::path cookieFile_;
  bool fileWritable_ = false;
  std::vector<Cookie> kept_;
};

// The most a cookie file may hold: a larger one is not read.
inline constexpr uintmax_t kMaxCookieFileBytes = uintmax_t{16} << 20;

}  // namespace qv
