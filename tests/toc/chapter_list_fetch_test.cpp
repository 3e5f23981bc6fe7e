/*
 * Drives ChapterListFetch end to end against a local test site, with an in-memory table and
 * control set standing in for the window. Each test serves a page, fills the address and pattern
 * boxes, starts a fetch and waits for its worker to end, then checks the rows, labels, status
 * line, notices and which controls are enabled. Patterns come from the default rule set by rule
 * name, so the checks follow the rules as shipped. The cases cover two-, three- and four-group
 * list patterns, GBK, UTF-8 and gzip pages, failures and their stated reasons, a second start
 * during a fetch, shutdown and destruction during a fetch, and the rule check that blocks a fetch.
 */
#include "toc/chapter_list_fetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "shell/memory_ports.h"
#include "rules/default_rules.h"
#include "text/encoding.h"
#include "web/http_fetch.h"

#include "book_site.h"
#include "gzip.h"
#include "raw_servers.h"
#include "test_site.h"

namespace qv {
namespace {

using qvtest::GzipBytes;
using qvtest::SiteAnswer;

// Turns the UTF-8 literals of this source into GBK bytes, the form in which the table and controls
// are compared here.
Text G(std::string_view utf8) { return Utf8ToGbk(utf8); }

// The plain patterns of a default rule, by its name.
struct Patterns {
  Text list, title, author;
};
// Returns the list, title and author patterns, decoded, of the first default rule whose decoded
// name equals the GBK form of nameUtf8.
Patterns RulePatterns(std::string_view nameUtf8) {
  for (const SiteRule& r : DefaultRuleSet()) {
    if (TextDecode(r.ruleName) == G(nameUtf8)) {
      return {TextDecode(r.listPattern), TextDecode(r.titlePattern),
              TextDecode(r.authorPattern)};
    }
  }
  // A missing name fails the test but still returns empty patterns, so the test goes on and fails
  // again in its own checks.
  ADD_FAILURE() << "no default rule " << nameUtf8;
  return {};
}

// A page in the markup of 零点看书: two groups per match, "<h1>" title, "<p>作者：" author.
std::string LingdianPage() {
  // The title has a full-width space before it and a half-width one after it, and the author's
  // name has a space inside; the trimming checks rest on these.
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
  // The author appears only in a link's query string, and one chapter link is quoted with single
  // quotes.
  return G("<html>\r\n<h1 class=\"t\">星辰变</h1>\r\n"
           "<a href=\"/x?author=我吃西红柿\">作者</a>\r\n<ul>\r\n"
           "<li style=\"w\"><a href=\"1.html\">第一章</a><a href='2.html'>第二章</a> </li>\r\n"
           "<li style=\"w\"><a href=\"3.html\">第三章</a><a href=\"4.html\">第四章</a></li>\r\n"
           "</ul>");
}

// The markup of 吾读小说网, whose title pattern ends in CR LF.
std::string WuduPage() {
  // Not passed through G, so the page stays in UTF-8; the fetch must convert it, since the
  // expected rows and labels are GBK.
  return "<html>\r\n<h1>凡人修仙传</h1>\r\n<p>作者:忘语</p>\r\n<ul>\r\n"
         "<li class=\"c\"><a href=\"/b/7/1.html\">第一章 山边小村</a></li>\r\n"
         "<li class=\"c\"><a href=\"/b/7/2.html\">第二章 青牛镇</a></li>\r\n</ul>";
}

// Members are built in order and destroyed in reverse, so fetch is built on table and controls
// that already exist and is destroyed before them.
class ChapterListFetchTest : public ::testing::Test {
 protected:
  void UseRule(std::string_view nameUtf8) {
    const Patterns p = RulePatterns(nameUtf8);
    UsePatterns(p.list, p.title, p.author);
  }
  // Writes the three pattern boxes that the fetch reads when it starts.
  void UsePatterns(const Text& list, const Text& title, const Text& author) {
    controls.SetText(Ctl::ListPatternBox, list);
    controls.SetText(Ctl::TitlePatternBox, title);
    controls.SetText(Ctl::AuthorPatternBox, author);
  }
  void SetAddress(const std::string& address) { controls.SetText(Ctl::AddressBox, address); }

