// A book session's chapter-list fetch against the test site: the list page fetched and read
// with the rule into the session's rows, title, author and base address, the status line and
// notices it ends with, and a fetch cut short, refused or closed.
#include <chrono>

#include "book_site.h"
#include "gzip.h"
#include "raw_servers.h"
#include "session_fixture.h"

namespace qvtest {
namespace {

// A page in the markup of 零点看书: two groups per match, "<h1>" title, "<p>作者：" author.
std::string LingdianPage() {
  return G("<html>\r\n<head><title>x</title></head>\r\n"
           "<h1>　斗破苍穹 外传 </h1>\r\n"
           "<p>作者：张 三</p>\r\n"
           "<dl>\r\n"
           "<dd><a href=\"345.html\">第一章 陨落的天才</a></dd>\r\n"
           "<dd><a href=\"346.html\">第二章 斗气大陆</a></dd>\r\n"
           "<dd><a href=\"347.html\">第三章 客人</a></dd>\r\n"
           "</dl>\r\n</html>");
}

// The markup of 52中文网: two chapters per list item.
std::string Zw52Page() {
  return G("<html>\r\n<h1 class=\"t\">星辰变</h1>\r\n"
           "<a href=\"/x?author=我吃西红柿\">作者</a>\r\n<ul>\r\n"
           "<li style=\"w\"><a href=\"1.html\">第一章</a><a href='2.html'>第二章</a> </li>\r\n"
           "<li style=\"w\"><a href=\"3.html\">第三章</a><a href=\"4.html\">第四章</a></li>\r\n"
           "</ul>");
}

// The markup of 吾读小说网, whose title pattern ends in CR LF.
std::string WuduPage() {
  return "<html>\r\n<h1>凡人修仙传</h1>\r\n<p>作者:忘语</p>\r\n<ul>\r\n"
         "<li class=\"c\"><a href=\"/b/7/1.html\">第一章 山边小村</a></li>\r\n"
         "<li class=\"c\"><a href=\"/b/7/2.html\">第二章 青牛镇</a></li>\r\n</ul>";
}

class ListFetchTest : public SessionTest {
 protected:
  // The patterns of the session's rule.
  void UsePatterns(const Text& list, const Text& title, const Text& author) {
    qv::Rule r = rule;
    r.listPattern = list;
    r.titlePattern = title;
    r.authorPattern = author;
    SetRule(r);
  }

