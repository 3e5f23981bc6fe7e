// Sites behind a browser check or a login, through book sessions: the check passed once per
// site by a passer that plays the browser (it reads the check page's script and hands over the
// cookie the script sets, made for the User-Agent it was asked with), the chapters of other
// sites going on meanwhile, a check given up, no passer, cookies that last, a members-only
// site, split chapters and the rule check.
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "book_site.h"
#include "check_site.h"
#include "download/rule_check.h"
#include "pacing/site_checks.h"
#include "session_fixture.h"
#include "web/http_fetch.h"

namespace qvtest {
namespace {

using namespace std::chrono_literals;

// Plays the embedded browser: opens the page with the User-Agent it is asked for, runs the
// check's script (reads the cookie it sets) and hands the cookie over; a page whose script sets
// none is one the user gives up on. A pass may be held until the test lets it end.
class ScriptPasser : public qv::CheckPasser {
 public:
  ~ScriptPasser() override {
    qv::SiteChecks::Shared().SetPasser(nullptr);
    Release();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      threads.swap(threads_);
    }
    for (std::thread& t : threads) t.join();
  }
  void PassCheck(const qv::CheckPassRequest& request,
                 std::function<void(qv::CheckPassResult)> done) override {
    std::lock_guard lock(mu_);
    asks_.push_back(request);
    cv_.notify_all();
    threads_.emplace_back([this, request, done = std::move(done)] {
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !hold_; });
      }
      Text headers = "User-Agent: " + request.userAgent;
      qv::Text cookies;  // its own cookies, not the program's store
      qv::FetchArgs args;
      args.requestHeaders = &headers;
      args.cookies = &cookies;
      const std::string page = qv::HttpFetch(request.address, args);
      const std::string set = "document.cookie=\"" + std::string(kCheckCookie) + "=";
      const size_t at = page.find(set);
      if (at == std::string::npos) {
        done(qv::CheckPassResult{});  // the user closes the window
        return;
      }
      qv::Cookie cookie;
      cookie.name = kCheckCookie;
      cookie.value = page.substr(at + set.size(), page.find('"', at + set.size()) - at - set.size());
      cookie.domain = request.host;
      cookie.expires = static_cast<int64_t>(std::time(nullptr)) + 3600;
      done(qv::CheckPassResult{true, {cookie}});
    });
  }
  std::vector<qv::CheckPassRequest> Asks() {
    std::lock_guard lock(mu_);
    return asks_;
  }
  bool WaitAsked(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return asks_.size() >= n; });
  }
  void Hold() {
    std::lock_guard lock(mu_);
    hold_ = true;
  }
  void Release() {
    std::lock_guard lock(mu_);
    hold_ = false;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<qv::CheckPassRequest> asks_;
  std::vector<std::thread> threads_;  // made on engine threads, joined here
  bool hold_ = false;
};

class SiteCheckTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    qv::SiteChecks::Shared().ResetForTesting();
    qv::ClearCookieStoreForTesting();
    UseDefaultRule("笔趣阁");
  }
  void TearDown() override {
    SessionTest::TearDown();
    qv::SiteChecks::Shared().ResetForTesting();
    qv::ClearCookieStoreForTesting();
  }
  static void MakeBook(BookSite& site, int chapters) {
    site.SetBook(G("天玄记"), G("张三"), Numbered("第%d章 远行", chapters),
                 Numbered("第%d章的正文，风过林梢。<br />灯影摇曳。", chapters));
  }
  // Rows for chapters 1..count of the site's book, as its list would give them.
  void AddChapterRows(const BookSite& site, int count) {
    for (int n = 1; n <= count; ++n) {
      AddRow(G("第") + std::to_string(n) + G("章"), site.Address("/book/" + std::to_string(n) + ".html"));
    }
  }
  // Every chapter file of the session's book folder, joined.
  std::string ChapterFiles() {
    std::string all;
    for (int r = 0; r < session->RowCount(); ++r) {
      const Text file = session->ChapterFile(r);
      if (!file.empty()) all += qv::ReadFileBytes(file);
    }
    return all;
  }
  bool SawStatus(const char* utf8) {
    const std::vector<Text> lines = recorder->StatusLines();
    return std::find(lines.begin(), lines.end(), G(utf8)) != lines.end();
  }
};

