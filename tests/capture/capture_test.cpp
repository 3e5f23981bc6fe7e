// Page capture through the real browser engine, offscreen, against the local test site: the
// browser on its own (lazy view, stale loads, addresses), the book session's capture over it
// where only a real engine shows the behaviour (text written by scripts, pages that never
// finish loading, decoding, the view made on first use), and the real main window. The
// capture's rules (the length limit, retries, pause and stop) are tested with an in-memory
// browser in the download tests.
#include <QCheckBox>
#include <algorithm>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>

#include "download/book_session.h"
#include "download/download_state.h"
#include "download/page_loader.h"
#include "gui/box_text.h"
#include "gui/engine_session.h"
#include "gui/main_window.h"
#include "gui/notices.h"
#include "gui/web_page_browser.h"
#include "session_fixture.h"
#include "test_site.h"
#include "text/encoding.h"

namespace qvtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::Text;

Text G(const std::string& utf8) { return qv::Utf8ToGbk(utf8); }

// Handles events until done() or the limit; true when done.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QEventLoop loop;
    QTimer::singleShot(1, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

void PumpFor(std::chrono::milliseconds span) {
  PumpUntil([] { return false; }, span);
}

std::string FileUtf8(const Text& gbkPath) {
  std::ifstream in(qv::FsPath(gbkPath), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return qv::GbkToUtf8(bytes);
}

// A JavaScript string literal of UTF-8 text (no quotes or backslashes in the tests' texts
// except line ends).
std::string JsLiteral(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out + "'";
}

// The markers of the rule 2345小说（仅测试）.
const std::string kLeft = "正在玩命为您加载中，请稍后！";
const std::string kRight = "上一章";

// A chapter page whose body between the markers is empty in the HTML and written by a script
// once the page has loaded. `extra` goes into the page's head (UTF-8).
std::string ScriptedPageUtf8(const std::string& body, const std::string& extra = "") {
  return "<html><head><title>章节</title>" + extra +
         "</head><body><div>首页 &gt; 目录</div>"
         "<div>" + kLeft + "<span id=\"c\" style=\"white-space:pre\"></span>" + kRight +
         " 下一章</div>"
         "<script>window.addEventListener('load', function () {"
         " document.getElementById('c').textContent = " + JsLiteral(body) + "; });</script>"
         "</body></html>";
}

// The same page served in GBK, as the sites of the rule do.
qvtest::SiteAnswer Scripted(const std::string& body) {
  return {qv::Utf8ToGbk(ScriptedPageUtf8(body))};
}

// Its start only: the body never ends, so the page never finishes loading.
qvtest::SiteAnswer Hanging(const std::string& body) {
  std::string page = ScriptedPageUtf8(body);
  page.resize(page.find("</body>"));
  // Written by the HTML itself, not by the script, so it shows while loading.
  page += "<div>" + kLeft + body + kRight + "</div>";
  return {qv::Utf8ToGbk(page), "text/html; charset=gbk", true};
}

// The browser's own behaviour: the view made on first use, reports of the latest load only.
class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host = std::make_unique<QWidget>();
    new QVBoxLayout(host.get());
    host->setEnabled(false);
    host->hide();
    browser = std::make_unique<qv::WebEnginePageBrowser>(host.get());
    browser->SetLoadFinishedHandler([this] { ++reports; });
  }
  void TearDown() override {
    browser.reset();
    host.reset();
  }

  Text Url(const std::string& path) { return site.Base() + path; }
  // Navigates and waits for the report.
  bool Load(const std::string& path) {
    const int before = reports;
    browser->Navigate(Url(path));
    return PumpUntil([&] { return reports > before; });
  }

  TestSite site;
  std::unique_ptr<QWidget> host;
  std::unique_ptr<qv::WebEnginePageBrowser> browser;
  int reports = 0;
};

// An error status of the page is reported as its load problem, even when the error page shows
// the chapter's text; a page that loads well has none.
TEST_F(BrowserTest, AnErrorStatusIsTheLoadProblem) {
  qvtest::SiteAnswer gone = Scripted("错误页里的正文");
  gone.status = 404;
  site.Set("gone.html", {gone});
  site.Set("ok.html", {Scripted("正文")});
  ASSERT_TRUE(Load("gone.html"));
  EXPECT_EQ(browser->LoadProblem(), "HTTP 404");
  ASSERT_TRUE(Load("ok.html"));
  EXPECT_EQ(browser->LoadProblem(), "");
}