  // The session is idle again; it has a book to download only after a fetch that found
  // chapters.
  void ExpectIdle(bool fetched = true) {
    EXPECT_EQ(session->Activity(), qv::SessionActivity::kIdle);
    EXPECT_TRUE(session->RowsEditable());
    EXPECT_EQ(session->RowCount() > 0, fetched);
    ASSERT_FALSE(recorder->Activities().empty());
    EXPECT_EQ(recorder->Activities().back(), std::make_pair(qv::SessionActivity::kIdle, false));
  }
  // `noticeCount`: the notices told so far, the failure's the last.
  void ExpectFailure(const qv::ListResult& list, const char* status = "章节获取失败，请重试！",
                     size_t noticeCount = 1) {
    EXPECT_FALSE(list.ok);
    EXPECT_EQ(list.rows, 0);
    EXPECT_EQ(session->StatusLine(), G(status));
    const auto notices = recorder->Notices();
    ASSERT_EQ(notices.size(), noticeCount);
    EXPECT_EQ(notices.back().title, G("提示"));
    EXPECT_EQ(notices.back().text, G("章节获取失败\r\n(3秒后自动关闭)"));
    EXPECT_EQ(notices.back().timeoutMs, 3000);
    EXPECT_EQ(notices.back().style, qv::NoticeStyle::kError);
    EXPECT_EQ(session->RowCount(), 0);
    EXPECT_EQ(session->Title(), "");
    EXPECT_EQ(session->Author(), "");
    ExpectIdle(false);
  }
  void ExpectSuccess(const qv::ListResult& list) {
    EXPECT_TRUE(list.ok) << qv::GbkToUtf8(list.reason);
    EXPECT_EQ(list.rows, session->RowCount());
    EXPECT_EQ(session->StatusLine(), G("小说章节名获取成功，请点击下载章节内容！"));
    const auto notices = recorder->Notices();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back().title, G("提示"));
    EXPECT_EQ(notices.back().text, G("小说章节名获取完毕\r\n(3秒后自动关闭)"));
    EXPECT_EQ(notices.back().timeoutMs, 3000);
    EXPECT_EQ(notices.back().style, qv::NoticeStyle::kInfo);
    ExpectIdle();
  }
  // The rows as (link, title), numbered from 1, waiting, checked, and told to the observers.
  void ExpectRows(const std::vector<std::pair<Text, Text>>& linkTitle) {
    const auto rows = session->Rows();
    ASSERT_EQ(rows.size(), linkTitle.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].number, qv::Decimal(static_cast<long long>(i) + 1)) << i;
      EXPECT_EQ(rows[i].link, linkTitle[i].first) << i;
      EXPECT_EQ(rows[i].title, linkTitle[i].second) << i;
      EXPECT_EQ(rows[i].state, qv::ChapterState::Waiting()) << i;
      EXPECT_TRUE(rows[i].checked) << i;
      EXPECT_EQ(History(static_cast<int>(i)), Gs({"等待下载"})) << i;
    }
  }

  TestSite site;
};

TEST_F(ListFetchTest, TwoGroupRuleOnGbkPage) {
  site.Serve("/book/12/index.html", LingdianPage());
  UseDefaultRule("零点看书");
  const qv::ListResult list = FetchList(site.Address("/book/12/index.html"));

  ExpectRows({{"345.html", G("第一章 陨落的天才")},
              {"346.html", G("第二章 斗气大陆")},
              {"347.html", G("第三章 客人")}});
  // Each link is resolved against the list page.
  EXPECT_EQ(session->Row(2).address, site.Address("/book/12/347.html"));
  // Full-width space before, half-width after: trimmed; the inner space stays.
  EXPECT_EQ(session->Title(), G("斗破苍穹 外传"));
  EXPECT_EQ(session->Author(), G("张三"));
  EXPECT_EQ(list.title, G("斗破苍穹 外传"));
  EXPECT_EQ(list.author, G("张三"));
  EXPECT_EQ(session->BaseAddress(), site.Address("/book/12/"));
  EXPECT_EQ(list.rows, 3);
  EXPECT_EQ(list.address, site.Address("/book/12/index.html"));
  ExpectSuccess(list);
}