TEST_F(SiteCheckTest, TheWholeBookComesThroughACheckPassedOnce) {
  BookSite site;
  MakeBook(site, 30);
  PutCheckInFront(site);
  ScriptPasser passer;
  qv::SiteChecks::Shared().SetPasser(&passer);

  const qv::ListResult list = FetchList(site.IndexAddress());
  ASSERT_TRUE(list.ok) << qv::GbkToUtf8(list.reason);
  EXPECT_EQ(list.rows, 30);
  EXPECT_TRUE(SawStatus("网站要求浏览器验证，等待中…"));
  const qv::RunResult run = Download();
  EXPECT_EQ(run.saved, 30);
  EXPECT_EQ(run.failed, 0);
  EXPECT_TRUE(run.merged);
  // Asked once for the site, with the User-Agent the page requests send.
  ASSERT_EQ(passer.Asks().size(), 1u);
  EXPECT_EQ(passer.Asks()[0].host, "127.0.0.1");
  EXPECT_EQ(passer.Asks()[0].address, site.IndexAddress());
  EXPECT_EQ(passer.Asks()[0].userAgent, qv::BrowserUserAgent());
  // No check page saved, none counted as a refusal of the reader.
  const std::string chapters = ChapterFiles();
  EXPECT_EQ(chapters.find("Just a moment"), std::string::npos);
  EXPECT_NE(chapters.find(G("第30章的正文")), std::string::npos);
  EXPECT_EQ(FileUtf8(session->BookFile()).find("Checking your browser"), std::string::npos);
  EXPECT_TRUE(recorder->PacedConnections().empty());
  EXPECT_EQ(qv::SitePacing::Shared().View(site.Base()).refusals, 0);
  for (int r = 0; r < 30; ++r) EXPECT_EQ(History(r).back(), G("下载完毕")) << r;
}

// While one site's check waits for the browser, a book of another site downloads whole, though
// the waiting site has more chapters than the pool has workers.
TEST_F(SiteCheckTest, OtherSitesGoOnWhileACheckWaits) {
  BookSite checked;
  MakeBook(checked, 40);
  BookSite plain(32, false, BookMarkup::Biquge, "127.0.0.2");
  MakeBook(plain, 40);
  PutCheckInFront(checked, true, "/book/");
  ScriptPasser passer;
  passer.Hold();
  qv::SiteChecks::Shared().SetPasser(&passer);
  AddChapterRows(checked, 40);
  ASSERT_TRUE(session->Download());
  ASSERT_TRUE(passer.WaitAsked(1));
  EXPECT_TRUE(WaitUntil([&] { return session->StatusLine() == G("网站要求浏览器验证，等待中…"); }));

  qv::BookSession other;
  other.SetRule(rule);
  other.SetAddress(plain.IndexAddress());
  ASSERT_TRUE(other.FetchList());
  ASSERT_TRUE(other.WaitForList().ok);
  ASSERT_TRUE(other.Download());
  // The other book ends while the check still waits (bounded only so that a fault cannot hang).
  const bool otherDone = WaitUntil([&] { return !other.Busy(); }, 60s);
  const bool stillWaiting = session->Activity() == qv::SessionActivity::kDownloading;
  passer.Release();
  EXPECT_TRUE(otherDone);
  EXPECT_TRUE(stillWaiting);
  EXPECT_EQ(other.WaitForRun().saved, 40);
  const qv::RunResult run = session->WaitForRun();
  EXPECT_EQ(run.saved, 40);
  EXPECT_EQ(passer.Asks().size(), 1u);
  other.Shutdown();
}

