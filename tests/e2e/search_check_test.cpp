// The whole program offscreen, its search and its browser windows: a book looked for on every
// rule's site from the search box (results as the sites answer, grouped and ranked, a failing
// site with its reason, 打开 fetching the list, 加入书架, Esc ending a search), a book behind a
// script browser check downloaded through the real embedded browser without a click, a check
// the user gives up, and a login made in the 登录网站 window.
#include <stdlib.h>

#include <QApplication>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "book_site.h"
#include "check_site.h"
#include "library/book_files.h"
#include "gui/box_text.h"
#include "gui/check_browser.h"
#include "gui/rule_window/rule_window.h"
#include "gui/rule_window/rule_window_hooks.h"
#include "gui/rule_window/rule_search_panel.h"
#include "gui/search_window.h"
#include "library/shelf.h"
#include "pacing/site_checks.h"
#include "pacing/site_pacing.h"
#include "program_window.h"
#include "rules/rule_store.h"
#include "rules/default_rules.h"
#include "rules/site_rule.h"
#include "text/encoding.h"
#include "web/http_fetch.h"

namespace qvtest {
namespace {

namespace fs = std::filesystem;
using qv::Text;

Text G(const std::string& utf8) { return qv::Utf8ToGbk(utf8); }
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// Handles events until `done` holds; false after `limitMs`.
bool WaitFor(const std::function<bool()>& done, int limitMs = 30000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QTest::qWait(5);
  }
  return true;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    std::string pattern = (fs::temp_directory_path() / "qv_sc_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::current_path(dir_);
    qv::SitePacing::Shared().ResetForTesting();
    qv::SiteChecks::Shared().ResetForTesting();
    // Cookies are a host's whatever its port: none of an earlier test's sites is left over.
    qv::ClearCookieStoreForTesting();
    QWebEngineProfile::defaultProfile()->cookieStore()->deleteAllCookies();
  }
  void TearDown() override {
    program.reset();
    notices.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    qv::SiteChecks::Shared().ResetForTesting();
    qv::ClearCookieStoreForTesting();
    fs::current_path(old_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A book of `chapters` chapters, served in the 笔趣阁 markup.
  static void PutBook(BookSite& site, const char* title, const char* author, int chapters) {
    std::vector<std::string> titles, bodies;
    for (int n = 1; n <= chapters; ++n) {
      titles.push_back(G("第" + std::to_string(n) + "章 山门"));
      bodies.push_back(G("第" + std::to_string(n) + "章的正文。"));
    }
    site.SetBook(G(title), G(author), titles, bodies);
  }

  // A rule of the 笔趣阁 markup for the site, with the search settings given (UTF-8; "": unset).
  static void AddRule(const char* name, const std::string& base, const std::string& searchAddress = "",
                      const char* body = "", const char* encoding = "", const char* results = "") {
    for (const qv::SiteRule& stored : qv::DefaultRuleSet()) {
      if (qv::TextDecode(stored.ruleName) != G("笔趣阁")) continue;
      qv::SiteRule rule;
      for (qv::RuleField f : qv::kRuleFields) rule.Field(f) = qv::TextDecode(stored.Field(f));
      rule.ruleName = G(name);
      rule.site = base;
      rule.settings.searchAddress = G(searchAddress);
      rule.settings.searchBody = G(body);
      rule.settings.searchEncoding = G(encoding);
      rule.settings.searchResults = G(results);
      qv::RuleStore().AddRule(rule);
    }
  }

  // The rule file: the default rules, then those AddRule adds.
  static void FreshRuleFile() {
    const qv::RuleStore store;
    std::error_code ec;
    fs::remove(store.FilePath(), ec);
    store.EnsureFile();
  }

  void OpenProgram() {
    notices = std::make_unique<NoticeLog>();
    program = std::make_unique<ProgramWindow>();
  }

  Text Status(int row) { return program->table().CellText(row, qv::kColStatus); }

  std::unique_ptr<NoticeLog> notices;
  std::unique_ptr<ProgramWindow> program;
  fs::path dir_, old_;
};

// ---- The search ------------------------------------------------------------------------------

class WindowSearchTest : public WindowTest {
 protected:
  // Site one lists its results by GET with a GBK keyword; site two by a POST of a UTF-8 form.
  static constexpr const char* kResults =
      "<li><a href=\"(.*?)\">(.*?)</a><span>(.*?)</span><em>(.*?)</em></li>";

  void ServeResults() {
    PutBook(one, "天玄记", "张三", 3);
    one.Handle("/search.php", [](const SiteRequest&) {
      return SiteAnswer{.body = G("<ul><li><a href=\"/book/index.html\">天玄记</a><span>张三</span>"
                                  "<em>第3章 山门</em></li>\n<li><a href=\"/other/index.html\">天玄记外传"
                                  "</a><span>李四</span><em>第1章</em></li></ul>")};
    });
    two.Handle("/search", [](const SiteRequest&) {
      return SiteAnswer{.body = "<ul><li><a href=\"/b/7/\">天玄记</a><span>张三</span><em>第2章</em></li></ul>",
                        .contentType = "text/html; charset=utf-8"};
    });
    broken.Serve("/search.php", SiteAnswer{.body = "error", .status = 500});
    FreshRuleFile();
    AddRule("本地书站", one.Base(), one.Address("/search.php?q={关键字}"), "", "GBK", kResults);
    AddRule("乙站", two.Base(), two.Address("/search"), "searchkey={关键字}", "UTF-8", kResults);
    AddRule("丙站", broken.Base(), broken.Address("/search.php?q={关键字}"), "", "", kResults);
  }

  qv::SearchWindow* Results() { return program->session().searchWindow(); }

  // Types the keyword into the search box and presses Enter.
  void SearchFor(const char* keyword) {
    auto* box = program->Find<QLineEdit>("编辑框_搜索");
    box->setFocus();
    box->setText(Q(keyword));
    QTest::keyClick(box, Qt::Key_Return);
  }

  QTreeWidgetItem* Line(int top, int child = -1) {
    QTreeWidgetItem* item = Results()->List()->topLevelItem(top);
    return child < 0 || item == nullptr ? item : item->child(child);
  }

  BookSite one;
  TestSite two{TestSite::Options{.host = "127.0.0.2"}};
  TestSite broken{TestSite::Options{.host = "127.0.0.3"}};
};

TEST_F(WindowSearchTest, ResultsOfEverySiteRankedAndGroupedFailureListedOpenAndShelf) {
  ServeResults();
  OpenProgram();
  SearchFor("天玄记");
  ASSERT_NE(Results(), nullptr);
  EXPECT_TRUE(Results()->isVisible());
  ASSERT_TRUE(WaitFor([&] { return Results()->Shown().finished; }));

  // Each site was asked in its own way.
  ASSERT_EQ(one.Log("/search.php").size(), 1u);
  EXPECT_EQ(one.Log("/search.php")[0].target, "/search.php?q=%CC%EC%D0%FE%BC%C7");
  ASSERT_EQ(two.Log("/search").size(), 1u);
  EXPECT_EQ(two.Log("/search")[0].method, "POST");
  EXPECT_EQ(two.Log("/search")[0].body, "searchkey=%E5%A4%A9%E7%8E%84%E8%AE%B0");

  // The exact title first, one line for the two sites that have it, each site's own line
  // beneath; then the title that holds the keyword.
  QTreeWidget* list = Results()->List();
  ASSERT_EQ(list->topLevelItemCount(), 2);
  using C = qv::SearchWindow::Column;
  EXPECT_EQ(Line(0)->text(C::kTitle), Q("天玄记"));
  EXPECT_EQ(Line(0)->text(C::kAuthor), Q("张三"));
  EXPECT_EQ(Line(0)->text(C::kLatest), Q("第3章 山门"));
  EXPECT_EQ(Line(0)->text(C::kSites), Q("本地书站、乙站"));
  ASSERT_EQ(Line(0)->childCount(), 2);
  EXPECT_EQ(Line(0, 0)->text(C::kAddress), QString::fromStdString(one.IndexAddress()));
  EXPECT_EQ(Line(0, 1)->text(C::kSites), Q("乙站"));
  EXPECT_EQ(Line(0, 1)->text(C::kAddress), QString::fromStdString(two.Address("/b/7/")));
  EXPECT_EQ(Line(0, 1)->text(C::kLatest), Q("第2章"));
  EXPECT_EQ(Line(1)->text(C::kTitle), Q("天玄记外传"));
  EXPECT_EQ(Line(1)->text(C::kAuthor), Q("李四"));
  EXPECT_EQ(Line(1)->text(C::kSites), Q("本地书站"));
  EXPECT_EQ(Line(1)->childCount(), 0);
  // The failing site below, with its reason.
  ASSERT_TRUE(Results()->Failures()->isVisibleTo(Results()));
  ASSERT_EQ(Results()->Failures()->count(), 1);
  EXPECT_EQ(Results()->Failures()->item(0)->text(), Q("丙站：HTTP 500"));
  EXPECT_EQ(Results()->Status()->text(), Q("搜索“天玄记”：在 3 个网站中找到 2 本书"));
  EXPECT_FALSE(Results()->findChild<QPushButton*>(Q("按钮_取消搜索"))->isEnabled());

  // 加入书架: the book on the shelf once, in the folder a download would give it.
  list->setCurrentItem(Line(1));
  QTest::mouseClick(Results()->findChild<QPushButton*>(Q("按钮_加入书架")), Qt::LeftButton);
  EXPECT_EQ(Results()->Status()->text(), Q("《天玄记外传》已加入书架"));
  QTest::mouseClick(Results()->findChild<QPushButton*>(Q("按钮_加入书架")), Qt::LeftButton);
  EXPECT_EQ(Results()->Status()->text(), Q("《天玄记外传》已经在书架上"));
  const std::vector<qv::ShelfBook> shelf = qv::Shelf(qv::EngineSession::ShelfPath()).Books();
  ASSERT_EQ(shelf.size(), 1u);
  EXPECT_EQ(shelf[0].title, G("天玄记外传"));
  EXPECT_EQ(shelf[0].author, G("李四"));
  EXPECT_EQ(shelf[0].rule, G("本地书站"));
  EXPECT_EQ(shelf[0].address, one.Address("/other/index.html"));
  EXPECT_EQ(shelf[0].folder, qv::AbsoluteFolder(G("天玄记外传")));

  // A double-click on a site's line: its address in the box, and its list fetched.
  const QRect at = list->visualItemRect(Line(0, 0));
  ASSERT_FALSE(at.isEmpty());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at.center());
  EXPECT_EQ(program->Text("编辑框_章节列表网址"), one.IndexAddress());
  ASSERT_TRUE(program->Settle());
  EXPECT_EQ(program->table().RowCount(), 3);
  EXPECT_EQ(program->Text("标签_书名"), G("天玄记"));
  EXPECT_EQ(one.Requests("/book/index.html"), 1);
  EXPECT_TRUE(program->Enabled("按钮_下载章节内容"));
}

TEST_F(WindowSearchTest, NothingToSearchWithAndNoKeywordAreSaidOnTheStatusLine) {
  FreshRuleFile();
  OpenProgram();
  SearchFor("天玄记");
  EXPECT_EQ(program->Text("标签4"),
            G("没有能搜索的规则：在规则设定里给网站的规则填上“搜索网址”和“搜索结果正则表达式”"));
  ServeResults();
  SearchFor("  ");
  EXPECT_EQ(program->Text("标签4"), G("请输入要搜索的书名或作者"));
  EXPECT_EQ(one.TotalRequests(), 0);
}

// Esc ends a search that waits for a site: what came stays, nothing later comes.
TEST_F(WindowSearchTest, EscEndsTheSearchAndKeepsWhatCame) {
  ServeResults();
  TestSite silent(TestSite::Options{.host = "127.0.0.4"});
  silent.Serve("/s", SiteAnswer{.silent = true});
  AddRule("丁站", silent.Base(), silent.Address("/s?q={关键字}"), "", "", kResults);
  OpenProgram();
  SearchFor("天玄记");
  ASSERT_TRUE(WaitFor([&] { return Results()->Shown().answered == 3; }));
  EXPECT_TRUE(Results()->Running());
  EXPECT_TRUE(Results()->findChild<QPushButton*>(Q("按钮_取消搜索"))->isEnabled());
  QTest::keyClick(Results(), Qt::Key_Escape);
  EXPECT_FALSE(Results()->Running());
  ASSERT_TRUE(WaitFor([&] { return Results()->Shown().finished; }));
  EXPECT_TRUE(Results()->Shown().cancelled);
  EXPECT_EQ(Results()->List()->topLevelItemCount(), 2);
  EXPECT_EQ(Results()->Status()->text(), Q("搜索“天玄记”已取消：找到 2 本书"));
  EXPECT_FALSE(Results()->findChild<QPushButton*>(Q("按钮_取消搜索"))->isEnabled());
  EXPECT_TRUE(Results()->isVisible());
}

// The rule window shows the rule's search settings, writes an edit only when set, and tests
// the rule's search step by step.
TEST_F(WindowSearchTest, TheRuleWindowShowsTheSearchSettingsAndTestsTheSearch) {
  ServeResults();
  OpenProgram();
  program->TypeAddress(one.IndexAddress());
  qv::RuleWindow* rules = qv::RuleWindowOf(program->window());
  ASSERT_NE(rules, nullptr);
  qv::RuleSearchPanel* panel = rules->SearchPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_FALSE(panel->isVisibleTo(rules));
  QTest::mouseClick(panel->ToggleButton(), Qt::LeftButton);
  EXPECT_TRUE(panel->isVisibleTo(rules));
  using S = qv::RuleSetting;
  EXPECT_EQ(qv::WidgetText(rules->SettingBox(S::kSearchAddress)), one.Address("/search.php?q=") + G("{关键字}"));
  EXPECT_EQ(qv::WidgetText(rules->SettingBox(S::kSearchBody)), "");
  EXPECT_EQ(panel->EncodingChoice()->currentText(), Q("GBK"));
  EXPECT_EQ(qv::WidgetText(rules->SettingBox(S::kSearchResults)), kResults);

  // The test: the request, the status, the books found.
  panel->KeywordBox()->setText(Q("天玄记"));
  QTest::mouseClick(panel->TestButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return !panel->TestUnderWay(); }));
  const std::string shown = rules->TestResultView()->toPlainText().toStdString();
  EXPECT_NE(shown.find("/search.php?q=%CC%EC%D0%FE%BC%C7"), std::string::npos) << shown;
  EXPECT_NE(shown.find("HTTP 状态：200"), std::string::npos) << shown;
  EXPECT_NE(shown.find("搜索结果：2 本"), std::string::npos) << shown;
  EXPECT_NE(shown.find("天玄记外传 / 李四 / 第1章"), std::string::npos) << shown;