// The shared book site in each markup it offers reads back under its rule, and a chapter added
// to the book shows at the next fetch.
TEST_F(ListFetchTest, BookSiteMarkupsReadUnderTheirRulesAndTheListGrows) {
  const struct {
    BookMarkup markup;
    const char* rule;
  } cases[] = {{BookMarkup::Biquge, "笔趣阁"}, {BookMarkup::Lingdian, "零点看书"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    BookSite book(4, false, c.markup);
    book.SetBook(G("天玄记"), G("张三"), {G("第一章 山门"), G("第二章 下山")}, {G("甲"), G("乙")});
    UseDefaultRule(c.rule);
    ExpectSuccess(FetchList(book.IndexAddress()));
    ExpectRows({{"1.html", G("第一章 山门")}, {"2.html", G("第二章 下山")}});
    EXPECT_EQ(session->Title(), G("天玄记"));
    EXPECT_EQ(session->Author(), G("张三"));
    EXPECT_EQ(session->BaseAddress(), book.Base() + "book/");

    book.AddChapter(G("第三章 入城"), G("丙"));
    ExpectSuccess(FetchList(book.IndexAddress()));
    ExpectRows({{"1.html", G("第一章 山门")}, {"2.html", G("第二章 下山")},
                {"3.html", G("第三章 入城")}});
    EXPECT_EQ(book.Requests("/book/index.html"), 2);
    EXPECT_EQ(book.ChapterPage(3).find(G("丙")) != std::string::npos, true);
  }
}

TEST_F(ListFetchTest, FourGroupRuleGivesTwoRowsPerMatchInOrder) {
  site.Serve("/52/index.html", Zw52Page());
  UseDefaultRule("52中文网");
  const qv::ListResult list = FetchList(site.Address("/52/index.html"));

  ExpectRows({{"1.html", G("第一章")},
              {"2.html", G("第二章")},
              {"3.html", G("第三章")},
              {"4.html", G("第四章")}});
  EXPECT_EQ(session->Title(), G("星辰变"));
  EXPECT_EQ(session->Author(), G("我吃西红柿"));
  EXPECT_EQ(list.rows, 4);
  ExpectSuccess(list);
}

TEST_F(ListFetchTest, ThreeGroupsIgnoreTheUnpairedGroup) {
  site.Serve("/book/12/index.html", LingdianPage());
  UseDefaultRule("零点看书");
  UsePatterns("<dd><a href=\"(.*?)\">(.*?)</a>(</dd>)", rule.titlePattern, rule.authorPattern);
  ExpectSuccess(FetchList(site.Address("/book/12/index.html")));
  ExpectRows({{"345.html", G("第一章 陨落的天才")},
              {"346.html", G("第二章 斗气大陆")},
              {"347.html", G("第三章 客人")}});
}

TEST_F(ListFetchTest, Utf8PageWithCrLfTitlePattern) {
  site.Serve("/b/7/", WuduPage());  // UTF-8 bytes as written in this source
  UseDefaultRule("吾读小说网");
  const qv::ListResult list = FetchList(site.Address("/b/7/"));
  ExpectRows({{"/b/7/1.html", G("第一章 山边小村")}, {"/b/7/2.html", G("第二章 青牛镇")}});
  EXPECT_EQ(session->Title(), G("凡人修仙传"));
  EXPECT_EQ(session->Author(), G("忘语"));
  // An absolute link strips three levels: the scheme and host remain.
  EXPECT_EQ(session->BaseAddress(), site.Address(""));
  EXPECT_EQ(session->Row(1).address, site.Address("/b/7/2.html"));
  ExpectSuccess(list);
}

TEST_F(ListFetchTest, GzipEncodedPages) {
  // The marker is found in any letter case; the unpacked UTF-8 is converted too.
  site.Serve("/gz/index.html",
             {.body = GzipBytes(LingdianPage()), .headers = {{"content-encoding", "GZIP"}}});
  site.Serve("/gz8/", {.body = GzipBytes(WuduPage()), .headers = {{"Content-Encoding", "gzip"}}});
  UseDefaultRule("零点看书");
  FetchList(site.Address("/gz/index.html"));
  EXPECT_EQ(session->RowCount(), 3);
  EXPECT_EQ(session->Row(2).title, G("第三章 客人"));
  EXPECT_EQ(session->Title(), G("斗破苍穹 外传"));

  UseDefaultRule("吾读小说网");
  const qv::ListResult list = FetchList(site.Address("/gz8/"));
  EXPECT_EQ(session->RowCount(), 2);
  EXPECT_EQ(session->Row(1).title, G("第二章 青牛镇"));
  ExpectSuccess(list);
}

TEST_F(ListFetchTest, NoTitleIsTheFailurePath) {
  site.Serve("/book/12/index.html", LingdianPage());
  UseDefaultRule("零点看书");
  UsePatterns(rule.listPattern, "<h2>(.*?)</h2>", rule.authorPattern);
  ExpectFailure(FetchList(site.Address("/book/12/index.html")));
  // A title that is only spaces counts as none.
  site.Serve("/blank/", G("<h1>　 </h1>\r\n<dd><a href=\"1.html\">x</a></dd>"));
  UseDefaultRule("零点看书");
  ExpectFailure(FetchList(site.Address("/blank/")), "章节获取失败，请重试！", 2);
}

TEST_F(ListFetchTest, InvalidTitlePatternFails) {
  site.Serve("/book/12/index.html", LingdianPage());
  UseDefaultRule("零点看书");
  UsePatterns(rule.listPattern, "<h1>(.*?</h1>", rule.authorPattern);
  ExpectFailure(FetchList(site.Address("/book/12/index.html")));
}

TEST_F(ListFetchTest, UnreachableAddressFails) {
  UseDefaultRule("零点看书");
  const qv::ListResult list =
      FetchList("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/book/1/");
  ExpectFailure(list, "章节获取失败：无法连接");
  EXPECT_EQ(list.reason, G("无法连接"));
}

TEST_F(ListFetchTest, NoChapterIsAFailedFetch) {
  site.Serve("/book/12/index.html", LingdianPage());
  UseDefaultRule("零点看书");
  UsePatterns("<li>(.*?)</li>", rule.titlePattern, rule.authorPattern);  // one group: no pair
  const qv::ListResult list = FetchList(site.Address("/book/12/index.html"));
  EXPECT_EQ(session->BaseAddress(), "");
  ExpectFailure(list, "章节获取失败：未找到章节，请检查规则");
}

// An error page is a failed fetch with its reason, though its markup fits the rule; so is a
// page whose title matches and whose chapter list does not.
TEST_F(ListFetchTest, ErrorAnswersAreFailedFetchesWithTheirReason) {
  UseDefaultRule("零点看书");
  const std::string notFound = "<html><h1>404 Not Found</h1><hr><center>nginx</center></html>";
  site.Serve("/404/", SiteAnswer{.body = notFound, .status = 404});
  site.Serve("/500/", SiteAnswer{.body = LingdianPage(), .status = 500});
  site.Serve("/notitle/", SiteAnswer{.body = notFound});
  site.Serve("/nolist/", G("<h1>斗破苍穹</h1>\r\n<p>作者：张三</p>\r\n<p>没有目录</p>"));
  site.Serve("/ok/", LingdianPage());
  struct Case {
    std::string address;
    const char* status;  // nullptr: success
  };
  const std::vector<Case> cases = {
      {site.Address("/404/"), "章节获取失败：HTTP 404"},
      {site.Address("/500/"), "章节获取失败：HTTP 500"},
      {"http://127.0.0.1:" + std::to_string(ClosedPort()) + "/", "章节获取失败：无法连接"},
      {site.Address("/notitle/"), "章节获取失败：未找到章节，请检查规则"},  // "404 Not Found" as title
      {site.Address("/nolist/"), "章节获取失败：未找到章节，请检查规则"},
      {site.Address("/ok/"), nullptr},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.address);
    // The bar of a book downloaded before: every fetch starts it again.
    std::vector<qv::BookRow> before(9);
    for (int r = 0; r < 5; ++r) before[static_cast<size_t>(r)].state = qv::ChapterState::Saved();
    for (int r = 5; r < 7; ++r) {
      before[static_cast<size_t>(r)].state = qv::ChapterState::GivenUp(qv::GiveUpKind::kAttempts);
    }
    session->SetRows(before);
    ASSERT_EQ(session->Progress(), (qv::BookProgress{.saved = 5, .failed = 2, .total = 9}));
    const qv::ListResult list = FetchList(c.address);
    if (c.status != nullptr) {
      ExpectFailure(list, c.status, i + 1);
      EXPECT_EQ(session->Progress(), qv::BookProgress{});
      EXPECT_EQ(recorder->ProgressHistory().back(), qv::BookProgress{});
    } else {
      EXPECT_EQ(session->Title(), G("斗破苍穹 外传"));
      EXPECT_EQ(session->RowCount(), 3);
      ExpectSuccess(list);
      EXPECT_EQ(session->Progress(), qv::BookProgress{.total = 3});
      EXPECT_EQ(recorder->ProgressHistory().back(), qv::BookProgress{.total = 3});
    }
  }
}

