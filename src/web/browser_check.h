// Pages that stand between the reader and a site: a browser check (a script that has to run,
// or a puzzle to solve, before the site hands out a cookie and its pages) and a members-only
// page that asks the reader to log in. Pure functions of a response's status and text.
#pragma once

#include <string_view>
#include <vector>

#include "text/gbk_text.h"

namespace qv {

// Whether the page (CP936) carries a browser check's mark: a known check service's words
// ("Just a moment", "cf-browser-verification", "challenge-platform", "Checking your browser",
// "DDoS protection", in any letter case), "请稍候" beside a script that reloads the page, or
// one of `phrases` (a rule's 验证文字). The embedded browser judges the pages it reaches by it.
bool CarriesCheckMark(std::string_view page, const std::vector<Text>& phrases);

// Whether a response is a browser check: status 403, 429 or 503 and a page that carries a
// check mark.
bool IsBrowserCheck(int status, std::string_view page, const std::vector<Text>& phrases);

// Whether a response that is no chapter page asks the reader to log in: status 401, a final
// address on a login page ("login", "signin", "logon" in its path), a page that asks for it
// ("请先登录", "登录后阅读", "登录后继续阅读", "登录后查看"), or status 403 with "登录" in the
// page. (A mere "登录" link, which most sites' pages carry at the top, is no login wall.)
bool IsLoginWall(int status, std::string_view finalAddress, std::string_view page);

}  // namespace qv
