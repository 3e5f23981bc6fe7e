// Browser checks and login pages told apart from the pages they stand in front of, and the one
// User-Agent of the page requests.
#include "web/browser_check.h"

#include <gtest/gtest.h>

#include "test_site.h"
#include "text/encoding.h"
#include "web/http_fetch.h"

namespace qv {
namespace {

// Turns a UTF-8 literal into GBK, so page text compares the way the site serves it.
Text G(const char* utf8) { return Utf8ToGbk(utf8); }

// IsBrowserCheck wants a check status and a sign together. In these cases the status is 403, 429
// or 503, and the sign is a known challenge mark, a waiting page whose script reloads, or one of
// the rule's phrases. The same page with 200 or 404 counts as an ordinary page.
TEST(BrowserCheck, StatusAndMarkTogether) {
  const std::string cloudflare =
      "<html><head><title>Just a moment...</title></head><body><script "
      "src=\"/cdn-cgi/challenge-platform/h/b/orchestrate/jsch/v1\"></script></body></html>";
  const Text wait = G("<p>请稍候，正在检查浏览器…</p><script>document.cookie='k=1';location.reload();</script>");
  struct Case {
    const char* name;
    int status;
    Text page;
    std::vector<Text> phrases;
    bool check;
  } cases[] = {
      {"cloudflare 503", 503, cloudflare, {}, true},
      {"cloudflare 403", 403, cloudflare, {}, true},
      {"429 with the mark", 429, "checking YOUR browser before accessing", {}, true},
      {"old cloudflare id", 503, "<div id=\"cf-browser-verification\">", {}, true},
      {"ddos-guard", 403, "DDoS protection by DDoS-Guard", {}, true},
      {"the same page with 200 is a page", 200, cloudflare, {}, false},
      {"404 with the mark", 404, cloudflare, {}, false},
      {"a plain refusal", 503, "Service Unavailable", {}, false},
      {"请稍候 reloading by script", 503, wait, {}, true},
      {"请稍候 without a script", 503, G("<p>请稍候</p>"), {}, false},
      {"a script that does not reload", 503, G("<p>请稍候</p><script>var a=1;</script>"), {}, false},
      {"the rule's phrase", 403, G("<p>安全验证中</p>"), {G("人机验证"), G("安全验证")}, true},
      {"a phrase needs a check status", 200, G("<p>安全验证中</p>"), {G("安全验证")}, false},
      {"no phrase, no mark", 403, G("<p>安全验证中</p>"), {}, false},
      {"empty page", 503, "", {G("x")}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsBrowserCheck(c.status, c.page, c.phrases), c.check) << c.name;
  }
  // What the browser judges the pages it reaches by: the mark alone.
  EXPECT_TRUE(CarriesCheckMark(cloudflare, {}));
  EXPECT_FALSE(CarriesCheckMark(G("<div id=\"content\">第一章</div>"), {}));
}

// A login wall shows as a 401, a final address whose path names a login or sign-in page, a page
// asking to log in before reading, or a 403 naming the login. A login word only in the query, or a
// login link on an ordinary 200 page, is not one.
TEST(LoginWall, Cases) {
  struct Case {
    const char* name;
    int status;
    const char* address;
    Text page;
    bool wall;
  } cases[] = {
      {"401", 401, "http://a.com/1.html", "", true},
      {"sent to the login page", 200, "http://a.com/user/Login.php?from=/1.html", "<form>", true},
      {"signin", 200, "http://a.com/signin", "", true},
      {"the word in the query only", 200, "http://a.com/1.html?ref=login", "", false},
      {"asks to log in first", 200, "http://a.com/1.html", G("<p>本章为会员章节，请先登录</p>"), true},
      {"read after login", 200, "http://a.com/1.html", G("<p>登录后阅读全文</p>"), true},
      {"403 naming the login", 403, "http://a.com/1.html", G("<a href=/u>登录</a>"), true},
      {"a login link at the top", 200, "http://a.com/1.html", G("<a href=/u>用户登录</a>"), false},
      {"404", 404, "http://a.com/1.html", G("<p>页面不存在</p>"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLoginWall(c.status, c.address, c.page), c.wall) << c.name;
}

// The page requests and the embedded browser send one User-Agent, which quorvane-cli can set.
TEST(BrowserUserAgent, OneSettableAgentForEveryPageRequest) {
  // The standard agent begins like a desktop browser's, with "Mozilla/5.0 ".
  const Text standard = BrowserUserAgent();
  EXPECT_TRUE(standard.starts_with("Mozilla/5.0 ")) << standard;
  qvtest::TestSite site;
  site.Serve("/p", "ok");
  // Sends one request with BrowserHeaders as its headers, then reads the User-Agent the test site
  // logged for the latest request.
  auto sentAgent = [&] {
    Text headers = BrowserHeaders();
    FetchArgs args;
    args.requestHeaders = &headers;
    HttpFetch(site.Address("/p"), args);
    return site.Log("/p").back().Header("User-Agent");
  };
  EXPECT_EQ(sentAgent(), standard);
  // The set value is trimmed and cut at its line break. Only "Reader/2.0 (X11)" is kept, and the
  // text after the break never reaches the request as a header of its own.
  SetBrowserUserAgent("  Reader/2.0 (X11)\r\nX-Evil: 1");
  EXPECT_EQ(BrowserUserAgent(), "Reader/2.0 (X11)");
  EXPECT_EQ(sentAgent(), "Reader/2.0 (X11)");
  EXPECT_EQ(site.Log("/p").back().Header("X-Evil"), "");
  // An empty value returns to the standard agent.
  SetBrowserUserAgent("");
  EXPECT_EQ(BrowserUserAgent(), standard);
}

}  // namespace
}  // namespace qv