  // A setting chosen is written; emptied, it is taken off the rule again (乙站 keeps its own).
  const auto bodies = [] {
    const std::string text = ReadAll(qv::RuleStore().FilePath());
    int n = 0;
    for (size_t at = 0; (at = text.find(G("搜索参数="), at)) != std::string::npos; ++at) ++n;
    return n;
  };
  ASSERT_EQ(bodies(), 1);
  panel->EncodingChoice()->setCurrentText(Q("UTF-8"));
  rules->SettingBox(S::kSearchBody)->setText(Q("k={关键字}"));
  EXPECT_EQ(bodies(), 2);
  EXPECT_NE(ReadAll(qv::RuleStore().FilePath()).find(G("搜索参数=\"k={关键字}\"")), std::string::npos);
  EXPECT_EQ(rules->ShownRule()->settings.searchEncoding, "UTF-8");
  EXPECT_EQ(rules->ShownRule()->settings.searchBody, G("k={关键字}"));
  rules->SettingBox(S::kSearchBody)->clear();
  EXPECT_EQ(bodies(), 1);
  // Without a keyword the test says what is missing instead of asking the site.
  panel->KeywordBox()->clear();
  QTest::mouseClick(panel->TestButton(), Qt::LeftButton);
  EXPECT_EQ(rules->TestResultView()->toPlainText(), Q("请在“搜索测试”中输入要搜索的书名或作者"));
  EXPECT_EQ(one.Log("/search.php").size(), 1u);
}