  // Starts a fetch and waits for its worker to end.
  void RunFetch() {
    // Start returns while the work goes on in a worker, so the table and labels are read only
    // after WaitIdle.
    fetch.Start();
    WaitIdle();
  }
  void WaitIdle() {
    // Polls every millisecond for up to 60 seconds; a fetch still running then fails the test
    // instead of hanging it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fetch.Running() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(fetch.Running());
  }

  // The download button only after a fetch that found chapters.
  void ExpectControlsBack(bool fetched = true) {
    // After every finished fetch, fetching, the rule window and the list editing buttons are back
    // on while pause and stop stay off; only the download button depends on the outcome.
    EXPECT_TRUE(controls.IsEnabled(Ctl::FetchButton));
    EXPECT_EQ(controls.IsEnabled(Ctl::DownloadButton), fetched);
    EXPECT_TRUE(controls.IsEnabled(Ctl::RuleWindow));
    EXPECT_TRUE(controls.IsEnabled(Ctl::DeleteSelectedButton));
    EXPECT_TRUE(controls.IsEnabled(Ctl::MoveUpButton));
    EXPECT_TRUE(controls.IsEnabled(Ctl::MoveDownButton));
    EXPECT_FALSE(controls.IsEnabled(Ctl::PauseButton));
    EXPECT_FALSE(controls.IsEnabled(Ctl::StopButton));
  }
  // `noticeCount`: the notices shown so far, the failure's the last.
  void ExpectFailure(const char* status = "章节获取失败，请重试！", size_t noticeCount = 1) {
    // The status line carries the reason, while the notice is the same three-second error notice
    // for every failure; a failure also leaves the table, title and author empty.
    EXPECT_EQ(controls.GetText(Ctl::StatusLabel), G(status));
    const auto notices = controls.Notices();
    ASSERT_EQ(notices.size(), noticeCount);
    EXPECT_EQ(notices.back().title, G("提示"));
    EXPECT_EQ(notices.back().text, G("章节获取失败\r\n(3秒后自动关闭)"));
    EXPECT_EQ(notices.back().timeoutMs, 3000);
    EXPECT_EQ(notices.back().style, NoticeStyle::kError);
    EXPECT_EQ(table.RowCount(), 0);
    EXPECT_EQ(controls.GetText(Ctl::TitleLabel), "");
    EXPECT_EQ(controls.GetText(Ctl::AuthorLabel), "");
    ExpectControlsBack(false);
  }
  void ExpectSuccessNotice() {
    // Success shows a three-second info notice and turns the download button on as well.
    EXPECT_EQ(controls.GetText(Ctl::StatusLabel), G("小说章节名获取成功，请点击下载章节内容！"));
    const auto notices = controls.Notices();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back().title, G("提示"));
    EXPECT_EQ(notices.back().text, G("小说章节名获取完毕\r\n(3秒后自动关闭)"));
    EXPECT_EQ(notices.back().timeoutMs, 3000);
    EXPECT_EQ(notices.back().style, NoticeStyle::kInfo);
    ExpectControlsBack();
  }
  // Rows as (number, title, link, status, check).
  void ExpectRows(const std::vector<std::pair<Text, Text>>& linkTitle) {
    const auto rows = table.Snapshot();
    ASSERT_EQ(rows.size(), linkTitle.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      // Row numbers are 1-based decimal text, so the first row reads 1.
      EXPECT_EQ(rows[i].cells[kColNumber], Decimal(static_cast<long long>(i) + 1)) << i;
      EXPECT_EQ(rows[i].cells[kColLink], linkTitle[i].first) << i;
      EXPECT_EQ(rows[i].cells[kColTitle], linkTitle[i].second) << i;
      EXPECT_EQ(rows[i].cells[kColStatus], G("等待下载")) << i;
      EXPECT_EQ(rows[i].check, 1) << i;
    }
  }