TEST_F(BrowserTest, TheViewIsMadeOnFirstNavigationInsideTheHiddenDisabledContainer) {
  EXPECT_EQ(browser->View(), nullptr);
  EXPECT_EQ(browser->PageText(), "");
  browser->StopLoading();
  EXPECT_EQ(browser->View(), nullptr);
  EXPECT_TRUE(host->findChildren<QWebEngineView*>().empty());

  site.Set("a.html", {Scripted("脚本写出的正文")});
  ASSERT_TRUE(Load("a.html"));
  QWebEngineView* view = browser->View();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->parentWidget(), host.get());
  EXPECT_FALSE(view->isVisible());
  EXPECT_FALSE(host->isVisible());
  EXPECT_FALSE(host->isEnabled());
  EXPECT_EQ(browser->PageText(),
            G("首页 > 目录\r\n" + kLeft + "脚本写出的正文" + kRight + " 下一章"));
  // One view for every later navigation.
  ASSERT_TRUE(Load("a.html"));
  EXPECT_EQ(browser->View(), view);
  EXPECT_EQ(host->findChildren<QWebEngineView*>().size(), 1u);
}

TEST_F(BrowserTest, AStoppedOrSupersededLoadNeverReportsAsTheNextPage) {
  site.Set("hang.html", {Hanging("挂起页面的正文")});
  site.Set("one.html", {Scripted("第一页的正文")});
  site.Set("two.html", {Scripted("第二页的正文")});

  // Stopped, then the next page: one report, the next page's text.
  browser->Navigate(Url("hang.html"));
  ASSERT_TRUE(PumpUntil([&] { return site.OpenHangs() == 1; }));
  browser->StopLoading();
  EXPECT_EQ(reports, 0);
  ASSERT_TRUE(Load("one.html"));
  PumpFor(300ms);
  EXPECT_EQ(reports, 1);
  EXPECT_NE(browser->PageText().find(G("第一页的正文")), std::string::npos);

  // Superseded while loading: the same.
  browser->Navigate(Url("hang.html"));
  ASSERT_TRUE(PumpUntil([&] { return site.Requests("hang.html") == 2; }));
  ASSERT_TRUE(Load("two.html"));
  PumpFor(300ms);
  EXPECT_EQ(reports, 2);
  EXPECT_NE(browser->PageText().find(G("第二页的正文")), std::string::npos);

  // Stopped and the same address again (a retry): the retry's load is the one reported.
  site.Set("retry.html", {Hanging("第一次挂起"), Scripted("重试时加载完的正文")});
  browser->Navigate(Url("retry.html"));
  ASSERT_TRUE(PumpUntil([&] { return site.Requests("retry.html") == 1; }));
  PumpFor(200ms);  // the hanging page shows its start
  browser->StopLoading();
  ASSERT_TRUE(Load("retry.html"));
  PumpFor(300ms);
  EXPECT_EQ(reports, 3);
  const Text text = browser->PageText();
  EXPECT_NE(text.find(G("重试时加载完的正文")), std::string::npos);
  EXPECT_EQ(text.find(G("第一次挂起")), std::string::npos);
}

TEST_F(BrowserTest, AFailedLoadGivesNoTextNotThePreviousPage) {
  site.Set("one.html", {Scripted("上一页的正文")});
  ASSERT_TRUE(Load("one.html"));
  ASSERT_NE(browser->PageText(), "");

  // Nothing listens on port 1 of 127.0.0.1.
  const int before = reports;
  browser->Navigate("http://127.0.0.1:1/c.html");
  ASSERT_TRUE(PumpUntil([&] { return reports > before; }));
  EXPECT_EQ(browser->PageText(), "");

  // Addresses the browser does not load finish at once, empty, from the event loop.
  for (const char* address : {"file:///etc/hostname", "javascript:alert(1)", ""}) {
    SCOPED_TRACE(address);
    const int n = reports;
    browser->Navigate(address);
    EXPECT_EQ(reports, n);  // not inside Navigate
    ASSERT_TRUE(PumpUntil([&] { return reports > n; }, 2s));
    EXPECT_EQ(browser->PageText(), "");
  }
}

TEST_F(BrowserTest, ScriptDialogsAreAnsweredAndLineBreaksAreCrLf) {
  // A modal box from a hidden browser would stop the capture until someone closed it.
  site.Set("d.html", {{qv::Utf8ToGbk("<html><body><div>第一行</div><div>第二行</div><pre>甲\n乙</pre>"
                                    "<script>alert('广告'); confirm('确定?'); prompt('输入');"
                                    "</script></body></html>")}});
  ASSERT_TRUE(Load("d.html"));
  EXPECT_EQ(browser->PageText(), G("第一行\r\n第二行\r\n甲\r\n乙"));
}