// ---- Browser checks and logins ---------------------------------------------------------------

class BrowserWindowTest : public WindowTest {
 protected:
  qv::BrowserChecks& Checks() { return program->session().browserChecks(); }
  std::string Cookies() { return ReadAll(qv::EngineSession::CookiePath()); }
};

// The list and every chapter behind a check whose script sets a cookie bound to the User-Agent
// and reloads: the embedded browser passes it once, unasked, and the HTTP side goes on with the
// cookie; no check page ends up in a chapter.
TEST_F(BrowserWindowTest, TheWholeBookDownloadsPastAScriptCheckPassedOnce) {
  BookSite site;
  PutBook(site, "天玄记", "张三", 4);
  PutCheckInFront(site);
  FreshRuleFile();
  AddRule("本地书站", site.Base());
  OpenProgram();
  program->TypeAddress(site.IndexAddress());
  ASSERT_TRUE(program->FetchChapters(60000));
  ASSERT_EQ(program->table().RowCount(), 4);
  ASSERT_TRUE(program->Download(60000));
  for (int r = 0; r < 4; ++r) EXPECT_EQ(Status(r), G("下载完毕")) << r;
  EXPECT_EQ(Checks().ChecksOpened(), 1);
  EXPECT_TRUE(Checks().Windows().empty());
  for (int n = 1; n <= 4; ++n) {
    const std::string chapter = qv::ReadFileBytes(G("天玄记/" + std::to_string(n) + ".txt"));
    EXPECT_NE(chapter.find(G("正文")), std::string::npos) << n;
    EXPECT_EQ(chapter.find("Checking"), std::string::npos) << n;
  }
  // The browser's cookie, made for the one User-Agent, is kept for the next start.
  EXPECT_NE(Cookies().find(std::string(kCheckCookie) + "\t" + TokenFor(qv::BrowserUserAgent())),
            std::string::npos)
      << Cookies();
}

