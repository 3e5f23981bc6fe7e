#include "web/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "text/encoding.h"
#include "web/curl_url_handle.h"

namespace qv {
namespace {

// The bytes this file looks for ("%", "#", "?", "/", "\", "&", ";", "<", ">", "=", quotes,
// spaces and controls) are all below 0x40 except "\", and none of those is ever the trail byte
// of a CP936 character: they are found byte by byte. "\" is looked for character by character.

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int DefaultPort(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

bool IsWebScheme(std::string_view lowered) { return lowered == "http" || lowered == "https"; }

// Length of the scheme at the start of the text (a letter, then letters, digits, "+", "-" or
// ".", followed by ":"); 0 without one.
size_t SchemeLength(std::string_view s) {
  if (s.empty() || !IsLetter(s[0])) return 0;
  for (size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ':') return i;
    if (!IsLetter(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

// True when only digits stand between the ":" at `colon` and the end, "/", "?" or "#": the
// ":" of "host:port", not of a scheme (which "//" follows).
bool PortFollows(std::string_view s, size_t colon) {
  if (s.compare(colon + 1, 2, "//") == 0) return false;
  for (size_t i = colon + 1; i < s.size() && s[i] != '/' && s[i] != '?' && s[i] != '#'; ++i) {
    if (!IsDigit(s[i])) return false;
  }
  return true;
}

// What a browser drops first: controls and spaces at both ends, tabs and line breaks inside,
// and the "#fragment", which never reaches the server.
Text Cleaned(std::string_view s) {
  Text out;
  out.reserve(s.size());
  for (const char c : s.substr(0, s.find('#'))) {
    if (c != '\t' && c != '\r' && c != '\n') out.push_back(c);
  }
  const auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  const auto first = std::find_if_not(out.begin(), out.end(), isBlank);
  const auto last = std::find_if_not(out.rbegin(), out.rend(), isBlank).base();
  return first < last ? Text(first, last) : Text();
}

// "\" read as "/" before the query, as browsers read http addresses.
void BackslashesAsSlashes(Text& s) {
  for (size_t i = 0; i < s.size() && s[i] != '?'; i += CharLenAt(s, i)) {
    if (s[i] == '\\') s[i] = '/';
  }
}

}  // namespace

Text DecodeReferences(std::string_view s) {
  if (s.find('&') == std::string_view::npos) return Text(s);
  Text out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const size_t semi = s[i] == '&' ? s.find(';', i) : std::string_view::npos;
    if (semi != std::string_view::npos && semi - i <= 10) {
      const std::string_view name = s.substr(i + 1, semi - i - 1);
      long c = 0;
      if (name == "amp") c = '&';
      else if (name == "lt") c = '<';
      else if (name == "gt") c = '>';
      else if (name == "quot") c = '"';
      else if (name == "apos") c = '\'';
      else if (name.size() > 1 && name[0] == '#') {
        const bool hex = name[1] == 'x' || name[1] == 'X';
        const std::string digits(name.substr(hex ? 2 : 1));
        char* end = nullptr;
        if (!digits.empty()) c = std::strtol(digits.c_str(), &end, hex ? 16 : 10);
        if (end == nullptr || *end != '\0' || c >= 0xD800) c = 0;  // within the BMP, no surrogate
      }
      // The character in CP936; one CP936 lacks stays written as a reference.
      const Text character = c > 0 ? Utf16ToGbk(std::u16string(1, static_cast<char16_t>(c))) : Text();
      if (!character.empty() && (character != "?" || c == '?')) {
        out += character;
        i = semi + 1;
        continue;
      }
    }
    const size_t n = CharLenAt(s, i);
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

namespace {

// The text as libcurl is given it: "%", controls, spaces, 0x7F and every byte of a
// double-byte character percent-encoded. libcurl then neither refuses nor re-encodes any of
// them, and Unshielded gives back exactly the bytes that were written.
std::string Shielded(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  for (size_t i = 0; i < s.size();) {
    const size_t n = CharLenAt(s, i);
    for (size_t k = i; k < i + n; ++k) {
      const auto c = static_cast<unsigned char>(s[k]);
      if (n == 2 || c <= 0x20 || c >= 0x7F || c == '%') {
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0x0F]);
      } else {
        out.push_back(static_cast<char>(c));
      }
    }
    i += n;
  }
  return out;
}

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Text Unshielded(std::string_view s) {
  Text out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// One part of the handle's URL; nullopt when it has none.
std::optional<std::string> PartOf(CURLU* u, CURLUPart what, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(u, what, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
  const std::unique_ptr<char, decltype(&curl_free)> owned(raw, &curl_free);
  return std::string(raw);
}

// A handle holding the address (of the normal form or a user's, already cleaned).
bool SetAddress(CurlUrlHandle& u, std::string_view address) {
  return u.get() != nullptr &&
         curl_url_set(u.get(), CURLUPART_URL, Shielded(address).c_str(), 0) == CURLUE_OK;
}

}  // namespace

// Builds a Url from a handle that holds a shielded address.
class UrlParts {
 public:
  static std::optional<Url> From(CURLU* u) {
    Url url;
    const std::optional<std::string> scheme = PartOf(u, CURLUPART_SCHEME);
    const std::optional<std::string> host = PartOf(u, CURLUPART_HOST);
    const std::optional<std::string> port = PartOf(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || host->empty() || !port) return std::nullopt;
    // A host's double-byte characters are whole: a lead byte without its trail byte would be
    // read with the "/" after it the next time, and the address would not read back as itself.
    for (size_t i = 0; i < host->size();) {
      const size_t n = CharLenAt(*host, i);
      if (n == 2) {
        const auto trail = static_cast<unsigned char>((*host)[i + 1]);
        if (trail < 0x40 || trail == 0x7F || trail == 0xFF) return std::nullopt;
      } else if (n == 1 && IsLeadByte(static_cast<unsigned char>((*host)[i]))) {
        return std::nullopt;
      }
      i += n;
    }
    url.scheme_ = AsciiLower(*scheme);
    if (!IsWebScheme(url.scheme_)) return std::nullopt;
    url.host_ = AsciiLower(*host);
    url.port_ = std::atoi(port->c_str());
    if (const auto user = PartOf(u, CURLUPART_USER)) {
      url.userInfo_ = Unshielded(*user);
      if (const auto password = PartOf(u, CURLUPART_PASSWORD)) {
        url.userInfo_ += ":" + Unshielded(*password);
      }
    }
    const std::optional<std::string> path = PartOf(u, CURLUPART_PATH);
    url.target_ = path && !path->empty() ? Unshielded(*path) : Text("/");
    if (const auto query = PartOf(u, CURLUPART_QUERY)) url.target_ += "?" + Unshielded(*query);

    url.address_ = url.scheme_ + "://";
    if (!url.userInfo_.empty()) url.address_ += url.userInfo_ + "@";
    url.address_ += url.HostKey() + url.target_;
    return url;
  }
};

Text Url::HostKey() const {
  return port_ == DefaultPort(scheme_) ? host_ : host_ + ":" + std::to_string(port_);
}

std::optional<Url> ParseAddress(std::string_view text) {
  Text s = Cleaned(text);
  if (s.empty()) return std::nullopt;
  const size_t scheme = SchemeLength(s);
  const bool hasScheme =
      scheme > 0 && (IsWebScheme(AsciiLower(s.substr(0, scheme))) || !PortFollows(s, scheme));
  if (!hasScheme) {
    s.insert(0, "http://");
  } else if (s.compare(scheme + 1, 2, "//") != 0 || s.compare(scheme + 3, 1, "/") == 0) {
    return std::nullopt;  // no host: "http:/x", "http:///x"
  }
  BackslashesAsSlashes(s);
  CurlUrlHandle u;
  if (!SetAddress(u, s)) return std::nullopt;
  return UrlParts::From(u.get());
}

Text NormalAddress(std::string_view text) {
  const std::optional<Url> url = ParseAddress(text);
  return url ? url->Address() : Text(text);
}

std::optional<Url> ResolveLink(const Url& base, std::string_view link) {
  Text s = Cleaned(DecodeReferences(link));
  BackslashesAsSlashes(s);
  if (const size_t scheme = SchemeLength(s); scheme > 0) {
    const Text name = AsciiLower(s.substr(0, scheme));
    if (!IsWebScheme(name)) return std::nullopt;
    // "http:x" on an http page is the relative link "x" to a browser.
    if (name == base.Scheme() && s.compare(scheme + 1, 2, "//") != 0) s.erase(0, scheme + 1);
  }
  if (base.Address().empty()) return std::nullopt;
  if (s.empty()) return base;
  CurlUrlHandle u;
  if (!SetAddress(u, base.Address())) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, Shielded(s).c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  return UrlParts::From(u.get());
}

Text FindBaseHref(std::string_view page) {
  // The head ends where "</head" or "<body" first stands.
  size_t end = page.size();
  for (const std::string_view mark : {"</head", "<body"}) {
    const int at = FindText(page, mark, 1, true);
    if (at > 0) end = std::min(end, static_cast<size_t>(at - 1));
  }
  const std::string_view head = page.substr(0, end);
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; };
  size_t i = head.find('<');
  while (i != std::string_view::npos) {
    if (head.substr(i, 4) == "<!--") {
      const size_t close = head.find("-->", i + 4);
      if (close == std::string_view::npos) break;
      i = head.find('<', close + 3);
      continue;
    }
    size_t p = i + 5;
    if (AsciiLower(head.substr(i, 5)) == "<base" && p < head.size() &&
        (isSpace(head[p]) || head[p] == '/' || head[p] == '>')) {
      // The attributes, up to the tag's ">".
      while (p < head.size() && head[p] != '>') {
        if (isSpace(head[p]) || head[p] == '/') {
          ++p;
          continue;
        }
        const size_t nameStart = p;
        while (p < head.size() && !isSpace(head[p]) && head[p] != '=' && head[p] != '>' &&
               head[p] != '/') {
          ++p;
        }
        const Text name = AsciiLower(head.substr(nameStart, p - nameStart));
        while (p < head.size() && isSpace(head[p])) ++p;
        std::string_view value;
        if (p < head.size() && head[p] == '=') {
          ++p;
          while (p < head.size() && isSpace(head[p])) ++p;
          if (p < head.size() && (head[p] == '"' || head[p] == '\'')) {
            const size_t close = head.find(head[p], p + 1);
            if (close == std::string_view::npos) return {};
            value = head.substr(p + 1, close - p - 1);
            p = close + 1;
          } else {
            const size_t valueStart = p;
            while (p < head.size() && !isSpace(head[p]) && head[p] != '>') ++p;
            value = head.substr(valueStart, p - valueStart);
          }
        }
        if (name == "href") return Text(value);
      }
    }
    i = head.find('<', i + 1);
  }
  return {};
}

Url LinkBase(const Url& page, std::string_view pageText) {
  const Text href = FindBaseHref(pageText);
  if (href.empty()) return page;
  const std::optional<Url> base = ResolveLink(page, href);
  return base ? *base : page;
}

}  // namespace qv
