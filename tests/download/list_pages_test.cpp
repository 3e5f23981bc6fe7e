// Chapter lists as a browser reads them, through the book session: a list over several pages
// (relative and site-absolute next links, a page <select>), the latest-chapters box dropped, a
// failing or looping page, 目录倒序, the row limit, and one book however its address is typed.
#include <string>

#include "book_site.h"
#include "library/shelf.h"
#include "session_fixture.h"
#include "toc/chapter_list.h"

namespace qvtest {
namespace {

// Each entry links site-absolute to /c/n.html and is titled 第n章, so any page listing chapter n
// gives the same link and title for it.
std::string Entry(int n) {
  return "<dd><a href=\"/c/" + std::to_string(n) + ".html\">第" + std::to_string(n) + "章</a></dd>";
}

// A list page: the latest six chapters' box, then chapters [from, to], then `after`.
std::string ListPage(int from, int to, int latest, const std::string& after) {
  // The box and the list both use <dd> entries, so the rule's list pattern matches the box's
  // copies too; with latest = 30 each page repeats chapters 25 to 30.
  std::string page = "<html><head><title>x</title></head><body><h1>天玄记</h1><p>作者：张三</p>"
                     "<div class=\"box\">最新章节";
  // Six entries, latest-5 through latest: latest = 20 gives 15 to 20.
  for (int n = latest - 5; n <= latest; ++n) page += Entry(n);
  page += "</div><dl>";
  for (int n = from; n <= to; ++n) page += Entry(n);
  return page + "</dl>" + after + "</body></html>";
}

// One rule for every test here; listPagePattern is what leads the fetch from one list page to the
// next.
qv::Rule ListRule() {
  qv::Rule r;
  r.name = G("分页目录");
  r.titlePattern = G("<h1>([^<]+)</h1>");
  r.authorPattern = G("作者：([^<]+)<");
  r.listPattern = G("<dd><a href=\"([^\"]+)\">([^<]+)</a></dd>");
  r.leftMarker = G("<div id=\"content\">");
  r.rightMarker = G("</div>");
  r.settings.listPagePattern = G("<a href=\"([^\"]+)\">下一页</a>");
  return r;
}

// The session's row titles in row order, for comparing whole lists at once.
std::vector<Text> Titles(qv::BookSession& s) {
  std::vector<Text> out;
  for (const qv::BookRow& r : s.Rows()) out.push_back(r.title);
  return out;
}

// The titles ListPage writes for chapters from..to, converted the same way the served pages are.
std::vector<Text> Chapters(int from, int to) {
  std::vector<Text> out;
  for (int n = from; n <= to; ++n) out.push_back(G(("第" + std::to_string(n) + "章").c_str()));
  return out;
}

class ListPagesTest : public SessionTest {
 protected:
  // The paged rule is set before each test, so FetchList reads next-page links from the first
  // fetch on.
  void SetUp() override {
    SessionTest::SetUp();
    SetRule(ListRule());
  }
  TestSite site;
};

TEST_F(ListPagesTest, AListOverThreePagesComesUpOnceInOrderWithoutTheBoxesRepeats) {
  struct Case {
    const char* name;
    std::string next1, next2;  // what page 1 and page 2 say about the next page
    std::string pattern;       // the next-page pattern (UTF-8)
  };
  // Captures the value of the option that directly follows the selected one, so the page marked
  // selected names the next page and the last page names none.
  const std::string selectPattern =
      "<option value=\"[^\"]*\" selected>[^<]*</option>\\s*<option value=\"([^\"]+)\"";
  auto select = [](int current) {
    std::string s = "<select>";
    for (int p = 1; p <= 3; ++p) {
      s += "<option value=\"/list/" + std::to_string(p) + ".html\"" + (p == current ? " selected" : "") +
           ">第" + std::to_string(p) + "页</option>";
    }
    return s + "</select>";
  };
  // The relative links resolve against the page holding them: 2.html from /list/1.html and
  // ./3.html from /list/2.html both land in /list/.
  const Case cases[] = {
      {"relative", "<a href=\"2.html\">下一页</a>", "<a href=\"./3.html\">下一页</a>",
       "<a href=\"([^\"]+)\">下一页</a>"},
      {"site-absolute", "<a href=\"/list/2.html\">下一页</a>", "<a href=\"/list/3.html\">下一页</a>",
       "<a href=\"([^\"]+)\">下一页</a>"},
      {"select", select(1), select(2), selectPattern},
  };
  // Page 3 has no next link (or a select with page 3 selected), which is what ends the walk.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    site.Serve("/list/1.html", G(ListPage(1, 10, 30, c.next1).c_str()));
    site.Serve("/list/2.html", G(ListPage(11, 20, 30, c.next2).c_str()));
    site.Serve("/list/3.html",
               G(ListPage(21, 30, 30, std::string(c.name) == "select" ? select(3) : "").c_str()));
    qv::Rule r = ListRule();
    r.settings.listPagePattern = G(c.pattern.c_str());
    SetRule(r);
    const qv::ListResult list = FetchList(site.Address("/list/1.html"));
    ASSERT_TRUE(list.ok) << qv::GbkToUtf8(list.reason);
    EXPECT_EQ(list.pages, 3);
    // Three pages each carry six box entries plus 30 list entries in all: 48 matches, 30 distinct,
    // 48 - 30 = 18 dropped.
    EXPECT_EQ(list.repeatsDropped, 18);
    // The box puts 25 to 30 ahead of chapter 1 on page 1, yet the rows run 1 to 30, so those early
    // copies do not set the rows' places.
    EXPECT_EQ(Titles(*session), Chapters(1, 30));
    EXPECT_EQ(session->Row(0).address, site.Address("/c/1.html"));
    const std::string status = qv::GbkToUtf8(session->StatusLine());
    EXPECT_NE(status.find("共 3 页"), std::string::npos) << status;
    EXPECT_NE(status.find("已去除重复章节 18 个"), std::string::npos) << status;
    // At least once, not exactly: the same site serves all three cases and its counts add up
    // across them.
    for (int p = 1; p <= 3; ++p) EXPECT_GE(site.Requests("/list/" + std::to_string(p) + ".html"), 1);
  }
}

TEST_F(ListPagesTest, AFailingLaterPageFailsTheFetchWithItsReasonAndALoopEnds) {
  site.Serve("/list/1.html", G(ListPage(1, 10, 20, "<a href=\"2.html\">下一页</a>").c_str()));
  site.Serve("/list/2.html", qvtest::SiteAnswer{.body = "oops", .status = 500});
  qv::ListResult list = FetchList(site.Address("/list/1.html"));
  EXPECT_FALSE(list.ok);
  // A later page's failure carries its page number in the reason, and no rows from page 1 are
  // kept.
  EXPECT_EQ(list.reason, G("目录第2页：HTTP 500"));
  EXPECT_EQ(session->RowCount(), 0);
  EXPECT_EQ(session->StatusLine(), G("章节获取失败：目录第2页：HTTP 500"));

  // Page 2 leads back to page 1: the list ends there, each page read once.
  site.Serve("/list/2.html", G(ListPage(11, 20, 20, "<a href=\"/list/1.html\">下一页</a>").c_str()));
  const int before = site.Requests("/list/1.html");
  list = FetchList(site.Address("/list/1.html"));
  ASSERT_TRUE(list.ok) << qv::GbkToUtf8(list.reason);
  EXPECT_EQ(list.pages, 2);
  EXPECT_EQ(Titles(*session), Chapters(1, 20));
  // Exactly one more request for page 1: the link back from page 2 is not followed.
  EXPECT_EQ(site.Requests("/list/1.html"), before + 1);
}

TEST_F(ListPagesTest, ANewestFirstListIsReversedAndAOnePageListSaysNothingMore) {
  std::string page = "<h1>天玄记</h1><p>作者：张三</p>";
  // Entries are written newest first, 5 down to 1, so only reverseList can make the rows 1 to 5.
  for (int n = 5; n >= 1; --n) page += Entry(n);
  site.Serve("/list/1.html", G(page.c_str()));
  qv::Rule r = ListRule();
  r.settings.reverseList = G("真");
  SetRule(r);
  const qv::ListResult list = FetchList(site.Address("/list/1.html"));
  ASSERT_TRUE(list.ok);
  EXPECT_EQ(Titles(*session), Chapters(1, 5));
  EXPECT_EQ(list.pages, 1);
  EXPECT_EQ(list.repeatsDropped, 0);
  // With one page and no repeats the status line carries no page or repeat count.
  EXPECT_EQ(session->StatusLine(), G("小说章节名获取成功，请点击下载章节内容！"));
}

TEST_F(ListPagesTest, AListOfMoreRowsThanTheLimitIsReadUpToItAndSaysSo) {
  std::string page = "<h1>天玄记</h1><p>作者：张三</p>";
  // Each entry is 34 bytes, so 40 per entry reserves enough for the whole page.
  page.reserve(static_cast<size_t>(qv::kMaxListRows + 10) * 40);
  // Every entry is the same link and title, so all the rows read collapse into one.
  for (int n = 0; n < qv::kMaxListRows + 10; ++n) page += "<dd><a href=\"/c/1.html\">x</a></dd>";
  site.Serve("/list/1.html", page);
  const qv::ListResult list = FetchList(site.Address("/list/1.html"));
  ASSERT_TRUE(list.ok) << qv::GbkToUtf8(list.reason);
  EXPECT_TRUE(list.rowsCut);
  // One chapter listed a hundred thousand times is one row, fetched once.
  EXPECT_EQ(session->RowCount(), 1);
  // Only kMaxListRows entries are read; one becomes the row and the rest count as repeats.
  EXPECT_EQ(list.repeatsDropped, qv::kMaxListRows - 1);
  const std::string status = qv::GbkToUtf8(session->StatusLine());
  EXPECT_NE(status.find("章节列表只读取了前 100000 行"), std::string::npos) << status;
}

class SameBookTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    UseDefaultRule("笔趣阁");
    std::vector<std::string> titles, bodies;
    for (int n = 1; n <= 6; ++n) {
      titles.push_back(G(("第" + std::to_string(n) + "章").c_str()));
      bodies.push_back(G(("第" + std::to_string(n) + "章的正文。").c_str()));
    }
    site.SetBook(G("天玄记"), G("张三"), titles, bodies);
    // The shelf file is relative to the test's temporary current directory, so each test starts
    // with an empty shelf.
    SetOptions([](qv::SessionOptions& o) { o.shelf = "书架.tsv"; });
  }
  BookSite site;
};