// A check that never passes: the user closing its window ends that site's chapters with
// "需要浏览器验证" (the status line saying what the run waits for meanwhile); a book of another
// site downloads whole afterwards.
TEST_F(BrowserWindowTest, ClosingTheCheckWindowGivesTheSiteUpOthersGoOn) {
  BookSite stuck;
  PutBook(stuck, "天玄记", "张三", 3);
  PutCheckInFront(stuck, false, "/book/", "/book/index.html");
  BookSite other(32, false, BookMarkup::Biquge, "127.0.0.2");
  PutBook(other, "山河志", "王五", 2);
  FreshRuleFile();
  AddRule("本地书站", stuck.Base());
  AddRule("二号书站", other.Base());
  OpenProgram();
  program->TypeAddress(stuck.IndexAddress());
  ASSERT_TRUE(program->FetchChapters(30000));
  ASSERT_EQ(program->table().RowCount(), 3);
  // The check window shows the site and what to do; the user closes it.
  QString title, hint;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    const std::vector<qv::SiteBrowserWindow*> open = Checks().Windows();
    // The status line says what the run waits for while the window is open.
    if (open.empty() || program->Text("标签4") != G("网站要求浏览器验证，等待中…")) return;
    title = open.front()->windowTitle();
    if (auto* label = open.front()->findChild<QLabel*>(Q("标签_验证提示"))) hint = label->text();
    open.front()->close();
  });
  closer.start(20);
  ASSERT_TRUE(program->Download(60000));
  closer.stop();
  EXPECT_EQ(title, Q("网站验证：127.0.0.1"));
  EXPECT_NE(hint.indexOf(Q("关闭窗口就是放弃验证")), -1) << hint.toStdString();
  EXPECT_EQ(Checks().ChecksOpened(), 1);
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(Status(r).rfind(G("需要浏览器验证"), 0), 0u) << qv::GbkToUtf8(Status(r));
    EXPECT_EQ(program->table().CheckState(r), 1);
  }
  EXPECT_FALSE(qv::RegularFileExists(G("天玄记/1.txt")));

  program->TypeAddress(other.IndexAddress());
  ASSERT_TRUE(program->FetchChapters(30000));
  ASSERT_EQ(program->table().RowCount(), 2);
  ASSERT_TRUE(program->Download(60000));
  for (int r = 0; r < 2; ++r) EXPECT_EQ(Status(r), G("下载完毕")) << r;
  EXPECT_EQ(Checks().ChecksOpened(), 1);
}