  qvtest::TestSite site;
  MemoryTable table;
  MemoryControls controls;
  ChapterListFetch fetch{table, controls};
};

TEST_F(ChapterListFetchTest, TwoGroupRuleOnGbkPage) {
  site.Serve("/book/12/index.html", LingdianPage());
  UseRule("零点看书");
  SetAddress(site.Address("/book/12/index.html"));
  std::vector<int> rowsAtPump;
  // The hook runs each time the fetch pumps messages and records how many rows exist at that
  // moment.
  controls.SetPumpHook([&] { rowsAtPump.push_back(table.RowCount()); });
  RunFetch();

  ExpectRows({{"345.html", G("第一章 陨落的天才")},
              {"346.html", G("第二章 斗气大陆")},
              {"347.html", G("第三章 客人")}});
  // One pump per match, each after that match's row is added.
  EXPECT_EQ(rowsAtPump, (std::vector<int>{1, 2, 3}));  // messages pumped after every match
  // Full-width space before, half-width after: trimmed; the inner space stays.
  EXPECT_EQ(controls.GetText(Ctl::TitleLabel), G("斗破苍穹 外传"));
  // Unlike the title, the author loses its inner space: the page's 张 三 reads back as 张三.
  EXPECT_EQ(controls.GetText(Ctl::AuthorLabel), G("张三"));
  // The base address is the page address cut after its last slash.
  EXPECT_EQ(controls.GetText(Ctl::BaseAddressBox), site.Address("/book/12/"));
  // The last-row box receives the row count as text.
  EXPECT_EQ(controls.GetText(Ctl::LastRowBox), "3");
  ExpectSuccessNotice();
}

// The shared book site in each markup it offers reads back under its rule, and a chapter added
// to the book shows at the next fetch.
TEST_F(ChapterListFetchTest, BookSiteMarkupsReadUnderTheirRulesAndTheListGrows) {
  const struct {
    qvtest::BookMarkup markup;
    const char* rule;
  } cases[] = {{qvtest::BookMarkup::Biquge, "笔趣阁"}, {qvtest::BookMarkup::Lingdian, "零点看书"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    // A fresh book site for each markup, so request counts and chapters do not carry over between
    // cases.
    qvtest::BookSite book(4, false, c.markup);
    book.SetBook(G("天玄记"), G("张三"), {G("第一章 山门"), G("第二章 下山")}, {G("甲"), G("乙")});
    UseRule(c.rule);
    SetAddress(book.IndexAddress());
    table.DeleteAllRows();
    RunFetch();
    ExpectRows({{"1.html", G("第一章 山门")}, {"2.html", G("第二章 下山")}});
    EXPECT_EQ(controls.GetText(Ctl::TitleLabel), G("天玄记"));
    EXPECT_EQ(controls.GetText(Ctl::AuthorLabel), G("张三"));
    // The base address here is the book site's base followed by book/.
    EXPECT_EQ(controls.GetText(Ctl::BaseAddressBox), book.Base() + "book/");

    book.AddChapter(G("第三章 入城"), G("丙"));
    table.DeleteAllRows();
    RunFetch();
    ExpectRows({{"1.html", G("第一章 山门")}, {"2.html", G("第二章 下山")},
                {"3.html", G("第三章 入城")}});
    // Two requests of the index, one per fetch, so the third chapter came from a new download of
    // the list page.
    EXPECT_EQ(book.Requests("/book/index.html"), 2);
    EXPECT_EQ(book.ChapterPage(3).find(G("丙")) != std::string::npos, true);
  }
}

TEST_F(ChapterListFetchTest, FourGroupRuleGivesTwoRowsPerMatchInOrder) {
  site.Serve("/52/index.html", Zw52Page());
  UseRule("52中文网");
  SetAddress(site.Address("/52/index.html"));
  std::vector<int> rowsAtPump;
  controls.SetPumpHook([&] { rowsAtPump.push_back(table.RowCount()); });
  RunFetch();

  ExpectRows({{"1.html", G("第一章")},
              {"2.html", G("第二章")},
              {"3.html", G("第三章")},
              {"4.html", G("第四章")}});
  // A four-group pattern adds two rows per match and pumps once per match: two rows after the
  // first pump, four after the second.
  EXPECT_EQ(rowsAtPump, (std::vector<int>{2, 4}));
  EXPECT_EQ(controls.GetText(Ctl::TitleLabel), G("星辰变"));
  EXPECT_EQ(controls.GetText(Ctl::AuthorLabel), G("我吃西红柿"));
  EXPECT_EQ(controls.GetText(Ctl::LastRowBox), "4");
  ExpectSuccessNotice();
}

TEST_F(ChapterListFetchTest, ThreeGroupsIgnoreTheUnpairedGroup) {
  site.Serve("/book/12/index.html", LingdianPage());
  const Patterns p = RulePatterns("零点看书");
  // The third group has no partner and is left out, so each match still gives exactly one row.
  UsePatterns("<dd><a href=\"(.*?)\">(.*?)</a>(</dd>)", p.title, p.author);
  SetAddress(site.Address("/book/12/index.html"));
  RunFetch();
  ExpectRows({{"345.html", G("第一章 陨落的天才")},
              {"346.html", G("第二章 斗气大陆")},
              {"347.html", G("第三章 客人")}});
}

TEST_F(ChapterListFetchTest, Utf8PageWithCrLfTitlePattern) {
  site.Serve("/b/7/", WuduPage());  // UTF-8 bytes as written in this source
  UseRule("吾读小说网");
  SetAddress(site.Address("/b/7/"));
  RunFetch();
  // Links are stored as the page writes them, here as absolute paths.
  ExpectRows({{"/b/7/1.html", G("第一章 山边小村")}, {"/b/7/2.html", G("第二章 青牛镇")}});
  EXPECT_EQ(controls.GetText(Ctl::TitleLabel), G("凡人修仙传"));
  EXPECT_EQ(controls.GetText(Ctl::AuthorLabel), G("忘语"));
  // An absolute link strips three levels: the scheme and host remain.
  EXPECT_EQ(controls.GetText(Ctl::BaseAddressBox), site.Address(""));
  ExpectSuccessNotice();
}

TEST_F(ChapterListFetchTest, GzipEncodedPages) {
  // The marker is found in any letter case; the unpacked UTF-8 is converted too.
  site.Serve("/gz/index.html",
             {.body = GzipBytes(LingdianPage()), .headers = {{"content-encoding", "GZIP"}}});
  site.Serve("/gz8/", {.body = GzipBytes(WuduPage()), .headers = {{"Content-Encoding", "gzip"}}});
  UseRule("零点看书");
  SetAddress(site.Address("/gz/index.html"));
  RunFetch();
  EXPECT_EQ(table.RowCount(), 3);
  // CellText counts rows from 0, so row 2 is the third chapter.
  EXPECT_EQ(table.CellText(2, kColTitle), G("第三章 客人"));
  EXPECT_EQ(controls.GetText(Ctl::TitleLabel), G("斗破苍穹 外传"));

  UseRule("吾读小说网");
  SetAddress(site.Address("/gz8/"));
  RunFetch();
  EXPECT_EQ(table.RowCount(), 2);
  EXPECT_EQ(table.CellText(1, kColTitle), G("第二章 青牛镇"));
  ExpectSuccessNotice();
}

TEST_F(ChapterListFetchTest, NoTitleIsTheFailurePath) {
  site.Serve("/book/12/index.html", LingdianPage());
  const Patterns p = RulePatterns("零点看书");
  // The list pattern would still match; a title pattern that finds nothing alone is enough to fail
  // the fetch.
  UsePatterns(p.list, "<h2>(.*?)</h2>", p.author);
  SetAddress(site.Address("/book/12/index.html"));
  RunFetch();
  ExpectFailure();
  EXPECT_EQ(controls.GetText(Ctl::TitleLabel), "");
  EXPECT_EQ(controls.GetText(Ctl::AuthorLabel), "");
  // A title that is only spaces counts as none.
  site.Serve("/blank/", G("<h1>　 </h1>\r\n<dd><a href=\"1.html\">x</a></dd>"));
  UseRule("零点看书");
  SetAddress(site.Address("/blank/"));
  RunFetch();
  EXPECT_EQ(table.RowCount(), 0);
  EXPECT_EQ(controls.GetText(Ctl::StatusLabel), G("章节获取失败，请重试！"));
}

TEST_F(ChapterListFetchTest, InvalidTitlePatternFails) {
  site.Serve("/book/12/index.html", LingdianPage());
  const Patterns p = RulePatterns("零点看书");
  // The title pattern's group is never closed, so it cannot compile.
  UsePatterns(p.list, "<h1>(.*?</h1>", p.author);
  SetAddress(site.Address("/book/12/index.html"));
  RunFetch();
  ExpectFailure();
}

TEST_F(ChapterListFetchTest, UnreachableAddressFails) {
  UseRule("零点看书");
  // Nothing answers on this port, so the status names a connection failure rather than an HTTP
  // code.
  SetAddress("http://127.0.0.1:" + std::to_string(qvtest::ClosedPort()) + "/book/1/");
  RunFetch();
  ExpectFailure("章节获取失败：无法连接");
}

TEST_F(ChapterListFetchTest, NoChapterIsAFailedFetch) {
  site.Serve("/book/12/index.html", LingdianPage());
  const Patterns p = RulePatterns("零点看书");
  UsePatterns("<li>(.*?)</li>", p.title, p.author);  // one group: no pair
  SetAddress(site.Address("/book/12/index.html"));
  RunFetch();
  // The base address is written only when chapters were found, so it stays empty here.
  EXPECT_EQ(controls.GetText(Ctl::BaseAddressBox), "");
  ExpectFailure("章节获取失败：未找到章节，请检查规则");
}

// An error page is a failed fetch with its reason, though its markup fits the rule; so is a
// page whose title matches and whose chapter list does not.
TEST_F(ChapterListFetchTest, ErrorAnswersAreFailedFetchesWithTheirReason) {
  UseRule("零点看书");
  const std::string notFound = "<html><h1>404 Not Found</h1><hr><center>nginx</center></html>";
  site.Serve("/404/", SiteAnswer{.body = notFound, .status = 404});
  site.Serve("/500/", SiteAnswer{.body = LingdianPage(), .status = 500});
  // Served with the default status; its heading fits the title pattern, but no chapter list
  // follows.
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
      {"http://127.0.0.1:" + std::to_string(qvtest::ClosedPort()) + "/", "章节获取失败：无法连接"},
      {site.Address("/notitle/"), "章节获取失败：未找到章节，请检查规则"},  // "404 Not Found" as title
      {site.Address("/nolist/"), "章节获取失败：未找到章节，请检查规则"},
      {site.Address("/ok/"), nullptr},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.address);
    SetAddress(c.address);
    // The bar of a book downloaded before: every fetch starts it again.
    controls.SetProgress({.saved = 5, .failed = 2, .total = 9, .runDone = 7, .runTotal = 7});
    RunFetch();
    if (c.status != nullptr) {
      // Notices pile up on the same controls across cases, so case i has raised i + 1 of them by
      // now.
      ExpectFailure(c.status, i + 1);
      EXPECT_EQ(controls.LastProgress(), qv::BookProgress{});
    } else {
      EXPECT_EQ(controls.GetText(Ctl::TitleLabel), G("斗破苍穹 外传"));
      EXPECT_EQ(table.RowCount(), 3);
      ExpectSuccessNotice();
      // A successful fetch sets the progress total to the chapter count and leaves the other
      // fields at zero.
      EXPECT_EQ(controls.LastProgress(), qv::BookProgress{.total = 3});
    }
  }
}

