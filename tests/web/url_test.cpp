/*
 * Tests how addresses are handled. ParseAddress and NormalAddress reduce typed or linked text to
 * one normal http or https address. ResolveLink applies a link to a parsed page the way a browser
 * does, and FindBaseHref and LinkBase pick up a page's base element. Text is held in a double-byte
 * encoding, so the cases also check that a trail byte is never read as a slash, a backslash or a
 * capital. Any rejected form yields no address rather than a guess.
 */
#include "web/url.h"

#include <gtest/gtest.h>

#include "text/encoding.h"

namespace qv {
namespace {

// Turns the UTF-8 written in this source into the double-byte text that addresses are compared in.
Text G(std::string_view utf8) { return Utf8ToGbk(utf8); }

// The normal address of a resolved or parsed address, "" for none.
Text AddressOf(const std::optional<Url>& url) { return url ? url->Address() : Text(); }

// Every spelling of one page must reach the same address. Scheme and host are lowered, and default
// ports and fragments are dropped. The path and query stay byte for byte, except that dot segments
// are resolved and a backslash before the query becomes a slash.
TEST(ParseAddress, OneBookOneAddress) {
  struct Case {
    Text text;
    Text want;  // "" : no address the program fetches
  } cases[] = {
      {"http://www.example.com/book/1/", "http://www.example.com/book/1/"},
      // Without a scheme, capitals in the host, a default port, a fragment, spaces around.
      {"www.example.com/book/1/", "http://www.example.com/book/1/"},
      {"HTTP://WWW.Example.COM/Book/1/", "http://www.example.com/Book/1/"},
      {"http://www.example.com:80/book/1/", "http://www.example.com/book/1/"},
      {"http://www.example.com:0080/book/1/", "http://www.example.com/book/1/"},
      {"http://www.example.com/book/1/#list", "http://www.example.com/book/1/"},
      {"  http://www.example.com/book/1/ \r\n", "http://www.example.com/book/1/"},
      {"https://www.example.com:443/b", "https://www.example.com/b"},
      {"https://www.example.com:80/b", "https://www.example.com:80/b"},
      {"http://www.example.com:8080/b", "http://www.example.com:8080/b"},
      // No path, a query or fragment straight after the host.
      {"www.example.com", "http://www.example.com/"},
      {"http://www.example.com?book=1", "http://www.example.com/?book=1"},
      {"http://www.example.com#top", "http://www.example.com/"},
      // "host:port" is no scheme.
      {"localhost:8080/b/1.html", "http://localhost:8080/b/1.html"},
      {"127.0.0.1:8080", "http://127.0.0.1:8080/"},
      // Dot segments resolved, "\" read as "/" before the query; "%XX" and the query as written.
      {"http://a.com/x/../y/./z.html", "http://a.com/y/z.html"},
      {"http://a.com\\b\\c.html?q=\\", "http://a.com/b/c.html?q=\\"},
      {"http://a.com/%B5%DA.html?q=%41", "http://a.com/%B5%DA.html?q=%41"},
      {"http://a.com/a b.html?q=a b", "http://a.com/a b.html?q=a b"},
      {G("http://a.com/书/第一章.html?q=中"), G("http://a.com/书/第一章.html?q=中")},
      // Not an address the program fetches.
      {"ftp://a.com/x", ""},
      {"hhttp://a.com/x", ""},
      {"javascript:void(0)", ""},
      {"mailto:x@example.com", ""},
      {"", ""},
      {" \r\n", ""},
      {"http://", ""},
      {"http:/a.com/x", ""},
      {"http:///a.com/x", ""},
      {"http://a.com:99999/", ""},
      {"http://a.com:x/", ""},
      // A host whose double-byte character lacks its trail byte (it would not read back).
      {"tt\xd1", ""},
      {"http://tt\xd1/", ""},
      {"http://tt\xd1/x", ""},
      {G("http://书.com/"), G("http://书.com/")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddressOf(ParseAddress(c.text)), c.want) << c.text;
    // When the text is no address, NormalAddress hands back the input unchanged, so the caller
    // still has the text as typed.
    EXPECT_EQ(NormalAddress(c.text), c.want.empty() ? c.text : c.want) << c.text;
    if (!c.want.empty()) {
      // The normal form must parse back to itself, or one page could end up with two spellings.
      EXPECT_EQ(AddressOf(ParseAddress(c.want)), c.want) << "read back: " << c.want;
    }
  }
}

TEST(ParseAddress, PartsOfTheAddress) {
  const std::optional<Url> url = ParseAddress("HTTPS://Site.Test:8443/a/B.html?x=1#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->Scheme(), "https");
  EXPECT_TRUE(url->Secure());
  EXPECT_EQ(url->Host(), "site.test");
  EXPECT_EQ(url->Port(), 8443);
  // HostKey carries the port only when it differs from the scheme's default, as the plain address
  // below shows.
  EXPECT_EQ(url->HostKey(), "site.test:8443");
  // Target is what a request line asks for: the path and the query, without the fragment.
  EXPECT_EQ(url->Target(), "/a/B.html?x=1");
  EXPECT_EQ(url->Address(), "https://site.test:8443/a/B.html?x=1");

  // With no scheme given, http and port 80 are assumed, and the missing path becomes "/".
  const std::optional<Url> plain = ParseAddress("site.test");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->Secure());
  EXPECT_EQ(plain->Port(), 80);
  EXPECT_EQ(plain->HostKey(), "site.test");
  EXPECT_EQ(plain->Target(), "/");
  EXPECT_EQ(ParseAddress("https://site.test/")->Port(), 443);
  // The trail byte 0x41 ('A') of a double-byte character in the host is not lowered.
  EXPECT_EQ(ParseAddress("HTTP://\xB0" "A.Cn/x")->Host(), "\xB0" "A.cn");
}

// Relative links take scheme, host and port from the page. A link starting with "//" keeps only
// the page's scheme, and a full address is normalised as ParseAddress would. Surplus ".." segments
// stop at the root, and a slash inside the page's query is not taken as a directory.
TEST(ResolveLink, WhereABrowserGoes) {
  // A port other than 80, so the cases show that relative links keep it.
  const Text page = "http://site.test:8080/book/7/123.html";
  // Only amp, lt, gt, quot, apos and numeric references are decoded; "&nbsp;" and an "&amp" that
  // lacks its semicolon stay as written.
  struct Case {
    Text page;
    Text link;
    Text want;  // "" : no address
  } cases[] = {
      {page, "123_2.html", "http://site.test:8080/book/7/123_2.html"},
      {page, "./123_2.html", "http://site.test:8080/book/7/123_2.html"},
      {page, "../8/1.html", "http://site.test:8080/book/8/1.html"},
      {page, "../../../../x.html", "http://site.test:8080/x.html"},
      {page, "..", "http://site.test:8080/book/"},
      {page, "sub/", "http://site.test:8080/book/7/sub/"},
      {page, "/p/1.html", "http://site.test:8080/p/1.html"},
      {page, "/a/../b.php?u=../c", "http://site.test:8080/b.php?u=../c"},
      {page, "//cdn.test/p/1.html", "http://cdn.test/p/1.html"},
      {"https://site.test/a/b.html", "//cdn.test/1.html", "https://cdn.test/1.html"},
      {page, "?id=2", "http://site.test:8080/book/7/123.html?id=2"},
      {"http://site.test/read.php?id=1&p=1#x", "?id=1&p=2", "http://site.test/read.php?id=1&p=2"},
      {"http://site.test/read.php?id=1/2", "2.html", "http://site.test/2.html"},
      // Full links, normalised like any address.
      {page, "http://other.test/x/1.html", "http://other.test/x/1.html"},
      {page, "HTTPS://Other.Test:443/x/1.html", "https://other.test/x/1.html"},
      {page, "http://site.test:80/x", "http://site.test/x"},
      {page, "http:2.html", "http://site.test:8080/book/7/2.html"},  // a browser's reading
      // Spaces and line breaks around the link, tabs and line breaks inside; fragments.
      {page, "  123_2.html\r\n", "http://site.test:8080/book/7/123_2.html"},
      {page, "\t123_\r\n2.html", "http://site.test:8080/book/7/123_2.html"},
      {page, "123_2.html#top", "http://site.test:8080/book/7/123_2.html"},
      {page, "#top", page},
      {page, "", page},
      {page, " \r\n", page},
      // Character references of the markup.
      {page, "p.php?id=1&amp;p=2", "http://site.test:8080/book/7/p.php?id=1&p=2"},
      {page, "p.php?id=1&#38;p=2&#x26;q=3", "http://site.test:8080/book/7/p.php?id=1&p=2&q=3"},
      {page, "p.php?a=&lt;&gt;&quot;&apos;", "http://site.test:8080/book/7/p.php?a=<>\"'"},
      {page, "p.php?a=b&c=&nbsp;&#20013;&amp", G("http://site.test:8080/book/7/p.php?a=b&c=&nbsp;中&amp")},
      // "\" before the query is "/".
      {page, "..\\8\\1.html?q=a\\b", "http://site.test:8080/book/8/1.html?q=a\\b"},
      // Bytes as written: spaces, "%XX", characters a request line cannot carry.
      {page, "a b.html?q=a b", "http://site.test:8080/book/7/a b.html?q=a b"},
      {page, "%41%20.html", "http://site.test:8080/book/7/%41%20.html"},
      {page, "x|y{}^`.html", "http://site.test:8080/book/7/x|y{}^`.html"},
      {page, "x\x01y.html", "http://site.test:8080/book/7/x\x01y.html"},
      // Not an address the program fetches.
      {page, "javascript:void(0)", ""},
      {page, "JavaScript:next()", ""},
      {page, "mailto:a@b.test", ""},
      {page, "ftp://elsewhere.invalid/http://site.test/1.html", ""},
      {page, "hhttp://site.test/1.html", ""},
      {page, "data:text/html,x", ""},
      {page, "//", ""},
      {page, "http://", ""},
      // Pages without a path, or without a scheme.
      {"http://site.test", "1.html", "http://site.test/1.html"},
      {"http://site.test?x=1", "1.html", "http://site.test/1.html"},
      {"site.test/book/1.html", "2.html", "http://site.test/book/2.html"},
      {"localhost:8080/book/1.html", "2.html", "http://localhost:8080/book/2.html"},
      {"localhost:8080/a//1.html", "2.html", "http://localhost:8080/a//2.html"},
  };
  for (const Case& c : cases) {
    const std::optional<Url> base = ParseAddress(c.page);
    // Every page in the table must itself parse, or its case would test nothing.
    ASSERT_TRUE(base) << c.page;
    EXPECT_EQ(AddressOf(ResolveLink(*base, c.link)), c.want) << c.page << " + " << c.link;
  }
}

TEST(ResolveLink, DoubleByteCharactersStayWhole) {
  // The path holds double-byte characters, which ".." must remove as whole segments, and which a
  // link's own characters must join unbroken.
  const Url page = *ParseAddress(G("http://site.test/书/七/1.html"));
  EXPECT_EQ(AddressOf(ResolveLink(page, G("第二页.html"))), G("http://site.test/书/七/第二页.html"));
  EXPECT_EQ(AddressOf(ResolveLink(page, "../2.html")), G("http://site.test/书/2.html"));
  EXPECT_EQ(AddressOf(ResolveLink(page, G("?q=第二"))), G("http://site.test/书/七/1.html?q=第二"));
  // A trail byte 0x5C ("\") is part of its character, not a slash.
  EXPECT_EQ(AddressOf(ResolveLink(page, "\x81\x5C.html")), G("http://site.test/书/七/") + "\x81\x5C.html");
}

// Only a base element inside the head counts. Comments are skipped and basefont does not match. An
// unclosed value yields nothing, and the href comes back as written, unresolved.
TEST(FindBaseHref, TheFirstBaseInTheHead) {
  struct Case {
    const char* page;
    const char* want;
  } cases[] = {
      {"<html><head><base href=\"http://a.test/x/\"></head>", "http://a.test/x/"},
      {"<HEAD><BASE HREF='../y/'><title>t</title>", "../y/"},
      {"<head><base target=_blank href=/z/ ></head>", "/z/"},
      {"<head><base href = \"/q/\" /></head>", "/q/"},
      {"<head><base target=\"_top\"><base href=\"/second/\"></head>", "/second/"},
      {"<head><base data-href=\"/no/\" href=\"/yes/\"></head>", "/yes/"},
      {"<head><!-- <base href=\"/old/\"> --><base href=\"/new/\"></head>", "/new/"},
      {"<head><basefont href=\"/no/\"></head>", ""},
      {"<head></head><body><base href=\"/late/\"></body>", ""},
      {"<body><base href=\"/late/\">", ""},
      {"<head><base href=\"/cut", ""},
      {"<html><title>none</title></html>", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FindBaseHref(c.page), c.want) << c.page;
}

// LinkBase resolves the base href against the page, and falls back to the page itself when the
// href is no address the program fetches, as the javascript case shows.
TEST(LinkBase, TheBaseHrefResolvedAgainstThePage) {
  const Url page = *ParseAddress("http://site.test/book/12/index.html");
  struct Case {
    const char* markup;
    const char* link;
    const char* want;
  } cases[] = {
      {"<head><base href=\"http://other.test/x/\"></head>", "1.html", "http://other.test/x/1.html"},
      {"<head><base href=\"../other/\"></head>", "1.html", "http://site.test/book/other/1.html"},
      {"<head><base href=\"/r/\"></head>", "./1.html", "http://site.test/r/1.html"},
      {"<head><base href=\"javascript:x\"></head>", "1.html", "http://site.test/book/12/1.html"},
      {"<head></head>", "1.html", "http://site.test/book/12/1.html"},
  };
  for (const Case& c : cases) {
    // The Url from LinkBase is the page that every link in the markup resolves against.
    EXPECT_EQ(AddressOf(ResolveLink(LinkBase(page, c.markup), c.link)), c.want) << c.markup;
  }
}

}  // namespace
}  // namespace qv