// 登录网站: the rule's site in the browser; the cookie its login sets is kept when the window
// closes, and the members-only chapters come with it.
TEST_F(BrowserWindowTest, ALoginInTheLoginWindowKeepsItsCookieForTheDownload) {
  BookSite site;
  PutBook(site, "天玄记", "张三", 2);
  site.Serve("/", "<html><body>welcome<script>document.cookie=\"member=yes; max-age=86400\";</script></body></html>");
  site.SetGuard([](const SiteRequest& r) -> std::optional<SiteAnswer> {
    if (r.path == "/" || r.path == "/book/index.html") return std::nullopt;
    if (CookieValue(r.Header("Cookie"), "member") == "yes") return std::nullopt;
    return SiteAnswer{.body = G("<html><body>请先登录</body></html>"), .status = 401};
  });
  FreshRuleFile();
  AddRule("本地书站", site.Base());
  OpenProgram();
  program->TypeAddress(site.IndexAddress());
  qv::RuleWindow* rules = qv::RuleWindowOf(program->window());
  ASSERT_NE(rules, nullptr);
  rules->SearchPanel()->ToggleButton()->click();
  QTest::mouseClick(rules->SearchPanel()->LoginButton(), Qt::LeftButton);
  ASSERT_EQ(Checks().Windows().size(), 1u);
  qv::SiteBrowserWindow* login = Checks().Windows().front();
  EXPECT_EQ(login->windowTitle(), Q("登录网站：127.0.0.1"));
  ASSERT_TRUE(WaitFor([&] { return !Checks().BrowserCookiesFor("127.0.0.1").empty(); }));
  EXPECT_EQ(Cookies().find("member"), std::string::npos);
  login->close();
  EXPECT_NE(Cookies().find("member\tyes"), std::string::npos) << Cookies();
  EXPECT_TRUE(Checks().Windows().empty());

  ASSERT_TRUE(program->FetchChapters(30000));
  ASSERT_EQ(program->table().RowCount(), 2);
  ASSERT_TRUE(program->Download(60000));
  for (int r = 0; r < 2; ++r) EXPECT_EQ(Status(r), G("下载完毕")) << r;
  EXPECT_EQ(Checks().ChecksOpened(), 0);
}