TEST_F(ChapterListFetchTest, SecondStartClearsEverythingFirstAndOneFetchRunsAtATime) {
  site.Serve("/book/12/index.html", LingdianPage());
  UseRule("零点看书");
  SetAddress(site.Address("/book/12/index.html"));
  RunFetch();
  ASSERT_EQ(table.RowCount(), 3);
  // Turned on by hand so that the next Start is seen turning pause and stop off again.
  controls.SetEnabled(Ctl::PauseButton, true);
  controls.SetEnabled(Ctl::StopButton, true);

  // The server holds this answer until OpenGate, which keeps the fetch running while its state is
  // checked.
  site.Serve("/52/index.html", {.body = Zw52Page(), .held = true});
  UseRule("52中文网");
  SetAddress(site.Address("/52/index.html"));
  fetch.Start();
  ASSERT_TRUE(site.WaitHeld(1, 10000));
  // While the page is on its way: everything of the first fetch is gone, the controls are off.
  EXPECT_TRUE(fetch.Running());
  EXPECT_EQ(table.RowCount(), 0);
  EXPECT_EQ(controls.GetText(Ctl::TitleLabel), "");
  EXPECT_EQ(controls.GetText(Ctl::AuthorLabel), "");
  EXPECT_EQ(controls.GetText(Ctl::BaseAddressBox), "");
  EXPECT_EQ(controls.GetText(Ctl::StatusLabel), G("正在获取小说章节名，请稍等..."));
  for (Ctl c : {Ctl::FetchButton, Ctl::DownloadButton, Ctl::RuleWindow, Ctl::PauseButton,
                Ctl::StopButton, Ctl::DeleteSelectedButton, Ctl::MoveUpButton,
                Ctl::MoveDownButton}) {
    EXPECT_FALSE(controls.IsEnabled(c)) << static_cast<int>(c);
  }
  // A second press meanwhile starts nothing.
  const int requests = site.TotalRequests();
  const size_t statusWrites = controls.TextHistory(Ctl::StatusLabel).size();
  fetch.Start();
  EXPECT_EQ(controls.TextHistory(Ctl::StatusLabel).size(), statusWrites);

  site.OpenGate();
  WaitIdle();
  // No new request reached the server, so the second press started no download.
  EXPECT_EQ(site.TotalRequests(), requests);
  EXPECT_EQ(table.RowCount(), 4);
  EXPECT_EQ(controls.GetText(Ctl::TitleLabel), G("星辰变"));
  ExpectSuccessNotice();
}

