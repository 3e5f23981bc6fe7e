// Chapter links resolved as a browser resolves them, against the chapter list's old joining
// (the base address derived from the first link, followed by the link): where a browser agrees
// with the old joining the address is byte for byte the same, so book states written before
// keep matching their chapters; where it did not, the browser's address is taken.
#include <gtest/gtest.h>

#include "test_site.h"
#include "text/encoding.h"
#include "toc/base_address.h"
#include "web/http_fetch.h"
#include "web/url.h"

namespace qv {
namespace {

Text G(std::string_view utf8) { return Utf8ToGbk(utf8); }

Text OldJoin(std::string_view page, std::string_view link) {
  return DeriveBaseAddress(page, link) + Text(link);
}

// The link on the page with that markup, as a browser resolves it; "" for none.
Text NewJoin(std::string_view page, std::string_view markup, std::string_view link) {
  const std::optional<Url> url = ParseAddress(page);
  if (!url) return {};
  const std::optional<Url> to = ResolveLink(LinkBase(*url, markup), link);
  return to ? to->Address() : Text();
}

constexpr std::string_view kList = "http://host/book/12/index.html";

TEST(ChapterLinks, WhereTheBrowserAgreesTheAddressIsUnchanged) {
  struct Case {
    Text page, link;
  } cases[] = {
      {Text(kList), "345.html"},
      {Text(kList), "/book/12/345.html"},
      {Text(kList), "http://host/book/12/345.html"},
      {Text(kList), "https://host/book/12/345.html"},
      {Text(kList), "read.php?id=345&p=2"},
      {"http://host/book/12/", "345.html"},
      {"http://host/book/12/", "/book/12/345.html"},
      {"http://127.0.0.1:8080/xs/mulu.html", "1047591.html"},
      {"https://host/b/", "/b/1.html"},
      {"http://host/index.php?id=1", "345.html"},
      {G("http://host/书/12/目录.html"), G("第一章.html")},
      {G("http://host/书/12/目录.html"), G("/书/12/第一章.html")},
  };
  for (const Case& c : cases) {
    const Text old = OldJoin(c.page, c.link);
    EXPECT_EQ(NewJoin(c.page, "", c.link), old) << c.page << " + " << c.link;
  }
}

TEST(ChapterLinks, WhereTheOldJoiningWasWrongTheBrowserWins) {
  struct Case {
    Text page, markup, link;
    Text old, browser;
  } cases[] = {
      {Text(kList), "", "./345.html", "http://host/book/./345.html",
       "http://host/book/12/345.html"},
      {Text(kList), "", "../345.html", "http://host/book/../345.html", "http://host/book/345.html"},
      {Text(kList), "", "?id=345", "http://host/book/12/?id=345",
       "http://host/book/12/index.html?id=345"},
      {Text(kList), "", "//cdn.host/book/345.html", "http:///cdn.host/book/345.html",
       "http://cdn.host/book/345.html"},
      // Path levels of the link were taken for levels of the page to strip.
      {Text(kList), "", "12/345.html", "http://host/book/12/345.html",
       "http://host/book/12/12/345.html"},
      {Text(kList), "", "/read.php?id=345", "http://host/book/12/read.php?id=345",
       "http://host/read.php?id=345"},
      {Text(kList), "", "http://other.host/x/1.html", "http:/http://other.host/x/1.html",
       "http://other.host/x/1.html"},
      // "/" in the page's query was taken for a path level.
      {"http://host/a.php?b=/c/d", "", "345.html", "http://host/a.php?b=/c/345.html",
       "http://host/345.html"},
      // The markup's "&amp;" and spaces around the link.
      {Text(kList), "", "read.php?id=3&amp;p=2", "http://host/book/12/read.php?id=3&amp;p=2",
       "http://host/book/12/read.php?id=3&p=2"},
      {Text(kList), "", " 345.html\r\n", "http://host/book/12/ 345.html\r\n",
       "http://host/book/12/345.html"},
      // The page's <base href>, absolute and relative.
      {Text(kList), "<head><base href=\"http://host/other/\"></head>", "345.html",
       "http://host/book/12/345.html", "http://host/other/345.html"},
      {Text(kList), "<head><base href=\"../other/\"></head>", "345.html",
       "http://host/book/12/345.html", "http://host/book/other/345.html"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OldJoin(c.page, c.link), c.old) << c.page << " + " << c.link;
    EXPECT_EQ(NewJoin(c.page, c.markup, c.link), c.browser) << c.page << " + " << c.link;
  }
}

// A list page reached through a redirect: its links lead on from where it came from.
TEST(ChapterLinks, ARedirectedListPageResolvesFromItsFinalAddress) {
  qvtest::TestSite site;
  site.Serve("/moved/", qvtest::SiteAnswer{.status = 301,
                                           .headers = {{"Location", "/xs/mulu.html"}}});
  site.Serve("/xs/mulu.html", "<a href=\"./1047591.html\">1</a>");
  const Text typed = site.Address("/moved/");
  FetchOutcome outcome;
  FetchArgs args;
  args.outcome = &outcome;
  const std::string page = HttpFetch(typed, args);
  ASSERT_TRUE(outcome.Succeeded());
  EXPECT_EQ(outcome.finalAddress, site.Address("/xs/mulu.html"));
  EXPECT_EQ(OldJoin(typed, "./1047591.html"), site.Address("/./1047591.html"));
  EXPECT_EQ(NewJoin(outcome.finalAddress, page, "./1047591.html"), site.Address("/xs/1047591.html"));

  // Without a redirect the final address is the one asked for, its bytes as written.
  const Text raw = site.Address(G("/书/目录.html"));
  site.Serve(G("/书/目录.html"), "x");
  HttpFetch(raw, args);
  EXPECT_EQ(outcome.finalAddress, raw);
}

}  // namespace
}  // namespace qv
