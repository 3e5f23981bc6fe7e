// Chapters split over several pages: the next-page links a rule's pattern finds are followed,
// the pages' texts joined into one chapter file, and the chain's ends and failures honoured.
#include <string>
#include <vector>

#include "book_site.h"
#include "session_fixture.h"
#include "toc/chapter_list.h"
#include "web/page_chain.h"

namespace qvtest {
namespace {

// The page markup of these tests: the body between <div id="content"> and </div>, the
// next-page link after it.
const char* kLeft = "<div id=\"content\">";
const char* kRight = "</div>";
const char* kPattern = "<a id=\"next\" href=\"([^\"]*)\">下一页</a>";

// A page of a chapter (UTF-8 in, CP936 out): the body, and a next-page link unless `next` is
// empty.
std::string PageOf(const std::string& body, const std::string& next = "") {
  std::string page = "<html><head><meta charset=\"gbk\"></head><body><h1>第1章</h1>"
                     "<div id=\"content\">" + body + "</div>";
  if (!next.empty()) page += "<a id=\"next\" href=\"" + next + "\">下一页</a>";
  page += "<div>上一章 目录 下一章</div></body></html>";
  return qv::Utf8ToGbk(page);
}

// The body of page k, and what it gives in the file once cleaned.
std::string BodyOf(int k) { return "<p>第" + std::to_string(k) + "页的段落</p>"; }
std::string FileOf(int pages, const char* title = "第1章 开始") {
  std::string out = std::string(title) + "\r\n";
  for (int k = 1; k <= pages; ++k) out += "  第" + std::to_string(k) + "页的段落\r\n";
  return out;
}

class ChapterPagesTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    site.SetMissing({.body = "missing", .contentType = "text/plain", .status = 404});
    SetMarkers(G(kLeft), G(kRight));
    SetPagePattern(G(kPattern));
    SetAutoMerge(false);
  }

  void SetPagePattern(const Text& pattern) {
    rule.settings.pagePattern = pattern;
    session->SetRule(rule);
  }
  void SetAutoMerge(bool on) {
    SetOptions([on](qv::SessionOptions& o) { o.autoMerge = on; });
  }

  // A file left by an earlier run at the row's place. Each call starts a book of its own: in one
  // folder the book state would give another chapter at that row a file of its own.
  void WriteEarlierFile() {
    fs::remove_all(qv::FsPath(G("天玄记")));
    fs::create_directories(qv::FsPath(G("天玄记")));
    ASSERT_TRUE(qv::WriteFileBytes(G("天玄记/1.txt"), "EARLIER"));
  }

  static std::vector<Text> G_(std::initializer_list<std::string> list) {
    std::vector<Text> out;
    for (const std::string& s : list) out.push_back(qv::Utf8ToGbk(s));
    return out;
  }

  TestSite site;
};