TEST_F(ListFetchTest, SecondStartClearsEverythingFirstAndOneFetchRunsAtATime) {
  site.Serve("/book/12/index.html", LingdianPage());
  UseDefaultRule("零点看书");
  ASSERT_TRUE(FetchList(site.Address("/book/12/index.html")).ok);
  ASSERT_EQ(session->RowCount(), 3);

  site.Serve("/52/index.html", {.body = Zw52Page(), .held = true});
  UseDefaultRule("52中文网");
  session->SetAddress(site.Address("/52/index.html"));
  ASSERT_TRUE(session->FetchList());
  ASSERT_TRUE(site.WaitHeld(1, 10000));
  // While the page is on its way: everything of the first fetch is gone, and the session is
  // busy with the fetch: no run, no row edits, no second fetch.
  EXPECT_EQ(session->Activity(), qv::SessionActivity::kFetchingList);
  EXPECT_EQ(recorder->Activities().back(), std::make_pair(qv::SessionActivity::kFetchingList, false));
  EXPECT_EQ(session->RowCount(), 0);
  EXPECT_EQ(session->Title(), "");
  EXPECT_EQ(session->Author(), "");
  EXPECT_EQ(session->BaseAddress(), "");
  EXPECT_EQ(session->StatusLine(), G("正在获取小说章节名，请稍等..."));
  EXPECT_FALSE(session->RowsEditable());
  const int requests = site.TotalRequests();
  const size_t statusLines = recorder->StatusLines().size();
  EXPECT_FALSE(session->Download());
  session->Pause();
  session->Stop();
  // A second press meanwhile starts nothing.
  EXPECT_FALSE(session->FetchList());
  EXPECT_EQ(recorder->StatusLines().size(), statusLines);

  site.OpenGate();
  const qv::ListResult list = session->WaitForList();
  EXPECT_EQ(site.TotalRequests(), requests);
  EXPECT_EQ(session->RowCount(), 4);
  EXPECT_EQ(session->Title(), G("星辰变"));
  ExpectSuccess(list);
}

