#include "text/address.h"

#include <algorithm>
#include <vector>

#include "text/markers.h"

namespace qv {

Text HostOfAddress(std::string_view address, bool keepPort) {
  Text t = AsciiLower(address);
  if (t.empty() || t.back() != '/') t.push_back('/');  // an address without a path still ends
  Text host;
  if (t.compare(0, 8, "https://") == 0) {
    host = ExtractBetween(t, "https://", "/");
  } else {
    if (FindText(t, "http://") < 0) t.insert(0, "http://");
    host = ExtractBetween(t, "http://", "/");
  }
  // A query or fragment straight after the host ("http://host?book=1") ends it too. Neither
  // "?" nor "#" is ever the trail byte of a CP936 character.
  host.resize(std::min(host.find_first_of("?#"), host.size()));
  if (!keepPort) {
    const int colon = FindText(host, ":");
    if (colon > 0) host.resize(static_cast<size_t>(colon - 1));
  }
  return host;
}

namespace {

// "/" and the characters below 0x40 never occur as the trail byte of a CP936 character, so
// addresses are split at them byte by byte.

// Where the scheme's ":" is: letters, digits, "+", "-", "." after a first letter, before any
// "/", "?" or "#"; npos when there is none.
size_t SchemeColon(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (c == ':') return i > 0 ? i : std::string_view::npos;
    if (letter) continue;
    if (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) continue;
    return std::string_view::npos;
  }
  return std::string_view::npos;
}

// A path ("/..." or empty) with its "." and ".." segments resolved.
Text RemoveDotSegments(std::string_view path) {
  if (path.empty()) return {};
  std::vector<std::string_view> out;
  std::string_view rest = path.substr(1);
  for (;;) {
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    if (segment == "..") {
      if (!out.empty()) out.pop_back();
      if (last) out.emplace_back();
    } else if (segment == ".") {
      if (last) out.emplace_back();
    } else {
      out.push_back(segment);
    }
    if (last) break;
    rest = rest.substr(slash + 1);
  }
  Text joined;
  for (const std::string_view segment : out) {
    joined += '/';
    joined += segment;
  }
  return joined.empty() ? Text("/") : joined;
}

}  // namespace

Text JoinAddress(std::string_view pageAddress, std::string_view link) {
  const size_t first = link.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  link = link.substr(first, link.find_last_not_of(" \t\r\n") - first + 1);
  link = link.substr(0, link.find('#'));
  pageAddress = pageAddress.substr(0, pageAddress.find('#'));

  if (SchemeColon(link) != std::string_view::npos) return Text(link);

  // The page as scheme, origin (scheme and host), path and query.
  Text page(pageAddress);
  const size_t colon = SchemeColon(page);
  // "host:port/..." has no scheme: one is followed by "//".
  if (colon == std::string_view::npos || page.compare(colon, 3, "://") != 0) {
    page.insert(0, "http://");
  }
  const size_t hostStart = page.find("//") + 2;
  const Text scheme = page.substr(0, page.find(':'));
  const size_t pathStart = std::min(page.find_first_of("/?", hostStart), page.size());
  const Text origin = page.substr(0, pathStart);
  const size_t queryStart = std::min(page.find('?', pathStart), page.size());
  const Text path = page.substr(pathStart, queryStart - pathStart);

  if (link.empty()) return origin + path + page.substr(queryStart);
  if (link.substr(0, 2) == "//") return scheme + ":" + Text(link);
  // The link's own path and query, apart: dots are resolved in the path only.
  auto withPath = [&](std::string_view fullPath) {
    const size_t q = std::min(fullPath.find('?'), fullPath.size());
    return origin + RemoveDotSegments(fullPath.substr(0, q)) + Text(fullPath.substr(q));
  };
  if (link.front() == '/') return withPath(link);
  if (link.front() == '?') return origin + (path.empty() ? Text("/") : path) + Text(link);
  const size_t lastSlash = path.rfind('/');
  const Text folder = lastSlash == Text::npos ? Text("/") : path.substr(0, lastSlash + 1);
  return withPath(folder + Text(link));
}

}  // namespace qv