// The cookies kept by an earlier start are in the browser too: the login window of a site
// logged into yesterday sends its cookie; an expired one and other lines of the file are not sent.
TEST_F(BrowserWindowTest, TheKeptCookiesAreSentByTheBrowserOfTheNextStart) {
  TestSite site(TestSite::Options{.host = "127.0.0.5"});
  site.Serve("/", "<html><body>welcome back</body></html>");
  FreshRuleFile();
  {
    std::ofstream out(qv::EngineSession::CookiePath(), std::ios::binary);
    out << "# Netscape HTTP Cookie File\n"
        << "127.0.0.5\tFALSE\t/\tFALSE\t0\tmember\tyes\n"
        << "127.0.0.5\tFALSE\t/\tFALSE\t1000\told\tgone\n"
        << "not a cookie line\n";
  }
  OpenProgram();
  ASSERT_TRUE(Checks().OpenLogin(site.Base()));
  ASSERT_TRUE(WaitFor([&] { return site.Requests("/") > 0; }));
  EXPECT_EQ(site.Log("/")[0].Header("Cookie"), "member=yes");
  EXPECT_EQ(site.Log("/")[0].Header("User-Agent"), qv::BrowserUserAgent());
  Checks().Windows().front()->close();
  EXPECT_TRUE(Checks().Windows().empty());
}

}  // namespace
}  // namespace qvtest