TEST(BrowserAddress, UrlOfAddress) {
  const struct {
    const char* address;
    const char* url;  // empty: not loaded
  } cases[] = {
      {"http://www.example.com/1/2.html", "http://www.example.com/1/2.html"},
      {"HTTPS://Example.com:8443/a.html?x=1", "https://example.com:8443/a.html?x=1"},
      {"www.example.com/3.html", "http://www.example.com/3.html"},
      {"  http://a.test/b.html ", "http://a.test/b.html"},
      {"http://a.test/第一章.html", "http://a.test/%E7%AC%AC%E4%B8%80%E7%AB%A0.html"},
      {"file:///etc/passwd", ""},
      {"javascript:alert(1)", ""},
      {"ftp://a.test/x", ""},
      {"http://", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const QUrl url = qv::WebEnginePageBrowser::UrlOfAddress(G(c.address));
    EXPECT_EQ(url.toString(QUrl::FullyEncoded).toStdString(), c.url);
  }
}

// The book session's page capture over the real browser, reached as the program reaches it:
// through BrowserPageLoader, the capture thread waiting for each page while this (the window)
// thread handles the browser's events. One browser for all of them, as in the program.
class SessionCaptureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host_ = new QWidget;
    new QVBoxLayout(host_);
    host_->setEnabled(false);
    host_->hide();
    browser_ = new qv::WebEnginePageBrowser(host_);
    queue_ = new QObject;
  }
  static void TearDownTestSuite() {
    delete queue_;
    delete browser_;
    delete host_;
    queue_ = nullptr;
    browser_ = nullptr;
    host_ = nullptr;
  }
  // Work for the browser, queued to this thread (run at once when already here).
  static void Post(std::function<void()> work) {
    if (QThread::currentThread() == queue_->thread()) {
      work();
    } else {
      QMetaObject::invokeMethod(queue_, std::move(work), Qt::QueuedConnection);
    }
  }

  void SetUp() override {
    oldCwd_ = fs::current_path();
    char pattern[] = "/tmp/qv_capture_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::current_path(dir_);
    qv::CreateProcessObjects();
    MakeSession(*browser_);
    rule.name = G("2345小说（仅测试）");
    rule.leftMarker = G(kLeft);
    rule.rightMarker = G(kRight);
    rule.pageCapture = true;
    qv::SessionOptions options;
    options.autoMerge = false;
    session->SetOptions(options);
    session->SetBook(G("天玄记"), G("张三"), site.Base());
  }

  void TearDown() override {
    recorder.reset();
    session.reset();
    loader.reset();
    qv::ExitCleanup();
    browser_->StopLoading();
    fs::current_path(oldCwd_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void MakeSession(qv::PageBrowser& browser) {
    recorder.reset();
    session.reset();
    loader = std::make_unique<qv::BrowserPageLoader>(browser, &Post);
    session = std::make_unique<qv::BookSession>(loader.get());
    recorder = std::make_unique<SessionRecorder>(*session);
  }

  // A checked row whose page the site answers with `answers`; returns its path.
  std::string AddRow(const std::string& title, std::vector<SiteAnswer> answers) {
    const std::string path = "c" + std::to_string(rows.size() + 1) + ".html";
    site.Set(path, std::move(answers));
    qv::BookRow row;
    row.number = qv::RowNumberText(static_cast<int>(rows.size()));
    row.title = G(title);
    row.link = path;
    row.address = site.Base() + path;
    rows.push_back(row);
    session->SetRows(rows);
    return path;
  }

  // Downloads the checked rows with the rule as it stands; returns the run's result once it
  // has ended, the browser's events handled meanwhile. The browser's work for the capture never
  // runs an event loop of its own inside this one: a timer sees no deeper loop.
  qv::RunResult Download() {
    session->SetRule(rule);
    int deepest = 0;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout,
                     [&] { deepest = std::max(deepest, QThread::currentThread()->loopLevel()); });
    look.start(1);
    EXPECT_TRUE(session->Download());
    EXPECT_TRUE(PumpUntil([&] { return session->Quiet(); }, 60s));
    EXPECT_EQ(deepest, 1) << "an event loop ran inside the browser's work";
    return session->WaitForRun();
  }

  std::vector<Text> History(int row) { return recorder->StatusHistory(row); }
  static std::vector<Text> Texts(std::initializer_list<const char*> list) {
    std::vector<Text> out;
    for (const char* s : list) out.push_back(G(s));
    return out;
  }
  std::string Chapter(int row) { return FileUtf8(session->ChapterFile(row)); }

  static QWidget* host_;
  static qv::WebEnginePageBrowser* browser_;
  static QObject* queue_;
  TestSite site;
  qv::Rule rule;
  std::vector<qv::BookRow> rows;
  std::unique_ptr<qv::BrowserPageLoader> loader;
  std::unique_ptr<qv::BookSession> session;
  std::unique_ptr<SessionRecorder> recorder;
  fs::path dir_, oldCwd_;
};

