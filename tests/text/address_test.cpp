#include "text/address.h"

#include <gtest/gtest.h>

#include "text/encoding.h"

namespace qv {
namespace {

TEST(HostOfAddress, Cases) {
  struct Case {
    Text address;
    bool keepPort;
    Text want;
  } cases[] = {
      {"HTTPS://A.B.C:8080/Path/X.html", false, "a.b.c"},
      {"HTTPS://A.B.C:8080/Path/X.html", true, "a.b.c:8080"},
      {"http://www.Example.com/book/1/", false, "www.example.com"},
      {"www.example.com", false, "www.example.com"},
      {"www.example.com:81", false, "www.example.com"},
      {"www.example.com:81", true, "www.example.com:81"},
      {"Example.com/book/1.html", false, "example.com"},
      // Not starting with "https://": the host follows the first "http://", wherever it is.
      {"ftp://x.org/?u=http://inner.org/a", false, "inner.org"},
      {"https://outer.org/?u=http://inner.org/a", false, "outer.org"},
      // Starting with "http://": the text up to the next "/", "?" or "#".
      {"http://www.example.com?book=1", false, "www.example.com"},
      {"http://www.example.com#top", false, "www.example.com"},
      {"www.example.com?book=1", false, "www.example.com"},
      {"https://www.example.com:8443?book=1", true, "www.example.com:8443"},
      {"http://a.com?x=1:2", true, "a.com"},
      {"http://a.com:81?u=http://b.com/", true, "a.com:81"},
      {"https://", false, ""},
      {"", false, ""},
      {"", true, ""},
      {"http://a.com:8080:9090/", true, "a.com:8080:9090"},
      {"http://a.com:8080:9090/", false, "a.com"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostOfAddress(c.address, c.keepPort), c.want)
        << c.address << (c.keepPort ? " (keep port)" : "");
  }
}

TEST(HostOfAddress, DoubleByteCharactersAreKeptAndNotLowered) {
  // Only ASCII letters are lowered; the trail byte 0x41 ('A') of a double-byte character is not.
  const Text address = "HTTP://\xB0" "A.Cn/x";
  EXPECT_EQ(HostOfAddress(address), "\xB0" "A.cn");
  const Text chinese = Utf8ToGbk("http://中文.COM/");
  EXPECT_EQ(HostOfAddress(chinese), Utf8ToGbk("中文.com"));
}

TEST(JoinAddress, LinksJoinToThePageTheyWereFoundOn) {
  const Text page = "http://site.test:8080/book/7/123.html";
  struct Case {
    Text page;
    Text link;
    Text want;
  } cases[] = {
      {page, "123_2.html", "http://site.test:8080/book/7/123_2.html"},
      {page, "  123_2.html\r\n", "http://site.test:8080/book/7/123_2.html"},
      {page, "/book/7/123_2.html", "http://site.test:8080/book/7/123_2.html"},
      {page, "/123_2.html", "http://site.test:8080/123_2.html"},
      {page, "http://other.test/x/1.html", "http://other.test/x/1.html"},
      {page, "HTTPS://Other.test/x/1.html", "HTTPS://Other.test/x/1.html"},
      {page, "//cdn.test/x/1.html", "http://cdn.test/x/1.html"},
      {"https://site.test/a/b.html", "//cdn.test/1.html", "https://cdn.test/1.html"},
      {page, "javascript:void(0)", "javascript:void(0)"},
      {page, "../8/1.html", "http://site.test:8080/book/8/1.html"},
      {page, "./123_2.html", "http://site.test:8080/book/7/123_2.html"},
      {page, "../../../../x.html", "http://site.test:8080/x.html"},
      {page, "sub/", "http://site.test:8080/book/7/sub/"},
      {page, "..", "http://site.test:8080/book/"},
      {page, "?page=2", "http://site.test:8080/book/7/123.html?page=2"},
      {page, "123_2.html#top", "http://site.test:8080/book/7/123_2.html"},
      {page, "#top", page},
      {page, "", ""},
      {page, " \r\n", ""},
      // The page's own query and fragment play no part in a relative link.
      {"http://site.test/read.php?id=1&p=1#x", "read.php?id=1&p=2",
       "http://site.test/read.php?id=1&p=2"},
      {"http://site.test/read.php?id=1/2", "2.html", "http://site.test/2.html"},
      // Dots in a query are left alone.
      {page, "/a/../b.php?u=../c", "http://site.test:8080/b.php?u=../c"},
      // A page address without a path, or without a scheme.
      {"http://site.test", "1.html", "http://site.test/1.html"},
      {"http://site.test?x=1", "1.html", "http://site.test/1.html"},
      {"site.test/book/1.html", "2.html", "http://site.test/book/2.html"},
      {"localhost:8080/book/1.html", "2.html", "http://localhost:8080/book/2.html"},
      {"localhost:8080/a//1.html", "2.html", "http://localhost:8080/a//2.html"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JoinAddress(c.page, c.link), c.want) << c.page << " + " << c.link;
  }
}

TEST(JoinAddress, DoubleByteCharactersInPathsStayWhole) {
  const Text page = Utf8ToGbk("http://site.test/书/七/1.html");
  EXPECT_EQ(JoinAddress(page, Utf8ToGbk("第二页.html")), Utf8ToGbk("http://site.test/书/七/第二页.html"));
  EXPECT_EQ(JoinAddress(page, "../2.html"), Utf8ToGbk("http://site.test/书/2.html"));
}

}  // namespace
}  // namespace qv
