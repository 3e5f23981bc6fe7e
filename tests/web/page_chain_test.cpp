/*
 * Tests two steps of following a chapter across pages. FindNextPage matches a pattern against a
 * page's source, takes group one of the first match and resolves it against the page address.
 * PageChain records the pages reached and decides whether each offered address is followed. Both
 * accept the page as text or as a parsed Url.
 */
#include "web/page_chain.h"

#include <gtest/gtest.h>

#include "text/encoding.h"

namespace qv {
namespace {

// The cases expect matching to ignore letter case, character references to be decoded and a base
// element in the head to replace the page as the link base; an empty or javascript link counts as
// no next page.
TEST(FindNextPage, GroupOneOfTheFirstMatchJoinedToThePage) {
  const Text page = "http://site.test/book/7/123.html";
  // Converted like each source at the call below, so that pattern and page are in the same
  // double-byte encoding.
  const Text pattern = Utf8ToGbk("<a href=\"([^\"]*)\">下一页</a>");
  struct Case {
    const char* name;
    std::string source;  // UTF-8
    // The expected result; next is the link text expected afterwards, which is empty whenever
    // nothing is found.
    NextPageFind want;
    Text next;
  } cases[] = {
      {"relative", "<a href=\"123_2.html\">下一页</a>", NextPageFind::kFound,
       "http://site.test/book/7/123_2.html"},
      {"the first of two", "<a href=\"123_2.html\">下一页</a><a href=\"9.html\">下一页</a>",
       NextPageFind::kFound, "http://site.test/book/7/123_2.html"},
      {"ampersands", "<a href=\"p.php?id=1&amp;p=2\">下一页</a>", NextPageFind::kFound,
       "http://site.test/book/7/p.php?id=1&p=2"},
      {"in capitals", "<A HREF=\"/x/2.html\">下一页</A>", NextPageFind::kFound,
       "http://site.test/x/2.html"},
      {"dot segments", "<a href=\"./123_2.html\">下一页</a>", NextPageFind::kFound,
       "http://site.test/book/7/123_2.html"},
      {"the page's base", "<head><base href=\"/other/\"></head><a href=\"2.html\">下一页</a>",
       NextPageFind::kFound, "http://site.test/other/2.html"},
      {"none", "<a href=\"124.html\">下一章</a>", NextPageFind::kNone, ""},
      {"empty link", "<a href=\"\">下一页</a>", NextPageFind::kNone, ""},
      {"script link", "<a href=\"javascript:next()\">下一页</a>", NextPageFind::kNone, ""},
  };
  for (const Case& c : cases) {
    // Preset so that the check below proves the out value is overwritten, and emptied on kNone,
    // rather than kept.
    Text next = "old";
    EXPECT_EQ(FindNextPage(pattern, page, Utf8ToGbk(c.source), next), c.want) << c.name;
    EXPECT_EQ(next, c.next) << c.name;
  }
  Text next;
  // The group is never closed, so the pattern itself fails and the result is kInvalid, not kNone.
  EXPECT_EQ(FindNextPage("<a href=\"([^\"]*\">", page, "<a href=\"x\">", next),
            NextPageFind::kInvalid);
}

TEST(FindNextPage, LinksResolveAgainstTheFinalAddress) {
  // The page was asked for at /moved/ and came from /xs/mulu/1.html after a redirect.
  const Url page = *ParseAddress("http://site.test/xs/mulu/1.html");
  // With a Url page the link comes back as an optional Url, which is reset to empty when nothing
  // matches.
  std::optional<Url> next;
  EXPECT_EQ(FindNextPage("<a href=\"([^\"]*)\">next</a>", page, "<a href=\"../2.html\">next</a>", next),
            NextPageFind::kFound);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->Address(), "http://site.test/xs/2.html");
  EXPECT_EQ(FindNextPage("<a href=\"([^\"]*)\">next</a>", page, "no link", next),
            NextPageFind::kNone);
  EXPECT_FALSE(next);
  // A page address that is no address resolves nothing, but its pattern is still checked.
  Text text;
  EXPECT_EQ(FindNextPage("<a href=\"([^\"]*)\">", "ftp://x/1", "<a href=\"2.html\">", text),
            NextPageFind::kNone);
  EXPECT_EQ(FindNextPage("(", "ftp://x/1", "x", text), NextPageFind::kInvalid);
}

TEST(FindNextPage, ARunCutOffBeforeAnyMatchIsNotTakenForTheLastPage) {
  // Two ways to take each "a", and no digit after them: backtracks past the match limit.
  Text next;
  const Text source(40, 'a');
  // Forty letters give roughly 2^40 ways to fail at the missing digit, far past the match limit,
  // so the result must be kCutOff.
  EXPECT_EQ(FindNextPage("(?:(a)|a)*\\d", "http://s.test/1.html", source, next),
            NextPageFind::kCutOff);
}

TEST(PageChain, FollowsNewPagesOfTheSameHostUpToFifty) {
  // The first page is kept as written, and its host decides which later pages may follow.
  PageChain chain("http://Site.test/b/1.html");
  EXPECT_EQ(chain.Offer("http://site.test/b/2.html"), PageChain::kFollow);
  EXPECT_EQ(chain.Offer("HTTP://SITE.TEST/b/3.html"), PageChain::kFollow);
  // Scheme and host compare without case, so this is the first page again, and a repeat ends the
  // chain.
  EXPECT_EQ(chain.Offer("http://SITE.test/b/1.html"), PageChain::kEnd);   // back to the first
  EXPECT_EQ(chain.Offer("http://site.test/b/3.html"), PageChain::kEnd);   // nor the path's case
  EXPECT_EQ(chain.Offer("http://site.test/B/1.html"), PageChain::kFollow);  // paths keep case
  EXPECT_EQ(chain.Offer(""), PageChain::kEnd);
  EXPECT_EQ(chain.Offer("http://other.test/b/4.html"), PageChain::kEnd);
  EXPECT_EQ(chain.Offer("https://www.site.test/b/4.html"), PageChain::kEnd);
  EXPECT_EQ(chain.Offer("javascript:next()"), PageChain::kEnd);
  // Only followed pages are recorded, each spelled as it was offered.
  EXPECT_EQ(chain.Addresses(),
            (std::vector<Text>{"http://Site.test/b/1.html", "http://site.test/b/2.html",
                               "HTTP://SITE.TEST/b/3.html", "http://site.test/B/1.html"}));

  // Either scheme and any port of the same host go on; the first page's host decides.
  PageChain schemes(*ParseAddress("http://site.test/b/1.html"));
  EXPECT_EQ(schemes.Offer(ParseAddress("https://site.test/b/2.html")), PageChain::kFollow);
  EXPECT_EQ(schemes.Offer(ParseAddress("http://site.test:8080/b/3.html")), PageChain::kFollow);
  // The default port and the fragment normalise away, which makes this the first page again.
  EXPECT_EQ(schemes.Offer(ParseAddress("http://site.test:80/b/1.html#x")), PageChain::kEnd);
  EXPECT_EQ(schemes.Offer(std::nullopt), PageChain::kEnd);
  EXPECT_EQ(schemes.Addresses(),
            (std::vector<Text>{"http://site.test/b/1.html", "https://site.test/b/2.html",
                               "http://site.test:8080/b/3.html"}));

  PageChain longChain("http://s.test/1.html");
  for (int k = 2; k <= kMaxChapterPages; ++k) {
    ASSERT_EQ(longChain.Offer("http://s.test/" + Decimal(k) + ".html"), PageChain::kFollow) << k;
  }
  // A full chain still answers a repeat with kEnd; only a new address gets kTooLong, and it is not
  // recorded.
  EXPECT_EQ(longChain.Offer("http://s.test/1.html"), PageChain::kEnd);
  EXPECT_EQ(longChain.Offer("http://s.test/51.html"), PageChain::kTooLong);
  EXPECT_EQ(longChain.Addresses().size(), 50u);
}

// Links of another scheme end the chain, whatever host they name after it.
TEST(PageChain, OnlyHttpAndHttpsLinksOfTheFirstPagesHostGoOn) {
  // Each of these names the first page's host somewhere other than the host position, so none may
  // match by searching the text for the host.
  const char* ends[] = {
      "ftp://elsewhere.invalid/http://site.test/b/2.html",
      "hhttp://site.test/b/2.html",
      "javascript:location='http://site.test/b/2.html'",
      "mailto:x@site.test",
      "file:///http://site.test/b/2.html",
      "http://elsewhere.invalid/http://site.test/b/2.html",
      "http://site.test.elsewhere.invalid/b/2.html",
  };
  for (const char* next : ends) {
    // A fresh chain for each case, so every rejection leaves only the first address.
    PageChain chain("http://site.test/b/1.html");
    EXPECT_EQ(chain.Offer(Text(next)), PageChain::kEnd) << next;
    EXPECT_EQ(chain.Addresses().size(), 1u) << next;
  }
  // A first page that is no address follows nothing.
  PageChain none("ftp://site.test/b/1.html");
  EXPECT_EQ(none.Offer(Text("http://site.test/b/2.html")), PageChain::kEnd);
}

}  // namespace
}  // namespace qv
