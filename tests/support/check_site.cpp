/*
 * Simulates a browser check page placed in front of a TestSite through its guard hook. A request
 * is passed on to the site when it falls outside the only/except filter, or when its cookie
 * matches the token derived from its User-Agent. Every other request gets a 503 challenge page.
 */
#include "check_site.h"

#include <functional>
#include <optional>
#include <utility>

namespace qvtest {

std::string TokenFor(const std::string& agent) {
  // The token depends only on the agent string, via std::hash, so it is stable within one process
  // run.
  return "ok" + std::to_string(std::hash<std::string>{}(agent) % 1000000007);
}

std::string CookieValue(const std::string& header, const std::string& name) {
  const std::string key = name + "=";
  for (size_t at = 0; (at = header.find(key, at)) != std::string::npos; at += key.size()) {
    // Only matches the name at the start or after a space or ';'. For "a=1; qv_clearance=ok5" the
    // result is "ok5", and "xqv_clearance=" is skipped.
    if (at != 0 && header[at - 1] != ' ' && header[at - 1] != ';') continue;
    const size_t end = header.find(';', at);
    return header.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
  }
  return {};
}

void PutCheckInFront(TestSite& site, bool passable, std::string only, std::string except) {
  site.SetGuard([passable, only = std::move(only),
                 except = std::move(except)](const SiteRequest& r) -> std::optional<SiteAnswer> {
    // Returning nullopt lets the request through to the site's normal answer.
    if (!only.empty() && r.path.find(only) == std::string::npos) return std::nullopt;
    if (!except.empty() && r.path == except) return std::nullopt;
    const std::string agent = r.Header("User-Agent");
    if (passable && CookieValue(r.Header("Cookie"), kCheckCookie) == TokenFor(agent)) return std::nullopt;
    std::string page = "<html><head><title>Just a moment...</title></head><body>Checking your browser";
    page += passable ? "<script>document.cookie=\"" + std::string(kCheckCookie) + "=" + TokenFor(agent) +
                           "\";location.reload();</script>"
                     : "<script>setTimeout(function(){},1e9);</script>";
    page += "</body></html>";
    return SiteAnswer{.body = page, .status = 503};
  });
}

}  // namespace qvtest
