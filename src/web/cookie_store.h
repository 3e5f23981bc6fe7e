// Cookies as the program keeps them beyond one request: the cookie a site's browser check or
// its login hands out, read from and written to the Netscape cookie file that libcurl and
// browsers' export tools read and write. The shared store that sends them is HttpFetch's
// (libcurl's cookie engine, see http_fetch.h); this part knows their form and which host may
// have them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/gbk_text.h"

namespace qv {

struct Cookie {
  Text name;
  Text value;
  Text domain;       // the host or domain it is for, lower case, without a leading "."
  Text path = "/";
  int64_t expires = 0;  // seconds since 1970; 0: a session cookie, kept until it is replaced
  bool secure = false;  // sent over https only
  bool includeSubdomains = false;  // false: sent to `domain` itself only
  bool httpOnly = false;
  bool operator==(const Cookie&) const = default;
};

// Whether the cookie can be kept and sent at all: a domain that is a host name or an IP
// address and no public suffix ("com", "com.cn", "github.io"), a path starting with "/", a name
// and a value of visible ASCII without ";" (a name without "=" either), together at most
// kMaxCookieBytes.
bool CookieIsSound(const Cookie& cookie);
inline constexpr size_t kMaxCookieBytes = 4096;

// Whether `host` (lower case, without port) is the cookie's site: its domain, or with
// includeSubdomains a host inside that domain.
bool CookieFitsHost(const Cookie& cookie, std::string_view host);

// Whether the cookie's time is over at `now` (seconds since 1970); a session cookie never is.
inline bool CookieExpired(const Cookie& cookie, int64_t now) {
  return cookie.expires != 0 && cookie.expires <= now;
}

// The cookies of a Netscape cookie file (one cookie a line: domain, include-subdomains
// TRUE/FALSE, path, secure TRUE/FALSE, expiry, name, value, separated by tabs; "#HttpOnly_"
// before the domain of an HTTP-only cookie; other lines starting with "#" and blank lines are
// comments). A line that is longer than kMaxCookieLineBytes, has other fields or holds a cookie
// that is not sound is skipped and counted; reading stops after kMaxFileCookies cookies.
struct CookieFileRead {
  std::vector<Cookie> cookies;
  int skipped = 0;
};
inline constexpr size_t kMaxCookieLineBytes = 8192;
inline constexpr size_t kMaxFileCookies = 10000;
CookieFileRead ParseCookieFile(std::string_view text);

// The cookies as a Netscape cookie file, with its usual first line.
std::string FormatCookieFile(const std::vector<Cookie>& cookies);
// One cookie's line of it, without the line end.
std::string CookieFileLine(const Cookie& cookie);

}  // namespace qv