TEST_F(SiteCheckTest, ACheckTheUserGivesUpEndsItsChaptersOthersUnaffected) {
  BookSite stuck;
  MakeBook(stuck, 12);
  PutCheckInFront(stuck, false, "/book/");
  BookSite plain(32, false, BookMarkup::Biquge, "127.0.0.2");
  MakeBook(plain, 3);
  ScriptPasser passer;
  qv::SiteChecks::Shared().SetPasser(&passer);
  AddChapterRows(stuck, 12);
  AddChapterRows(plain, 3);
  const qv::RunResult run = Download();
  EXPECT_EQ(run.saved, 3);
  EXPECT_EQ(run.failed, 12);
  EXPECT_EQ(run.browserChecks, 12);
  EXPECT_EQ(passer.Asks().size(), 1u);
  for (int r = 0; r < 12; ++r) {
    EXPECT_EQ(Status(r), G("需要浏览器验证")) << r;
    // No try used up for it, no chapter file of the check.
    for (const Text& s : History(r)) EXPECT_EQ(s.find(G("重试下载")), Text::npos) << r;
    EXPECT_FALSE(fs::exists(qv::FsPath(session->ChapterFile(r)))) << r;
  }
  for (int r = 12; r < 15; ++r) EXPECT_EQ(Status(r), G("下载完毕")) << r;
}

TEST_F(SiteCheckTest, WithoutAPasserTheChaptersAndTheListSayWhatToDo) {
  BookSite site;
  MakeBook(site, 4);
  PutCheckInFront(site);
  const Text reason = G("需要浏览器验证：用 quorvane 打开此网站一次，或用 --cookies");
  const qv::ListResult list = FetchList(site.IndexAddress());
  EXPECT_FALSE(list.ok);
  EXPECT_EQ(list.reason, reason);
  AddChapterRows(site, 4);
  const qv::RunResult run = Download();
  EXPECT_EQ(run.failed, 4);
  EXPECT_EQ(run.browserChecks, 4);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(Status(r), reason) << r;
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(site.Requests(n), 1) << n;
}

