// Cookie files as browsers export them, read safely whatever they hold, and the shared store
// that sends each cookie only to its own site.
#include "web/cookie_store.h"

#include <gtest/gtest.h>

#include "test_site.h"
#include "web/http_fetch.h"

namespace qv {
namespace {

// Builds one tab-separated line of a Netscape cookie file: domain, subdomain flag, path "/",
// secure flag FALSE, expiry, name and value. The expiry defaults to "0".
std::string Line(const std::string& domain, const std::string& sub, const std::string& name,
                 const std::string& value, const std::string& expires = "0") {
  return domain + "\t" + sub + "\t/\tFALSE\t" + expires + "\t" + name + "\t" + value;
}

// Each line is parsed alone after a header and a blank line. A good line gives one cookie and
// nothing skipped; a bad line gives no cookie and one skipped. Bad lines include public suffixes,
// wrong field counts, flags other than TRUE or FALSE, expiries that are not a fitting non-negative
// number, names or values that would break a Cookie header, and cookies beyond 4096 bytes.
TEST(CookieFile, HostileLinesAreSkippedTheRestRead) {
  struct Case {
    const char* name;
    std::string line;
    bool read;
  } cases[] = {
      {"a host's cookie", Line("www.a.com", "FALSE", "sid", "abc"), true},
      {"a domain's cookie", Line(".a.com", "TRUE", "sid", "abc"), true},
      {"an IP address", Line("127.0.0.1", "FALSE", "sid", "abc"), true},
      {"http-only", "#HttpOnly_" + Line("a.com", "FALSE", "sid", "abc"), true},
      {"an empty value without its tab", "a.com\tFALSE\t/\tFALSE\t0\tsid", true},
      {"windows line end", Line("a.com", "FALSE", "sid", "abc") + "\r", true},
      {"a public suffix", Line(".com", "TRUE", "sid", "abc"), false},
      {"a two-label public suffix", Line(".com.cn", "TRUE", "sid", "abc"), false},
      {"a hosting suffix", Line(".github.io", "TRUE", "sid", "abc"), false},
      {"too few fields", "a.com\tFALSE\t/\tFALSE\t0", false},
      {"too many fields", Line("a.com", "FALSE", "sid", "abc") + "\textra", false},
      {"a flag that is no flag", Line("a.com", "YES", "sid", "abc"), false},
      {"an expiry that is no number", Line("a.com", "FALSE", "sid", "abc", "soon"), false},
      {"a negative expiry", Line("a.com", "FALSE", "sid", "abc", "-5"), false},
      {"an expiry beyond any clock", Line("a.com", "FALSE", "sid", "abc", "99999999999999999999"), false},
      {"a value with a ;", Line("a.com", "FALSE", "sid", "a;admin=1"), false},
      {"a name with =", Line("a.com", "FALSE", "s=id", "abc"), false},
      {"a value with a control byte", Line("a.com", "FALSE", "sid", "a\x01" "b"), false},
      {"a domain with a space", Line("a b.com", "FALSE", "sid", "abc"), false},
      {"a domain with a colon", Line("a.com:80", "FALSE", "sid", "abc"), false},
      {"an empty domain", Line("", "FALSE", "sid", "abc"), false},
      {"a path without /", "a.com\tFALSE\tbook\tFALSE\t0\tsid\tabc", false},
      {"a huge line", Line("a.com", "FALSE", "sid", std::string(20000, 'v')), false},
      {"a cookie beyond 4096 bytes", Line("a.com", "FALSE", "sid", std::string(4200, 'v')), false},
  };
  for (const Case& c : cases) {
    const CookieFileRead read = ParseCookieFile("# Netscape HTTP Cookie File\n\n" + c.line + "\n");
    EXPECT_EQ(read.cookies.size(), c.read ? 1u : 0u) << c.name;
    EXPECT_EQ(read.skipped, c.read ? 0 : 1) << c.name;
  }
  // Read the way it was written.
  const CookieFileRead one = ParseCookieFile("#HttpOnly_.A.com\tTRUE\t/b\tTRUE\t1700000000\tsid\tv1\n");
  ASSERT_EQ(one.cookies.size(), 1u);
  const Cookie want{"sid", "v1", "a.com", "/b", 1700000000, true, true, true};
  EXPECT_EQ(one.cookies[0], want);
  EXPECT_EQ(ParseCookieFile(FormatCookieFile(one.cookies)).cookies, one.cookies);
}

TEST(CookieFile, AFileOfNothingButNoiseEndsAndHoldsAtMostItsLimit) {
  // A megabyte of tabs, a megabyte of '#' and stray bytes give no cookies, yet the parse still
  // returns.
  std::string noise(1 << 20, '\t');
  noise += "\n" + std::string(1 << 20, '#') + "\n\x00\xff\n";
  EXPECT_TRUE(ParseCookieFile(noise).cookies.empty());
  std::string many;
  // kMaxFileCookies + 5 good lines with distinct names give exactly kMaxFileCookies cookies, so
  // the lines beyond the limit are left out.
  for (size_t i = 0; i < kMaxFileCookies + 5; ++i) many += Line("a.com", "FALSE", "c" + std::to_string(i), "v") + "\n";
  EXPECT_EQ(ParseCookieFile(many).cookies.size(), kMaxFileCookies);
}

// A host cookie fits only its exact host. A domain cookie fits the domain and any subdomain, split
// on a dot, so "evila.com" does not fit "a.com". An IP address fits only itself.
TEST(CookieFitsHost, TheHostOrInsideTheDomain) {
  const Cookie host{"a", "1", "www.a.com"};
  Cookie domain{"a", "1", "a.com"};
  domain.includeSubdomains = true;
  EXPECT_TRUE(CookieFitsHost(host, "www.a.com"));
  EXPECT_FALSE(CookieFitsHost(host, "a.com"));
  EXPECT_FALSE(CookieFitsHost(host, "m.www.a.com"));
  EXPECT_TRUE(CookieFitsHost(domain, "a.com"));
  EXPECT_TRUE(CookieFitsHost(domain, "m.a.com"));
  EXPECT_FALSE(CookieFitsHost(domain, "evila.com"));
  EXPECT_FALSE(CookieFitsHost(Cookie{"a", "1", "127.0.0.1"}, "127.0.0.2"));
}

// The store sends a cookie to its own host only, a redirect to another host included; the
// cookies of a file for other sites go nowhere else.
TEST(CookieStore, CookiesGoOnlyToTheirOwnHost) {
  // The store is shared, so it is emptied before and after the test to keep other tests' cookies
  // out.
  ClearCookieStoreForTesting();
  qvtest::TestSite one;
  qvtest::TestSite two(qvtest::TestSite::Options{.host = "127.0.0.2"});
  one.Serve("/p", "one");
  two.Serve("/p", "two");
  one.Serve("/hop", qvtest::SiteAnswer{.status = 302, .headers = {{"Location", two.Address("/p")}}});
  const CookieFileRead file = ParseCookieFile(Line("127.0.0.1", "FALSE", "sid", "s1") + "\n" +
                                              Line(".example.com", "TRUE", "other", "o1") + "\n");
  // Both file cookies are taken in, returning 2, though only one belongs to a test host.
  EXPECT_EQ(AddToCookieStore(file.cookies), 2);
  auto cookieSent = [](qvtest::TestSite& site) { return site.Log("/p").back().Header("Cookie"); };
  HttpFetch(one.Address("/p"));
  EXPECT_EQ(cookieSent(one), "sid=s1");
  HttpFetch(two.Address("/p"));
  EXPECT_EQ(cookieSent(two), "");
  // The 302 from the first site sends the second request to two. That request also carries no
  // cookie, so a redirect does not take the first host's cookie along.
  HttpFetch(one.Address("/hop"));
  EXPECT_EQ(two.Requests("/p"), 2);
  EXPECT_EQ(cookieSent(two), "");
  // What the store holds comes back as it went in.
  std::vector<Cookie> held = CookieStoreContents();
  // Sorted by name, "other" comes before "sid", which is the file's order reversed.
  std::sort(held.begin(), held.end(), [](const Cookie& a, const Cookie& b) { return a.name < b.name; });
  EXPECT_EQ(held, (std::vector<Cookie>{file.cookies[1], file.cookies[0]}));
  // A cookie that is not sound never gets in.
  EXPECT_EQ(AddToCookieStore({Cookie{"x", "1", "com"}}), 0);
  ClearCookieStoreForTesting();
  EXPECT_TRUE(CookieStoreContents().empty());
}

}  // namespace
}  // namespace qv