// Chapters of one, two and three pages, their next-page links written relative to the page,
// from the site's root, or in full: each is saved as one file of its pages' texts in order.
TEST_F(ChapterPagesTest, PagesFollowedByRelativeRootAndFullLinksAreJoinedInOrder) {
  struct Case {
    const char* name;
    int pages;
    // The link on page k (1-based) to page k + 1, made from that page's path.
    std::string (*link)(const TestSite& site, const std::string& nextPath);
  };
  auto relative = [](const TestSite&, const std::string& p) { return p.substr(p.rfind('/') + 1); };
  auto root = [](const TestSite&, const std::string& p) { return p; };
  auto full = [](const TestSite& s, const std::string& p) { return s.Address(p); };
  auto upAndBack = [](const TestSite&, const std::string& p) {
    return "../7/" + p.substr(p.rfind('/') + 1);
  };
  const Case cases[] = {
      {"one page", 1, relative},          {"two pages, relative", 2, relative},
      {"three pages, relative", 3, relative}, {"two pages, from the root", 2, root},
      {"three pages, from the root", 3, root}, {"two pages, full", 2, full},
      {"three pages, full", 3, full},     {"three pages, through ..", 3, upAndBack},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    session->SetRows({});
    session->SetBook(G("书") + qv::Decimal(n), G("张三"));
    auto path = [&](int k) {
      return "/book/7/" + std::to_string(n) + (k == 1 ? "" : "_" + std::to_string(k)) + ".html";
    };
    for (int k = 1; k <= c.pages; ++k) {
      site.Serve(path(k), PageOf(BodyOf(k), k < c.pages ? c.link(site, path(k + 1)) : ""));
    }
    AddRow(G("第1章 开始"), site.Address(path(1)));
    const qv::RunResult run = Download();

    EXPECT_EQ(FileUtf8(G("书") + qv::Decimal(n) + "/1.txt"), FileOf(c.pages));
    EXPECT_FALSE(session->Row(0).checked);
    for (int k = 1; k <= c.pages; ++k) EXPECT_EQ(site.Requests(path(k)), 1) << k;
    std::vector<Text> want = G_({"等待下载", "正在下载"});
    for (int k = 2; k <= c.pages; ++k) want.push_back(G("正在下载 第") + qv::Decimal(k) + G("页"));
    want.push_back(G("下载完毕"));
    EXPECT_EQ(History(0), want);
    EXPECT_EQ(run.failed, 0);
  }
}