TEST_F(ChapterListFetchTest, AddressReadAgainForTheBaseAddress) {
  site.Serve("/book/12/index.html", {.body = LingdianPage(), .held = true});
  UseRule("零点看书");
  SetAddress(site.Address("/book/12/index.html"));
  fetch.Start();
  ASSERT_TRUE(site.WaitHeld(1, 10000));
  // The address box is changed while the page is held; the base address is taken from the box as
  // it is after the page arrives, not from the address that was fetched.
  SetAddress("http://other/a/b/c.html");  // edited during the fetch
  site.OpenGate();
  WaitIdle();
  EXPECT_EQ(controls.GetText(Ctl::BaseAddressBox), "http://other/a/b/");
}

TEST_F(ChapterListFetchTest, ShutdownWhileTheTransferHangsEndsPromptly) {
  site.Serve("/book/12/index.html", {.body = LingdianPage(), .held = true});
  UseRule("零点看书");
  SetAddress(site.Address("/book/12/index.html"));
  fetch.Start();
  ASSERT_TRUE(site.WaitHeld(1, 10000));
  const auto t0 = std::chrono::steady_clock::now();
  // Shutdown is timed while the transfer is still held by the server.
  fetch.Shutdown();
  const auto waited = std::chrono::steady_clock::now() - t0;
  ResumeFetchesForTesting();
  EXPECT_FALSE(fetch.Running());
  EXPECT_LT(waited, std::chrono::seconds(20));  // the server never answers by itself
  // Nothing was written after the close, and no notice was raised for the aborted fetch.
  EXPECT_EQ(table.RowCount(), 0);
  EXPECT_TRUE(controls.Notices().empty());
  // A closed fetch starts no more.
  fetch.Start();
  EXPECT_FALSE(fetch.Running());
  // Releases the still-held request before the site goes out of scope.
  site.OpenGate();
}