TEST_F(SameBookTest, TheSameBookTypedAnotherWayIsRecognisedAndNothingIsFetchedAgain) {
  const std::string address = site.IndexAddress();
  ASSERT_TRUE(FetchList(address).ok);
  ASSERT_EQ(Download().saved, 6);
  const std::string hostPort = address.substr(std::string("http://").size());
  // Without a scheme, with an upper-case scheme and a fragment, and padded with spaces: each is
  // expected to name the same book.
  for (const std::string& typed : {hostPort, "HTTP://" + hostPort + "#top", " " + address + " "}) {
    SCOPED_TRACE(typed);
    const qv::ListResult list = FetchList(typed);
    ASSERT_TRUE(list.ok) << qv::GbkToUtf8(list.reason);
    EXPECT_EQ(list.summary.saved, 6);
    EXPECT_EQ(list.summary.fresh, 0);
    for (int r = 0; r < 6; ++r) EXPECT_FALSE(session->Row(r).checked) << r;
    EXPECT_FALSE(session->Download());  // nothing to fetch
  }
  // Six chapter requests in all, from the one download; none of the three later fetches fetched a
  // chapter again.
  EXPECT_EQ(site.ChapterRequests(), 6);
  const std::vector<qv::ShelfBook> books = qv::Shelf("书架.tsv").Books();
  ASSERT_EQ(books.size(), 1u);
  // The shelf keeps the address as first fetched, not any of the later spellings.
  EXPECT_EQ(books[0].address, address);
  EXPECT_EQ(books[0].saved, 6);
}

}  // namespace
}  // namespace qvtest
