/*
 * Reads and writes cookies in the Netscape cookie-file format, one tab-separated line per cookie,
 * and decides which cookies belong to a host. ParseCookieFile splits the text into lines, and
 * ReadLine parses each one through Fields and ReadFlag. CookieIsSound then rejects hosts, public
 * suffixes (checked with libpsl), paths, names and values it does not accept. CookieFileLine
 * writes a cookie so that ReadLine reads it back the same, keeping the #HttpOnly_ prefix and the
 * leading dot for subdomains.
 */
#include "web/cookie_store.h"

#include <libpsl.h>

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>
#include <optional>

namespace qv {
namespace {

// A line with this prefix is a cookie marked HttpOnly, not a comment.
constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";

bool IsIpAddress(const std::string& host) {
  // 16 bytes hold an IPv6 address, the larger of the two forms.
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// A host name of letters, digits, "-" and "." in labels of 1 to 63, or an IP address.
bool IsHostName(const Text& domain) {
  if (domain.empty() || domain.size() > 253) return false;
  if (IsIpAddress(domain)) return true;
  size_t label = 0;
  for (char c : domain) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    // Only lowercase letters pass, so a domain must be lowercased before this check, as ReadLine
    // does; '_' is accepted as well.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok || ++label > 63) return false;
  }
  // An empty last label fails here, so a trailing dot is refused just as a leading dot or ".." is
  // above.
  return label > 0;
}

bool IsPublicSuffix(const Text& domain) {
  // The list is chosen once: the built-in one if there is one, otherwise the latest one found on
  // the system.
  static const psl_ctx_t* psl = psl_builtin() != nullptr ? psl_builtin() : psl_latest(nullptr);
  // Without a list every name of one label counts as one ("com", "cn").
  if (psl == nullptr) return domain.find('.') == Text::npos && !IsIpAddress(domain);
  if (IsIpAddress(domain)) return false;
  // The star rule would make every unknown name a suffix ("localhost"); only listed ones count.
  return psl_is_public_suffix2(psl, domain.c_str(), PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE) != 0;
}

// Visible ASCII without ";" (and without "=" in a name).
bool IsCookieText(std::string_view s, bool name) {
  return std::all_of(s.begin(), s.end(), [name](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c > 0x20 && c < 0x7F && c != ';' && !(name && c == '=');
  });
}

bool IsPath(std::string_view path) {
  return !path.empty() && path.front() == '/' && path.size() <= 1024 &&
         std::all_of(path.begin(), path.end(), [](char ch) {
           const auto c = static_cast<unsigned char>(ch);
           return c > 0x20 && c < 0x7F && c != ';';
         });
}

std::optional<bool> ReadFlag(std::string_view field) {
  const Text f = AsciiLower(field);
  if (f == "true") return true;
  if (f == "false") return false;
  return std::nullopt;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    // Splitting stops at eight fields, so a line with extra tabs yields eight and is refused by
    // ReadLine.
    if (tab == std::string_view::npos || fields.size() > 7) break;
    start = tab + 1;
  }
  return fields;
}

// The cookie of one line; nullopt for a line that is none or not sound.
std::optional<Cookie> ReadLine(std::string_view line) {
  Cookie c;
  if (line.starts_with(kHttpOnlyPrefix)) {
    c.httpOnly = true;
    line.remove_prefix(kHttpOnlyPrefix.size());
  }
  const std::vector<std::string_view> f = Fields(line);
  // Seven fields; an empty value may leave the last tab out.
  if (f.size() != 7 && f.size() != 6) return std::nullopt;
  std::string_view domain = f[0];
  // A leading dot marks a cookie for subdomains, whatever the flag field says.
  const bool dotted = domain.starts_with('.');
  if (dotted) domain.remove_prefix(1);
  c.domain = AsciiLower(domain);
  const std::optional<bool> sub = ReadFlag(f[1]);
  const std::optional<bool> secure = ReadFlag(f[3]);
  if (!sub || !secure) return std::nullopt;
  c.includeSubdomains = *sub || dotted;
  c.path = Text(f[2]);
  c.secure = *secure;
  const std::string_view expires = f[4];
  // At most 19 digits. from_chars must also consume the whole field and fails on a number that
  // does not fit, and a negative time is refused.
  if (expires.empty() || expires.size() > 19) return std::nullopt;
  const auto [end, error] = std::from_chars(expires.data(), expires.data() + expires.size(), c.expires);
  if (error != std::errc() || end != expires.data() + expires.size() || c.expires < 0) return std::nullopt;
  c.name = Text(f[5]);
  c.value = f.size() == 7 ? Text(f[6]) : Text();
  if (!CookieIsSound(c)) return std::nullopt;
  return c;
}

}  // namespace

bool CookieIsSound(const Cookie& c) {
  return IsHostName(c.domain) && !IsPublicSuffix(c.domain) && IsPath(c.path) && !c.name.empty() &&
         c.name.size() + c.value.size() <= kMaxCookieBytes && IsCookieText(c.name, true) &&
         IsCookieText(c.value, false) && c.expires >= 0;
}

bool CookieFitsHost(const Cookie& c, std::string_view host) {
  if (c.domain.empty() || host.empty()) return false;
  if (host == c.domain) return true;
  // Subdomain matching never applies to an IP address.
  if (!c.includeSubdomains || IsIpAddress(std::string(host))) return false;
  // The character just before the domain must be a dot: for domain b.cn, host a.b.cn fits and host
  // ab.cn does not.
  return host.size() > c.domain.size() && host.ends_with(c.domain) &&
         host[host.size() - c.domain.size() - 1] == '.';
}

CookieFileRead ParseCookieFile(std::string_view text) {
  CookieFileRead read;
  size_t start = 0;
  // At most kMaxFileCookies cookies are kept; the lines after them are neither read nor counted.
  while (start < text.size() && read.cookies.size() < kMaxFileCookies) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // A Windows line end loses its '\r' here.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blank lines and comments are passed over without counting as skipped.
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    if (line.starts_with('#') && !line.starts_with(kHttpOnlyPrefix)) continue;
    std::optional<Cookie> cookie;
    // An overlong line is counted as skipped without being parsed.
    if (line.size() <= kMaxCookieLineBytes) cookie = ReadLine(line);
    if (cookie) {
      read.cookies.push_back(std::move(*cookie));
    } else {
      ++read.skipped;
    }
  }
  return read;
}

std::string CookieFileLine(const Cookie& c) {
  std::string line = c.httpOnly ? std::string(kHttpOnlyPrefix) : std::string();
  // Flags are written as TRUE or FALSE, which ReadFlag reads back in any letter case.
  line += (c.includeSubdomains ? "." : "") + c.domain + "\t" + (c.includeSubdomains ? "TRUE" : "FALSE") +
          "\t" + c.path + "\t" + (c.secure ? "TRUE" : "FALSE") + "\t" + std::to_string(c.expires) +
          "\t" + c.name + "\t" + c.value;
  return line;
}

std::string FormatCookieFile(const std::vector<Cookie>& cookies) {
  std::string out =
      "# Netscape HTTP Cookie File\n# Written by quorvane: the cookies of sites passed or logged in.\n\n";
  for (const Cookie& c : cookies) out += CookieFileLine(c) + "\n";
  return out;
}

}  // namespace qv
