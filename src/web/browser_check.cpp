/*
 * Judges a response with fixed marker lists and the rule's own phrases: CarriesCheckMark and
 * IsBrowserCheck detect browser checks, and IsLoginWall detects login pages. The Chinese markers
 * are converted to CP936 once, on first use, in T().
 */
#include "web/browser_check.h"

#include <algorithm>
#include <array>

#include "text/encoding.h"
#include "web/url.h"

namespace qv {
namespace {

constexpr std::array<std::string_view, 5> kCheckMarks = {
    "Just a moment", "cf-browser-verification", "challenge-platform", "Checking your browser",
    "DDoS protection",
};

// What a script does to load the page again once it has set its cookie.
constexpr std::array<std::string_view, 6> kReloads = {
    "location.reload", "location.href", "location.replace",
    "location.assign", "window.location", "document.location",
};

constexpr std::array<std::string_view, 3> kLoginPaths = {"login", "signin", "logon"};

bool HasAny(std::string_view page, auto const& pieces, bool ignoreCase) {
  // Empty pieces are skipped, since an empty phrase would match every page.
  return std::any_of(pieces.begin(), pieces.end(),
                     [&](std::string_view p) { return !p.empty() && FindText(page, p, 1, ignoreCase) >= 0; });
}

struct CheckTexts {
  Text wait = Utf8ToGbk("请稍候");
  std::array<Text, 4> login = {Utf8ToGbk("请先登录"), Utf8ToGbk("登录后阅读"),
                               Utf8ToGbk("登录后继续阅读"), Utf8ToGbk("登录后查看")};
  Text loginWord = Utf8ToGbk("登录");
};

const CheckTexts& T() {
  static const CheckTexts texts;
  return texts;
}

}  // namespace

bool CarriesCheckMark(std::string_view page, const std::vector<Text>& phrases) {
  if (page.empty()) return false;
  // The fixed marks ignore letter case, while the rule's phrases below match only as written.
  if (HasAny(page, kCheckMarks, true)) return true;
  // 请稍候 alone is common text, so it counts only together with a script tag and a reload call.
  if (FindText(page, T().wait) >= 0 && FindText(page, "<script", 1, true) >= 0 &&
      HasAny(page, kReloads, true)) {
    return true;
  }
  return HasAny(page, phrases, false);
}

bool IsBrowserCheck(int status, std::string_view page, const std::vector<Text>& phrases) {
  return (status == 403 || status == 429 || status == 503) && CarriesCheckMark(page, phrases);
}

bool IsLoginWall(int status, std::string_view finalAddress, std::string_view page) {
  if (status == 401) return true;
  if (const std::optional<Url> url = ParseAddress(finalAddress)) {
    const Text& target = url->Target();
    // Only the path before '?' is checked, lowercased, so a login address carried in the query
    // does not count.
    const Text path = AsciiLower(std::string_view(target).substr(0, target.find('?')));
    if (HasAny(path, kLoginPaths, false)) return true;
  }
  if (HasAny(page, T().login, false)) return true;
  // A 403 counts as a login wall when its page mentions 登录 at all.
  return status == 403 && FindText(page, T().loginWord) >= 0;
}

}  // namespace qv