TEST_F(ChapterListFetchTest, DestroyedRightAfterStartIsClean) {
  site.Serve("/book/12/index.html", LingdianPage());
  UseRule("零点看书");
  SetAddress(site.Address("/book/12/index.html"));
  // Twenty rounds of starting and destroying at once, each with its own table and controls.
  for (int i = 0; i < 20; ++i) {
    MemoryTable t;
    MemoryControls c;
    // The address and the title and list patterns are copied from the fixture's controls; the
    // author pattern is left unset.
    c.SetText(Ctl::AddressBox, controls.GetText(Ctl::AddressBox));
    c.SetText(Ctl::TitlePatternBox, controls.GetText(Ctl::TitlePatternBox));
    c.SetText(Ctl::ListPatternBox, controls.GetText(Ctl::ListPatternBox));
    {
      ChapterListFetch f(t, c);
      f.Start();
    }  // destroyed at once: the worker is ended and joined before t and c go
  }
  ResumeFetchesForTesting();
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Without a rule for the address nothing is fetched: the patterns shown are another site's.
TEST(ChapterListFetchRule, WithoutARuleForTheAddressNothingIsFetched) {
  qvtest::TestSite site;
  site.Serve("/book/12/index.html", "<h1>x</h1>");
  MemoryTable table;
  MemoryControls controls;
  table.AppendChapter("1", "old", "old.html", Utf8ToGbk("等待下载"), qv::kChecked);
  controls.SetText(Ctl::AddressBox, site.Address("/book/12/index.html"));
  controls.SetEnabled(Ctl::DownloadButton, true);
  bool hasRule = false;
  ChapterListFetch fetch{table, controls};
  // The check is called on Start; while it returns false, Start sends no request, reports the
  // missing rule in the status and an error notice, and leaves the table and buttons as they were.
  fetch.SetRuleCheck([&] { return hasRule; });
  fetch.Start();
  EXPECT_FALSE(fetch.Running());
  EXPECT_EQ(site.TotalRequests(), 0);
  const Text noRule = Utf8ToGbk("没有此网站的下载规则：请在规则设定中增加规则");
  EXPECT_EQ(controls.GetText(Ctl::StatusLabel), noRule);
  ASSERT_EQ(controls.Notices().size(), 1u);
  EXPECT_EQ(controls.Notices()[0].text, noRule);
  EXPECT_EQ(controls.Notices()[0].style, NoticeStyle::kError);
  EXPECT_EQ(table.RowCount(), 1);  // nothing touched
  EXPECT_TRUE(controls.IsEnabled(Ctl::FetchButton));
  EXPECT_TRUE(controls.IsEnabled(Ctl::DownloadButton));
  // With the rule the fetch goes ahead.
  hasRule = true;
  fetch.Start();
  while (fetch.Running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Exactly one request once the rule check passes.
  EXPECT_EQ(site.TotalRequests(), 1);
}

}  // namespace
}  // namespace qv