QWidget* SessionCaptureTest::host_ = nullptr;
qv::WebEnginePageBrowser* SessionCaptureTest::browser_ = nullptr;
QObject* SessionCaptureTest::queue_ = nullptr;

TEST_F(SessionCaptureTest, ABodyWrittenByScriptIsCapturedWhereTheHttpDownloadMissesIt) {
  const std::string body = "　　这一段正文由页面脚本在加载后写出。";
  AddRow("第一章 脚本", {Scripted(body)});
  const qv::RunResult run = Download();
  EXPECT_EQ(History(0), Texts({"等待下载", "正在下载", "下载完毕"}));
  EXPECT_EQ(Chapter(0), "第一章 脚本\r\n" + body);
  EXPECT_FALSE(session->Row(0).checked);
  EXPECT_EQ(run.saved, 1);
  EXPECT_EQ(session->StatusLine(),
            G("有0个章节的内容下载失败，请点击继续下载，或直接手动合并小说"));

  // Over HTTP the same page has nothing between the markers but the empty element.
  rule.pageCapture = false;
  session->SetChecked(0, true);
  Download();
  EXPECT_EQ(session->Row(0).state, qv::ChapterState::Saved());
  EXPECT_EQ(Chapter(0).find("这一段正文"), std::string::npos);
  EXPECT_EQ(site.Requests("c1.html"), 2);
}

TEST_F(SessionCaptureTest, APageDeclaringUtf8GivesTheRightTextAndIsNotConvertedTwice) {
  const std::string body = "中文正文：甲乙丙丁戊己庚辛壬癸";
  // Served as UTF-8, declared in capitals, and the declaration also shows in the page's text,
  // which is what the capture looks at.
  const std::string declared =
      "<meta http-equiv=\"Content-Type\" content=\"text/html; CHARSET=UTF-8\">";
  std::string utf8Page = ScriptedPageUtf8(body, declared);
  utf8Page.insert(utf8Page.find("</body>"), "<div>编码 CHARSET=UTF-8</div>");
  AddRow("一", {{utf8Page, "text/html; charset=utf-8"}});
  // Served as GBK while its text names "charset=\"utf-8".
  std::string gbkPage = ScriptedPageUtf8(body);
  gbkPage.insert(gbkPage.find("</body>"), "<div>meta charset=\"utf-8\"</div>");
  AddRow("二", {{qv::Utf8ToGbk(gbkPage)}});
  const qv::RunResult run = Download();
  EXPECT_EQ(Chapter(0), "一\r\n" + body);
  EXPECT_EQ(Chapter(1), "二\r\n" + body);
  EXPECT_EQ(run.failed, 0);
}

// A chapter split over two pages whose next-page link the page's script writes: it is found in
// the rendered page's markup (its text shows only the caption), and both pages' texts are saved.
TEST_F(SessionCaptureTest, ASplitChapterFollowsTheLinkInTheRenderedPagesMarkup) {
  rule.settings.pagePattern = G("<a href=\"([^\"]+)\">下一页</a>");
  std::string first = ScriptedPageUtf8("第一页由脚本写出的正文。\n");
  first.insert(first.find("</body>"),
               "<div id=\"n\"></div><script>document.getElementById('n').innerHTML ="
               " '<a href=\"c1_2.html\">下一页</a>';</script>");
  site.Set("c1_2.html", {Scripted("第二页由脚本写出的正文。")});
  AddRow("一", {{qv::Utf8ToGbk(first)}});
  Download();
  EXPECT_EQ(History(0), Texts({"等待下载", "正在下载", "正在下载 第2页", "下载完毕"}));
  EXPECT_EQ(Chapter(0), "一\r\n第一页由脚本写出的正文。\r\n第二页由脚本写出的正文。");
  EXPECT_EQ(site.Requests("c1_2.html"), 1);
}