// The list is the one the fetch was started for: an address changed meanwhile is the next
// fetch's, and the fetched rows, their addresses and the base address stay those of the page
// fetched.
TEST_F(ListFetchTest, AnAddressChangedDuringTheFetchIsTheNextFetchs) {
  site.Serve("/book/12/index.html", {.body = LingdianPage(), .held = true});
  UseDefaultRule("零点看书");
  session->SetAddress(site.Address("/book/12/index.html"));
  ASSERT_TRUE(session->FetchList());
  ASSERT_TRUE(site.WaitHeld(1, 10000));
  session->SetAddress("http://other/a/b/c.html");  // edited during the fetch
  site.OpenGate();
  const qv::ListResult list = session->WaitForList();
  EXPECT_EQ(list.address, site.Address("/book/12/index.html"));
  EXPECT_EQ(session->BaseAddress(), site.Address("/book/12/"));
  EXPECT_EQ(session->Row(0).address, site.Address("/book/12/345.html"));
  EXPECT_EQ(session->Address(), "http://other/a/b/c.html");
}

TEST_F(ListFetchTest, ShutdownWhileTheTransferHangsEndsPromptly) {
  site.Serve("/book/12/index.html", {.body = LingdianPage(), .held = true});
  UseDefaultRule("零点看书");
  session->SetAddress(site.Address("/book/12/index.html"));
  ASSERT_TRUE(session->FetchList());
  ASSERT_TRUE(site.WaitHeld(1, 10000));
  const auto t0 = std::chrono::steady_clock::now();
  session->Shutdown();
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(session->Activity(), qv::SessionActivity::kIdle);
  EXPECT_LT(waited, std::chrono::seconds(20));  // the server never answers by itself
  // Nothing was kept after the close, and no notice was raised for the aborted fetch.
  EXPECT_EQ(session->RowCount(), 0);
  EXPECT_TRUE(recorder->Notices().empty());
  EXPECT_TRUE(recorder->Lists().empty());
  // A closed session fetches no more.
  EXPECT_FALSE(session->FetchList());
  EXPECT_EQ(site.TotalRequests(), 1);
  site.OpenGate();
}