// Where a chain of next-page links ends: what the chapter then holds, and which pages were
// asked for.
TEST_F(ChapterPagesTest, ChainsEndAtNoLinkALinkBackAnotherHostOrGiveUpPastFiftyPages) {
  const std::string otherHost = "http://localhost:" + std::to_string(site.port());
  struct Case {
    const char* name;
    int chain;          // pages /c/N/1.html .. /c/N/<chain>.html, each linking to the next
    std::string lastLink;  // the link on the last page ("" none); "<page>" for its own address
    int savedPages;     // 0: given up
    const char* status;
  };
  const std::vector<Case> cases = {
      {"last page links back to the first", 3, "1.html", 3, "下载完毕"},
      {"last page links to itself", 2, "<page>", 2, "下载完毕"},
      {"a link that is only a fragment", 2, "#top", 2, "下载完毕"},
      {"a link to another host", 2, otherHost + "/c/3/3.html", 2, "下载完毕"},
      {"a script link", 2, "javascript:void(0)", 2, "下载完毕"},
      {"fifty pages", 50, "", 50, "下载完毕"},
      {"fifty pages, the last linking back", 50, "1.html", 50, "下载完毕"},
      {"more than fifty pages", 51, "", 0, "失败3次：章节超过50页"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string dir = "/c/" + std::to_string(i) + "/";
    for (int k = 1; k <= c.chain; ++k) {
      std::string link = k < c.chain ? std::to_string(k + 1) + ".html" : c.lastLink;
      if (link == "<page>") link = std::to_string(k) + ".html";
      // The page another host's link names is served too: it is not followed.
      site.Serve(dir + std::to_string(k) + ".html", PageOf(BodyOf(k), link));
    }
    site.Serve(dir + std::to_string(c.chain + 1) + ".html", PageOf(BodyOf(c.chain + 1)));
    session->SetRows({});
    AddRow(G("第1章 开始"), site.Address(dir + "1.html"));
    WriteEarlierFile();
    const qv::RunResult run = Download();

    EXPECT_EQ(History(0).back(), G(c.status));
    EXPECT_EQ(FileUtf8(G("天玄记/1.txt")), c.savedPages > 0 ? FileOf(c.savedPages) : "EARLIER");
    EXPECT_EQ(session->Row(0).checked, c.savedPages == 0);
    EXPECT_EQ(run.failed, c.savedPages > 0 ? 0 : 1);
    // Each page once; none past the end of the chain, the fifty-first page of a longer one
    // not at all.
    const int fetched = std::min(c.chain, qv::kMaxChapterPages);
    for (int k = 1; k <= fetched; ++k) EXPECT_EQ(site.Requests(dir + std::to_string(k) + ".html"), 1) << k;
    EXPECT_EQ(site.Requests(dir + std::to_string(fetched + 1) + ".html"), 0);
  }
}

// A page after the first that fails fails the whole chapter with that page's reason: nothing is
// saved, the file of an earlier run stays, the row stays checked and counts as failed.
TEST_F(ChapterPagesTest, AFailingLaterPageFailsTheChapterAndKeepsTheEarlierFile) {
  struct Case {
    const char* name;
    SiteAnswer second;
    const char* status;
  };
  const std::vector<Case> cases = {
      {"500", {.body = "error", .status = 500}, "失败3次：第2页 HTTP 500"},
      {"404", {.body = "<h1>404 Not Found</h1>", .status = 404}, "失败3次：第2页 HTTP 404"},
      {"no markers", {.body = qv::Utf8ToGbk("<html>访问过于频繁，请稍后再试</html>")},
       "失败3次：第2页 未找到正文"},
      {"empty", {.body = ""}, "失败3次：第2页 页面为空"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string dir = "/f/" + std::to_string(i) + "/";
    site.Serve(dir + "1.html", PageOf(BodyOf(1), "2.html"));
    site.Serve(dir + "2.html", c.second);
    site.Serve(dir + "3.html", PageOf(BodyOf(3)));
    session->SetRows({});
    AddRow(G("第1章 开始"), site.Address(dir + "1.html"));
    WriteEarlierFile();
    fs::remove(qv::FsPath(G("天玄记(张三).txt")));
    SetAutoMerge(true);
    const qv::RunResult run = Download();

    // A server error is tried again after a wait; the others at once.
    const bool waits = std::string(c.name) == "500";
    const std::vector<Text> attempts =
        waits ? G_({"等待下载", "正在下载", "正在下载 第2页", "等待重试 1秒", "重试下载2 第2页",
                    "等待重试 1秒", "重试下载3 第2页", c.status})
              : G_({"等待下载", "正在下载", "正在下载 第2页", "重试下载2 第2页",
                    "重试下载3 第2页", c.status});
    EXPECT_EQ(History(0), attempts);
    EXPECT_EQ(FileUtf8(G("天玄记/1.txt")), "EARLIER");
    EXPECT_TRUE(session->Row(0).checked);
    EXPECT_EQ(run.failed, 1);
    EXPECT_EQ(site.Requests(dir + "1.html"), 1);
    EXPECT_EQ(site.Requests(dir + "2.html"), 3);
    EXPECT_EQ(site.Requests(dir + "3.html"), 0);
    // Auto-merge is on: a chapter failed, no book.
    EXPECT_FALSE(run.merged);
    EXPECT_FALSE(qv::RegularFileExists(G("天玄记(张三).txt")));
  }
}

// A second page that answers on its second attempt is taken: retries are per page.
TEST_F(ChapterPagesTest, ALaterPageIsRetriedOnItsOwn) {
  site.Serve("/r/1.html", PageOf(BodyOf(1), "2.html"));
  site.Set("/r/2.html", {SiteAnswer{.body = "busy", .status = 503},
                         SiteAnswer{.body = PageOf(BodyOf(2))}});
  AddRow(G("第1章 开始"), site.Address("/r/1.html"));
  Download();
  // A refusal (503) waits, and its next try is no further attempt.
  EXPECT_EQ(History(0), G_({"等待下载", "正在下载", "正在下载 第2页", "等待重试 1秒",
                            "正在下载 第2页", "下载完毕"}));
  EXPECT_EQ(FileUtf8(G("天玄记/1.txt")), FileOf(2));
  EXPECT_EQ(site.Requests("/r/1.html"), 1);
}

// Links with a query: "&amp;" in the attribute is "&", and the query picks the page.
TEST_F(ChapterPagesTest, QueryLinksAreFollowedWithTheirAmpersands) {
  site.Handle("/read.php", [](const SiteRequest& r) {
    if (r.target == "/read.php?id=7") return SiteAnswer{.body = PageOf(BodyOf(1), "read.php?id=7&amp;page=2")};
    if (r.target == "/read.php?id=7&page=2") return SiteAnswer{.body = PageOf(BodyOf(2), "?id=7&amp;page=3")};
    if (r.target == "/read.php?id=7&page=3") return SiteAnswer{.body = PageOf(BodyOf(3))};
    return SiteAnswer{.status = 404};
  });
  AddRow(G("第1章 开始"), site.Address("/read.php?id=7"));
  Download();
  EXPECT_EQ(FileUtf8(G("天玄记/1.txt")), FileOf(3));
  EXPECT_EQ(site.Requests("/read.php"), 3);
}

// A pattern that does not compile gives no chapter up as complete: every chapter fails, and
// says why.
TEST_F(ChapterPagesTest, APatternThatDoesNotCompileFailsTheChapterWithItsReason) {
  SetPagePattern("<a href=\"([^\"]*\">");
  site.Serve("/p/1.html", PageOf(BodyOf(1), "2.html"));
  AddRow(G("第1章 开始"), site.Address("/p/1.html"));
  WriteEarlierFile();
  Download();
  EXPECT_EQ(History(0).back(), G("失败3次：章节分页正则表达式有误"));
  EXPECT_EQ(FileUtf8(G("天玄记/1.txt")), "EARLIER");
  EXPECT_TRUE(session->Row(0).checked);
  EXPECT_EQ(site.Requests("/p/2.html"), 0);
}

// Without the setting a chapter is its first page, as it always was: the next-page link is not
// followed and the statuses are those of one page.
TEST_F(ChapterPagesTest, WithoutTheSettingOnlyTheFirstPageIsFetched) {
  SetPagePattern("");
  site.Serve("/n/1.html", PageOf(BodyOf(1), "2.html"));
  site.Serve("/n/2.html", PageOf(BodyOf(2)));
  AddRow(G("第1章 开始"), site.Address("/n/1.html"));
  Download();
  EXPECT_EQ(History(0), G_({"等待下载", "正在下载", "下载完毕"}));
  EXPECT_EQ(FileUtf8(G("天玄记/1.txt")), FileOf(1));
  EXPECT_EQ(site.Requests("/n/2.html"), 0);
}

// Several split chapters at once on the pool, from the book site's own markup: each file holds
// its own pages, none another chapter's.
TEST_F(ChapterPagesTest, SplitChaptersDownloadedTogetherKeepTheirOwnPages) {
  BookSite book;
  std::vector<std::string> titles, bodies;
  for (int n = 1; n <= 8; ++n) {
    titles.push_back(G("第") + qv::Decimal(n) + G("章"));
    bodies.push_back(G("章") + qv::Decimal(n) + G("页1。<br />"));
  }
  book.SetBook(G("天玄记"), G("张三"), titles, bodies);
  for (int n = 1; n <= 8; ++n) {
    std::vector<std::string> later;
    for (int k = 2; k <= 1 + n % 3; ++k) later.push_back(G("章") + qv::Decimal(n) + G("页") + qv::Decimal(k) + G("。<br />"));
    book.SplitChapter(n, later);
  }
  SetPagePattern(BookSite::NextPagePattern());
  // The rows as the list gives them: relative links, resolved on the list page.
  std::vector<qv::BookRow> rows;
  for (int n = 1; n <= 8; ++n) {
    qv::BookRow row;
    row.number = qv::RowNumberText(n - 1);
    row.title = titles[n - 1];
    row.link = qv::Decimal(n) + ".html";
    row.address = book.Base() + "book/" + row.link;
    rows.push_back(row);
  }
  session->SetRows(rows);
  const qv::RunResult run = Download();
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE(n);
    std::string want = "第" + std::to_string(n) + "章\r\n";
    for (int k = 1; k <= 1 + n % 3; ++k) want += "章" + std::to_string(n) + "页" + std::to_string(k) + "。\r\n";
    EXPECT_EQ(FileUtf8(session->ChapterFile(n - 1)), want);
  }
  EXPECT_EQ(run.failed, 0);
  EXPECT_EQ(run.saved, 8);
}

}  // namespace
}  // namespace qvtest