TEST_F(SessionCaptureTest, WithoutACheckedRowNothingChangesAndNoBrowserIsMade) {
  // A browser of its own, never used before.
  QWidget host;
  new QVBoxLayout(&host);
  qv::WebEnginePageBrowser fresh(&host);
  MakeSession(fresh);
  session->SetBook(G("天玄记"), G("张三"), site.Base());
  AddRow("一", {Scripted("第一章的正文，足够长了吧")});
  AddRow("二", {Scripted("第二章的正文，足够长了吧")});
  session->SetChecked(0, false);
  session->SetChecked(1, false);
  session->SetHighlighted({1});
  const std::vector<qv::BookRow> before = session->Rows();
  session->SetRule(rule);
  EXPECT_FALSE(session->Download());
  PumpFor(100ms);
  EXPECT_EQ(session->Rows(), before);
  EXPECT_EQ(site.TotalRequests(), 0);
  EXPECT_EQ(fresh.View(), nullptr);
  recorder.reset();
  session.reset();
  loader.reset();
}

TEST_F(SessionCaptureTest, APageThatNeverFinishesIsAShortAttemptAfterTheBoundedWait) {
  qv::SessionOptions options = session->Options();
  options.pageWaitLimit = 300ms;
  session->SetOptions(options);
  AddRow("慢", {Hanging("挂起页面里已经显示的正文，足够长了"), Scripted("第二次就加载完了的正文")});
  const std::string dead = AddRow("死", {Hanging("永远加载不完的页面里的正文，足够长了")});
  const qv::RunResult run = Download();
  EXPECT_EQ(History(0), Texts({"等待下载", "正在下载", "重试下载2", "下载完毕"}));
  EXPECT_EQ(Chapter(0), "慢\r\n第二次就加载完了的正文");
  EXPECT_EQ(History(1).back(), G("失败3次：页面加载超时"));
  EXPECT_EQ(site.Requests(dead), 5);
  EXPECT_EQ(run.failed, 1);
}

// The real main window: its book session, the browser in 互联网浏览器1, the exit button.
TEST(WindowCapture, CapturesThroughTheMainWindowAndTheExitButtonStopsTheBrowser) {
  TestSite site;
  site.Set("c1.html", {Scripted("主窗口里抓取到的正文内容")});
  site.Set("hang.html", {Hanging("不会加载完的页面")});
  std::vector<Text> notices;
  qv::SetNoticeObserver([&](QMessageBox* box) {
    notices.push_back(qv::GbkFromQString(box->text()));
    QTimer::singleShot(0, box, [box] { box->accept(); });
  });

  qv::MainWindow window;
  // An address of no rule's site: the book's rule is the one set here.
  qv::SetWidgetText(window.Find("编辑框_章节列表网址"), site.Base());
  window.show();
  EXPECT_TRUE(window.browserHost()->findChildren<QWebEngineView*>().empty());
  {
    qv::EngineSession engine(window);
    qv::Rule rule;
    rule.leftMarker = G(kLeft);
    rule.rightMarker = G(kRight);
    rule.pageCapture = true;
    qv::BookSession& book = engine.book();
    book.SetRule(rule);
    book.SetBook(G("主窗口书"), {}, site.Base());
    qv::BookRow row;
    row.number = "1";
    row.title = G("第一章");
    row.link = "c1.html";
    row.address = site.Base() + "c1.html";
    book.SetRows({row});
    window.Find<QCheckBox>("选择框_合并")->setChecked(false);
    auto* download = window.Find<QPushButton>("按钮_下载章节内容");
    download->setEnabled(true);
    download->click();
    ASSERT_TRUE(PumpUntil([&] { return engine.Settled(); }, 30s));
    EXPECT_EQ(window.chapterModel()->Cell(0, qv::kColStatus), G("下载完毕"));
    EXPECT_EQ(FileUtf8(book.ChapterFile(0)), "第一章\r\n主窗口里抓取到的正文内容");
    EXPECT_EQ(notices, std::vector<Text>{G("章节内容已下载完毕")});
    auto views = window.browserHost()->findChildren<QWebEngineView*>();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_FALSE(views[0]->isVisible());
    EXPECT_FALSE(window.browserHost()->isVisible());
    EXPECT_FALSE(window.browserHost()->isEnabled());

    // A page still loading when the exit button is pressed: its load is stopped.
    std::vector<bool> ends;
    QObject::connect(views[0]->page(), &QWebEnginePage::loadFinished, views[0],
                     [&](bool ok) { ends.push_back(ok); });
    views[0]->load(QUrl(QString::fromStdString(site.Base() + "hang.html")));
    ASSERT_TRUE(PumpUntil([&] { return site.OpenHangs() == 1; }));
    PumpFor(200ms);
    EXPECT_TRUE(ends.empty());
    window.Find<QPushButton>("按钮_退出")->click();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(PumpUntil([&] { return !ends.empty(); }, 5s));
    EXPECT_EQ(ends, std::vector<bool>{false});
  }
  qv::SetNoticeObserver({});
  qv::ExitCleanup();
}

}  // namespace
}  // namespace qvtest