TEST_F(ListFetchTest, DestroyedRightAfterStartIsClean) {
  site.Serve("/book/12/index.html", LingdianPage());
  UseDefaultRule("零点看书");
  for (int i = 0; i < 20; ++i) {
    qv::BookSession s;
    s.SetRule(rule);
    s.SetAddress(site.Address("/book/12/index.html"));
    EXPECT_TRUE(s.FetchList());
  }  // destroyed at once: the fetch's thread is ended and joined before the session goes
}

// A fetch refused before anything is sent (an empty address, one that is no web address, a
// site without a rule) says why, and the book of the previous address goes with it: the rows,
// the title and the progress shown never belong to another address than the one in the box.
TEST_F(ListFetchTest, ARefusedFetchSaysWhyAndEmptiesThePreviousBook) {
  site.Serve("/book/12/index.html", "<h1>x</h1>");
  const struct {
    const char* what;
    Text address;
    bool rule;
    const char* said;  // status line and error notice
  } cases[] = {
      {"no rule for the site", site.Address("/book/12/index.html"), false,
       "没有此网站的下载规则：请在规则设定中增加规则"},
      {"empty address", "", true, "请输入章节列表网址"},
      {"blank address", "  \t", true, "请输入章节列表网址"},
      {"no web address", "htp:/www.example.com/1/", true, "网址无效：htp:/www.example.com/1/"},
      {"another scheme", "ftp://127.0.0.1/book/", true, "网址无效：ftp://127.0.0.1/book/"},
      {"one slash", "http:/127.0.0.1/book/", true, "网址无效：http:/127.0.0.1/book/"},
      {"no host", "http:///book/", true, "网址无效：http:///book/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t noticesBefore = recorder->Notices().size();
    session->SetBook(G("天玄记"), G("张三"), "http://127.0.0.1/old/");
    AddRow(G("旧章"), "old.html");
    if (c.rule) {
      UseDefaultRule("零点看书");
    } else {
      session->SetRule(std::nullopt);
    }
    session->SetAddress(c.address);
    EXPECT_FALSE(session->FetchList());
    EXPECT_EQ(site.TotalRequests(), 0);
    EXPECT_EQ(session->StatusLine(), G(c.said));
    ASSERT_EQ(recorder->Notices().size(), noticesBefore + 1);
    EXPECT_EQ(recorder->Notices().back().text, G(c.said));
    EXPECT_EQ(recorder->Notices().back().style, qv::NoticeStyle::kError);
    EXPECT_EQ(session->RowCount(), 0);
    EXPECT_EQ(session->Title(), "");
    EXPECT_EQ(session->Author(), "");
    EXPECT_EQ(session->BaseAddress(), "");
    EXPECT_EQ(session->Progress(), qv::BookProgress{});
    EXPECT_EQ(session->Activity(), qv::SessionActivity::kIdle);
    // Nothing is left to download.
    EXPECT_FALSE(session->Download());
  }
  // With an address and a rule the fetch goes ahead; "host:port/path" is taken as http.
  UseDefaultRule("零点看书");
  session->SetAddress(site.Address("/book/12/index.html").substr(std::string("http://").size()));
  EXPECT_TRUE(session->FetchList());
  session->WaitForList();
  EXPECT_EQ(site.TotalRequests(), 1);
}

}  // namespace
}  // namespace qvtest