// The cookie a pass handed over is kept in cookies.txt (owner-only) and read at the next start:
// a session without a browser downloads another book of the site without meeting the check.
TEST_F(SiteCheckTest, TheCookieOfAPassLastsIntoTheNextStart) {
  BookSite site;
  MakeBook(site, 3);
  PutCheckInFront(site);
  const fs::path cookies = sandbox_ / "cookies.txt";
  {
    ScriptPasser passer;
    qv::SiteChecks::Shared().SetPasser(&passer);
    qv::SiteChecks::Shared().UseCookieFile(cookies);
    ASSERT_TRUE(FetchList(site.IndexAddress()).ok);
    EXPECT_EQ(Download().saved, 3);
  }
  struct stat st {};
  ASSERT_EQ(::stat(cookies.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string file = qv::ReadFileBytes(cookies.string());
  EXPECT_NE(file.find(std::string(kCheckCookie) + "\t" + TokenFor(qv::BrowserUserAgent())), std::string::npos) << file;

  // The next start: nothing of the pass is left but the file.
  qv::SiteChecks::Shared().ResetForTesting();
  qv::ClearCookieStoreForTesting();
  EXPECT_EQ(qv::SiteChecks::Shared().UseCookieFile(cookies).cookies, 1);
  RestartSession();
  fs::create_directory("again");
  SetOptions([](qv::SessionOptions& o) { o.saveFolder = "again"; });
  const qv::ListResult list = FetchList(site.IndexAddress());
  ASSERT_TRUE(list.ok) << qv::GbkToUtf8(list.reason);
  const qv::RunResult again = Download();
  EXPECT_EQ(again.saved, 3);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(Status(r), G("下载完毕")) << qv::GbkToUtf8(Status(r));
}

// Chapters for members only: with the session cookie from a cookie file they download; without
// it every chapter fails naming the login, at its first answer.
TEST_F(SiteCheckTest, AMembersOnlySiteWithAndWithoutItsCookie) {
  BookSite site;
  MakeBook(site, 3);
  site.Serve("/login.php", G("<form>用户名</form>"));
  site.SetGuard([&](const SiteRequest& r) -> std::optional<SiteAnswer> {
    if (r.path == "/book/index.html" || r.path == "/login.php") return std::nullopt;
    if (CookieValue(r.Header("Cookie"), "member") == "m42") return std::nullopt;
    return SiteAnswer{.status = 302, .headers = {{"Location", "/login.php?from=" + r.path}}};
  });
  ASSERT_TRUE(FetchList(site.IndexAddress()).ok);
  qv::RunResult run = Download();
  EXPECT_EQ(run.failed, 3);
  EXPECT_EQ(run.logins, 3);
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(Status(r), G("需要登录网站：在 quorvane 的规则设定中点登录网站，或用 --cookies")) << r;
    EXPECT_EQ(site.Requests(r + 1), 1) << r;
  }

  const fs::path exported = sandbox_ / "exported.txt";
  ASSERT_TRUE(qv::WriteFileBytes(
      exported.string(), "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tmember\tm42\n"
                ".other.example\tTRUE\t/\tFALSE\t0\tmember\tleak\n"));
  EXPECT_EQ(qv::SiteChecks::Shared().AddCookieFile(exported).cookies, 2);
  run = Download();
  EXPECT_EQ(run.saved, 3);
  EXPECT_EQ(run.failed, 0);
  for (const SiteRequest& r : site.Log()) EXPECT_EQ(r.Header("Cookie").find("leak"), std::string::npos);
}

// A later page of the chapter list behind the check: waited for like the first.
TEST_F(SiteCheckTest, ALaterListPageWaitsForTheCheckToo) {
  BookSite site;
  MakeBook(site, 3);
  site.Serve("/book/index.html", site.IndexPage() + "<a href=\"index_2.html\">next</a>\r\n");
  site.Serve("/book/index_2.html", std::string("<dl>\r\n<dd><a href=\"4.html\">") + G("第4章 远行") +
                                        "</a></dd>\r\n</dl>\r\n");
  PutCheckInFront(site, true, "index_2");
  rule.settings.listPagePattern = "<a href=\"([^\"]+)\">next</a>";
  session->SetRule(rule);
  qv::ListResult list = FetchList(site.IndexAddress());
  EXPECT_FALSE(list.ok);
  EXPECT_EQ(list.reason, G("目录第2页：需要浏览器验证：用 quorvane 打开此网站一次，或用 --cookies"));

  ScriptPasser passer;
  qv::SiteChecks::Shared().SetPasser(&passer);
  list = FetchList(site.IndexAddress());
  ASSERT_TRUE(list.ok) << qv::GbkToUtf8(list.reason);
  EXPECT_EQ(list.pages, 2);
  EXPECT_EQ(list.rows, 4);
  EXPECT_EQ(passer.Asks().size(), 1u);
}

// The pages after a chapter's first and the rule workbench meet the check the same way.
TEST_F(SiteCheckTest, SplitChapterPagesAndTheRuleCheckPassItToo) {
  BookSite site;
  MakeBook(site, 2);
  site.SplitChapter(1, {G("第二页的正文，山高水长。")});
  PutCheckInFront(site, true, "_2");
  rule.settings.pagePattern = BookSite::NextPagePattern();
  session->SetRule(rule);
  ASSERT_TRUE(FetchList(site.IndexAddress()).ok);
  EXPECT_TRUE(SawStatus("小说章节名获取成功，请点击下载章节内容！"));

  // No passer: the chapter whose second page is behind the check is given up.
  qv::RunResult run = Download();
  EXPECT_EQ(run.saved, 1);
  EXPECT_EQ(Status(0), G("需要浏览器验证：用 quorvane 打开此网站一次，或用 --cookies"));
  const qv::RuleCheckResult blocked = qv::CheckRule(rule.AsSiteRule(), site.IndexAddress());
  ASSERT_FALSE(blocked.Ok());
  EXPECT_NE(blocked.problems.back().find(G("浏览器验证")), Text::npos)
      << qv::GbkToUtf8(blocked.problems.back());

  ScriptPasser passer;
  qv::SiteChecks::Shared().SetPasser(&passer);
  run = Download();
  EXPECT_EQ(run.saved, 1);
  EXPECT_NE(FileUtf8(session->ChapterFile(0)).find("第二页的正文"), std::string::npos);
  const qv::RuleCheckResult passed = qv::CheckRule(rule.AsSiteRule(), site.IndexAddress());
  EXPECT_TRUE(passed.Ok()) << qv::GbkToUtf8(passed.problems.empty() ? Text() : passed.problems.front());
  EXPECT_EQ(passer.Asks().size(), 1u);
}

}  // namespace
}  // namespace qvtest
