// The HTTP download through the book session: the chapter read, its file, the merge, the finish
// step, pause, stop, closing, and a run that keeps the rule it started with.
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "file_size_limit.h"
#include "raw_servers.h"
#include "session_fixture.h"
#include "toc/chapter_list.h"
#include "web/http_fetch.h"

namespace qvtest {
namespace {

using namespace std::chrono_literals;

// A chapter page as the download tests give it, answered by the test site.
struct PageReply {
  std::string body;                         // bytes as sent (before packing)
  std::string contentType = "text/html";
  bool gzip = false;                        // packed, with "Content-Encoding: gzip"
  int emptyFirst = 0;                       // the first n requests get an empty body
  int delayMs = 0;                          // every answer waits this long first
};

// The site's answer script for such a page.
std::vector<SiteAnswer> AnswersOf(const PageReply& reply) {
  const SiteAnswer empty{.contentType = reply.contentType, .delayMs = reply.delayMs};
  std::vector<SiteAnswer> answers(static_cast<size_t>(reply.emptyFirst), empty);
  answers.push_back({.body = reply.body, .contentType = reply.contentType, .gzip = reply.gzip,
                     .delayMs = reply.delayMs});
  return answers;
}

// A chapter page in the markup of one default rule. Texts in UTF-8.
struct Markup {
  const char* rule;
  const char* left;
  const char* right;
  const char* before;
  const char* after;
};

const Markup kLingdian = {"零点看书", "<div id=\"content\">", "</div>",
                          "<html><head><meta charset=\"gbk\"></head><body><h1>第1章</h1>"
                          "<div id=\"content\">",
                          "</div><div class=\"bottem\">上一章 下一章</div></body></html>"};
const Markup k58 = {"58看书", "<div id=\"content\" class=\"content\">", "</div>",
                    "<html><head><meta charset=\"utf-8\"></head><body>"
                    "<div id=\"content\" class=\"content\">",
                    "</div><div>推荐</div></body></html>"};
const Markup kYoudu = {"悠读文学", "<script>chap_1();</script></center>", "<center class=\"bad\"",
                       "<html><body><center><script>chap_1();</script></center>",
                       "<center class=\"bad\">广告</center></body></html>"};
const Markup kDingdian = {"顶点小说", "<dd id=\"contents\">", "</dd>",
                          "<dl><dt>第1章</dt><dd id=\"contents\">", "</dd></dl>"};

const char* kBody = "<p>第一段</p><p>第二段&hellip;&ldquo;好&rdquo;</p>";
// What the file holds for kBody under the title "第1章 开始".
const char* kChapterFile = "第1章 开始\r\n  第一段\r\n  第二段…“好”\r\n";

enum class Enc { Gbk, Utf8 };

std::string PageBytes(const Markup& m, Enc enc, const char* body = kBody) {
  const std::string utf8 = std::string(m.before) + body + m.after;
  return enc == Enc::Gbk ? qv::Utf8ToGbk(utf8) : utf8;
}

class DownloadTest : public SessionTest {
 protected:
  // Unknown pages answer 404 with a text, as a site's error page does.
  void SetUp() override {
    SessionTest::SetUp();
    site.SetMissing({.body = "missing", .contentType = "text/plain", .status = 404});
  }

  void UseMarkup(const Markup& m) { SetMarkers(G(m.left), G(m.right)); }
  void SetAutoMerge(bool on) {
    SetOptions([on](qv::SessionOptions& o) { o.autoMerge = on; });
  }

  // A page at /book/<n>.html and a checked row for it, with an absolute link.
  void AddPage(int n, PageReply reply, const char* title = "第1章 开始") {
    const std::string path = "/book/" + std::to_string(n) + ".html";
    site.Set(path, AnswersOf(reply));
    AddRow(G(title), site.Address(path));
  }

  // Row `row` as an earlier run left it.
  void SetRowState(int row, const qv::ChapterState& state, bool checked) {
    std::vector<qv::BookRow> rows = session->Rows();
    rows[static_cast<size_t>(row)].state = state;
    rows[static_cast<size_t>(row)].checked = checked;
    session->SetRows(std::move(rows));
  }

  // The progress a run reported once its last chapter ended: of the progress reported from the
  // `from`-th on, the last of those with the most chapters of the run done.
  qv::BookProgress RunEnd(size_t from) {
    const std::vector<qv::BookProgress> seen = recorder->ProgressHistory();
    qv::BookProgress best;
    for (size_t i = from; i < seen.size(); ++i) {
      if (seen[i].runTotal > 0 && seen[i].runDone >= best.runDone) best = seen[i];
    }
    return best;
  }

  TestSite site;
};

TEST_F(DownloadTest, PagesOfSeveralRulesEncodingsAndPackingAreSavedAsTheirChapterFile) {
  struct Case {
    const Markup* markup;
    Enc enc;
    bool gzip;
  };
  const Case cases[] = {
      {&kLingdian, Enc::Gbk, false}, {&k58, Enc::Utf8, false},  {&kYoudu, Enc::Utf8, true},
      {&kDingdian, Enc::Gbk, true},  {&kLingdian, Enc::Utf8, true},
  };
  SetAutoMerge(false);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.markup->rule) + (c.enc == Enc::Gbk ? " gbk" : " utf8") +
                 (c.gzip ? " gzip" : ""));
    session->SetRows({});
    session->SetBook(G("书") + qv::Decimal(++n), G("张三"));
    UseMarkup(*c.markup);
    AddPage(n, {.body = PageBytes(*c.markup, c.enc), .gzip = c.gzip});
    const qv::RunResult run = Download();

    EXPECT_EQ(History(0), Gs({"等待下载", "正在下载", "下载完毕"}));
    EXPECT_EQ(FileUtf8(G("书") + qv::Decimal(n) + "/1.txt"), kChapterFile);
    EXPECT_FALSE(session->Row(0).checked);
    EXPECT_FALSE(session->Row(0).highlighted);
    // The run took the row on: a window following the run shows it.
    EXPECT_EQ(recorder->TakenRows().size(), static_cast<size_t>(n));
    EXPECT_EQ(recorder->TakenRows().back(), 0);
    EXPECT_EQ(run.saved, 1);
    EXPECT_EQ(run.failed, 0);
  }
  // Each run counted from 1 again.
  const auto labels = recorder->StatusLines();
  EXPECT_EQ(std::count(labels.begin(), labels.end(),
                       G("1个章节内容已下载，请等候章节内容下载完毕...")),
            static_cast<long>(std::size(cases)));
}

TEST_F(DownloadTest, EmptyAnswersAreRetriedUpToThreeAttemptsThenGivenUp) {
  UseMarkup(kLingdian);
  AddPage(1, {.body = PageBytes(kLingdian, Enc::Gbk), .emptyFirst = 2});
  AddPage(2, {.body = PageBytes(kLingdian, Enc::Gbk), .emptyFirst = 3});
  AddRow(G("第3章"), "http://127.0.0.1:1/closed.html");  // nobody listens there
  const qv::RunResult run = Download();

  EXPECT_EQ(History(0), Gs({"等待下载", "正在下载", "重试下载2", "重试下载3", "下载完毕"}));
  EXPECT_EQ(site.Requests("/book/1.html"), 3);
  EXPECT_EQ(FileUtf8(G("天玄记/1.txt")), kChapterFile);

  // An empty page is tried again at once; a connection that fails, after a wait (1 s, 2 s).
  EXPECT_EQ(History(1), Gs({"等待下载", "正在下载", "重试下载2", "重试下载3", "失败3次：页面为空"}));
  EXPECT_EQ(History(2), Gs({"等待下载", "正在下载", "等待重试 1秒", "重试下载2", "等待重试 1秒",
                            "重试下载3", "失败3次：无法连接"}));
  for (int row : {1, 2}) {
    SCOPED_TRACE(row);
    EXPECT_TRUE(session->Row(row).checked);
    EXPECT_TRUE(session->Row(row).highlighted);
    EXPECT_FALSE(qv::RegularFileExists(session->ChapterFile(row)));
  }
  EXPECT_EQ(site.Requests("/book/2.html"), 3);
  EXPECT_EQ(run.saved, 1);
  EXPECT_EQ(run.failed, 2);
  EXPECT_EQ(run.firstFailedRow, 1);
  // Auto-merge is on, but chapters failed: no merge.
  EXPECT_FALSE(run.merged);
  EXPECT_FALSE(run.merge.has_value());
  EXPECT_TRUE(run.autoMergeTakenBack);
  EXPECT_EQ(session->StatusLine(),
            G("有2个章节的内容下载失败，请点击继续下载，或直接手动合并小说"));
  EXPECT_FALSE(qv::RegularFileExists(session->BookFile()));
}

// The bar counts the book in the rows, not the run: rows saved by an earlier run count as saved,
// rows given up (now or earlier) count apart. The end of a run with failures keeps naming them
// in the status and names the first given-up row.
TEST_F(DownloadTest, TheProgressBarCountsTheBookWithGivenUpRowsApart) {
  UseMarkup(kLingdian);
  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/c.html";
  AddRow(G("第1章 开始"), closed);                                  // 0: given up
  AddPage(1, {.body = PageBytes(kLingdian, Enc::Gbk)});             // 1: saved
  AddPage(2, {.body = PageBytes(kLingdian, Enc::Gbk), .emptyFirst = 3});  // 2: given up, then saved
  AddPage(3, {.body = PageBytes(kLingdian, Enc::Gbk)});             // 3: saved
  AddRow(G("旧1"), closed, false);                                   // 4: saved earlier
  SetRowState(4, qv::ChapterState::Saved(), false);
  AddRow(G("旧2"), closed, false);                                   // 5: given up earlier
  SetRowState(5, qv::ChapterState::GivenUp(qv::GiveUpKind::kAttempts, "HTTP 404"), false);
  AddRow(G("未选"), closed, false);                                  // 6: not downloaded
  EXPECT_EQ(session->Progress(), (qv::BookProgress{.saved = 1, .failed = 1, .total = 7}));
  const size_t before = recorder->ProgressHistory().size();
  const qv::RunResult first = Download();

  // Along the run the bar never counts more saved rows than the rows show.
  const std::vector<qv::BookProgress> seen = recorder->ProgressHistory();
  for (size_t i = before; i < seen.size(); ++i) {
    EXPECT_LE(seen[i].saved, 3);
    EXPECT_LE(seen[i].saved + seen[i].failed, seen[i].total);
  }
  EXPECT_EQ(RunEnd(before),
            (qv::BookProgress{.saved = 3, .failed = 3, .total = 7, .runDone = 4, .runTotal = 4}));
  const qv::BookProgress after{.saved = 3, .failed = 3, .total = 7};
  EXPECT_EQ(session->Progress(), after);
  EXPECT_EQ(qv::BookProgressText(after), G("已下载 3 / 共 7，失败 3"));
  EXPECT_EQ(session->StatusLine(),
            G("有2个章节的内容下载失败，请点击继续下载，或直接手动合并小说"));
  EXPECT_EQ(first.firstFailedRow, 0);

  // The next run takes the two given-up rows; row 0 now has a page that answers.
  std::vector<qv::BookRow> rows = session->Rows();
  rows[0].link = rows[0].address = site.Address("/book/1.html");
  session->SetRows(rows);
  const size_t second = recorder->ProgressHistory().size();
  const qv::RunResult run = Download();
  EXPECT_EQ(run.saved, 2);
  EXPECT_EQ(RunEnd(second),
            (qv::BookProgress{.saved = 5, .failed = 1, .total = 7, .runDone = 2, .runTotal = 2}));
  EXPECT_EQ(session->Progress(), (qv::BookProgress{.saved = 5, .failed = 1, .total = 7}));
  EXPECT_EQ(qv::BookProgressText(session->Progress()), G("已下载 5 / 共 7，失败 1"));

  // Rows deleted between runs leave the book.
  session->SetHighlighted({4, 5});
  EXPECT_TRUE(session->ActOnHighlighted(qv::HighlightedRowsAction::kDelete).changed);
  ASSERT_FALSE(recorder->ProgressHistory().empty());
  EXPECT_EQ(recorder->ProgressHistory().back(), (qv::BookProgress{.saved = 4, .failed = 0, .total = 5}));
  EXPECT_EQ(qv::BookProgressText(session->Progress()), G("已下载 4 / 共 5"));
}

// Each kind of answer that is no chapter is retried and then given up with its reason: not
// saved, still checked, counted as failed; an earlier file of the chapter stays as it was.
TEST_F(DownloadTest, AnswersThatAreNoChapterAreGivenUpWithTheirReason) {
  UseMarkup(kLingdian);
  const std::string page = PageBytes(kLingdian, Enc::Gbk);
  const std::string noLeft = qv::Utf8ToGbk("<html><body>访问过于频繁，请稍后再试</body></html>");
  const std::string noRight =
      qv::Utf8ToGbk("<html><body><div id=\"content\"><p>第一段</p></body></html>");
  const std::string blank = PageBytes(kLingdian, Enc::Gbk, "&nbsp;<br /><br />");
  site.Serve("/gone.html", SiteAnswer{.status = 404});
  site.Set("/moved.html", {SiteAnswer{.status = 302, .headers = {{"Location", "/gone.html"}}}});
  struct Case {
    const char* name;
    std::vector<SiteAnswer> answers;  // empty: the address below is used as it is
    std::string address;
    const char* status;  // UTF-8
    int requests = 3;    // requests for the page
    int paced = 0;       // the connections the site is slowed to at the end; 0: not slowed
  };
  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/c.html";
  const std::vector<Case> cases = {
      {"200 with text", {{.body = page}}, "", "下载完毕", 1},
      {"200 empty", {{.body = ""}}, "", "失败3次：页面为空"},
      {"200 without left marker", {{.body = noLeft}}, "", "失败3次：未找到正文"},
      {"200 without right marker", {{.body = noRight}}, "", "失败3次：未找到正文"},
      {"200 blank body", {{.body = blank}}, "", "失败3次：未找到正文"},
      {"404", {{.body = "<h1>404 Not Found</h1>", .status = 404}}, "", "失败3次：HTTP 404"},
      // Refusals: ten in a row before the chapter is given up, the site slowed to one
      // connection.
      {"429", {{.body = noLeft, .status = 429}}, "", "失败3次：HTTP 429", 10, 1},
      {"500", {{.body = page, .status = 500}}, "", "失败3次：HTTP 500"},
      {"503", {{.body = "busy", .status = 503}}, "", "失败3次：HTTP 503", 10, 1},
      {"closed port", {}, closed, "失败3次：无法连接", 0},
      {"time-out", {{.body = page, .delayMs = 2000}}, "", "失败3次：连接超时"},
      {"redirect to a 404", {}, site.Address("/moved.html"), "失败3次：HTTP 404", 0},
      {"503 then text", {{.body = "busy", .status = 503}, {.body = page}}, "", "下载完毕", 2, 10},
  };
  qv::SetFetchTotalTimeoutForTesting(300);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::string address = c.address;
    const std::string path = "/case/" + std::to_string(i) + ".html";
    qv::SitePacing::Shared().ResetForTesting();  // each case meets the site as it was at first
    if (address.empty()) {
      site.Set(path, c.answers);
      address = site.Address(path);
    }
    session->SetRows({});
    AddRow(G("第1章 开始"), address);
    const bool saved = std::string(c.status) == "下载完毕";
    // A file left by an earlier run: kept when the chapter is given up. Each case is a book of
    // its own (in one folder the book state would give this other chapter a file of its own).
    fs::remove_all(qv::FsPath(G("天玄记")));
    fs::create_directories(qv::FsPath(G("天玄记")));
    ASSERT_TRUE(qv::WriteFileBytes(G("天玄记/1.txt"), "EARLIER"));
    fs::remove(qv::FsPath(G("天玄记(张三).txt")));
    const size_t before = recorder->ProgressHistory().size();
    const qv::RunResult run = Download();
    EXPECT_EQ(History(0).back(), G(c.status));
    EXPECT_EQ(session->Row(0).checked, !saved);
    EXPECT_EQ(FileUtf8(G("天玄记/1.txt")), saved ? kChapterFile : "EARLIER");
    EXPECT_EQ(run.failed, saved ? 0 : 1);
    // Auto-merge is on: only a run without failure makes a book.
    EXPECT_EQ(run.merged, saved);
    EXPECT_EQ(qv::RegularFileExists(G("天玄记(张三).txt")), saved);
    // A given-up chapter is never counted as saved on the bar.
    EXPECT_EQ(RunEnd(before), (qv::BookProgress{.saved = saved ? 1 : 0,
                                                .failed = saved ? 0 : 1,
                                                .total = 1,
                                                .runDone = 1,
                                                .runTotal = 1,
                                                .pacedConnections = c.paced}));
    EXPECT_EQ(session->Progress(),
              (qv::BookProgress{.saved = saved ? 1 : 0, .failed = saved ? 0 : 1, .total = 1}));
    if (c.address.empty()) {
      EXPECT_EQ(site.Requests(path), c.requests);
    }
  }
  qv::SetFetchTotalTimeoutForTesting(0);
}

// A run fetches each row's address, the link as the list fetch resolved it; the link as the
// page wrote it is not fetched again.
TEST_F(DownloadTest, EachRowIsFetchedFromItsResolvedAddressNotItsLink) {
  UseMarkup(kLingdian);
  site.Serve("/book/7.html", PageBytes(kLingdian, Enc::Gbk));
  site.Serve("/dir/8.html", PageBytes(kLingdian, Enc::Gbk));
  // Empty base address: the row's link is its address exactly as it stands.
  AddRow(G("第1章 开始"), site.Address("/book/7.html"));
  Download();
  EXPECT_EQ(site.Requests("/book/7.html"), 1);
  EXPECT_EQ(History(0).back(), G("下载完毕"));

  // A relative link: the row's address is where it leads.
  std::vector<qv::BookRow> rows = session->Rows();
  qv::BookRow row;
  row.number = qv::RowNumberText(1);
  row.title = G("第1章 开始");
  row.link = "./8.html";
  row.address = site.Address("/dir/8.html");
  rows.push_back(row);
  session->SetRows(rows);
  Download();
  EXPECT_EQ(site.Requests("/dir/8.html"), 1);
  EXPECT_EQ(site.TotalRequests(), 2);
  EXPECT_EQ(History(1).back(), G("下载完毕"));
  EXPECT_EQ(site.Requests("/book/7.html"), 1);  // row 0 was unchecked by its save
}

TEST_F(DownloadTest, ChapterFilesAreNamedByRowPosition) {
  UseMarkup(kLingdian);
  SetAutoMerge(false);
  AddPage(1, {.body = PageBytes(kLingdian, Enc::Gbk, "<p>一</p>")}, "甲");
  AddPage(2, {.body = PageBytes(kLingdian, Enc::Gbk, "<p>二</p>")}, "乙");
  AddPage(3, {.body = "", .emptyFirst = 99}, "丙");
  AddPage(4, {.body = PageBytes(kLingdian, Enc::Gbk, "<p>四</p>")}, "丁");
  SetChecked(1, false);
  const qv::RunResult run = Download();

  EXPECT_EQ(TreeOf("."), (std::set<std::string>{"天玄记", "天玄记/1.txt", "天玄记/4.txt",
                                                 "天玄记/书籍状态.tsv"}));
  EXPECT_EQ(FileUtf8(G("天玄记/1.txt")), "甲\r\n  一\r\n");
  EXPECT_EQ(FileUtf8(G("天玄记/4.txt")), "丁\r\n  四\r\n");
  EXPECT_EQ(site.Requests("/book/2.html"), 0);
  EXPECT_EQ(History(1), Gs({"等待下载"}));
  EXPECT_EQ(run.saved, 2);
  EXPECT_EQ(run.failed, 1);
}

TEST_F(DownloadTest, MergeJoinsTheDownloadedRowsWithSeparators) {
  using qv::ChapterState;
  struct Row {
    ChapterState state;
    const char* file;  // nullptr: no file
  };
  const ChapterState saved = ChapterState::Saved();
  const ChapterState givenUp = ChapterState::GivenUp(qv::GiveUpKind::kAttempts);
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::string book;
  };
  const Case cases[] = {
      {"last row downloaded", {{saved, "A"}, {saved, "B"}, {saved, "C"}}, "A\r\n\r\nB\r\n\r\nC"},
      {"last row not downloaded", {{saved, "A"}, {saved, "B"}, {givenUp, "C"}}, "A\r\n\r\nB\r\n\r\n"},
      {"deleted chapter file", {{saved, "A"}, {saved, nullptr}, {saved, "C"}}, "A\r\n\r\n\r\n\r\nC"},
      {"other states skipped",
       {{saved, "A"},
        {ChapterState::Waiting(), "x"},
        {ChapterState::Fetching(1, 1), "x"},
        {ChapterState::Fetching(2, 1), "x"},
        {ChapterState::WaitingRetry(3), "x"},
        {ChapterState::GivenUp(qv::GiveUpKind::kSaveFailed), "x"},
        {saved, "G"}},
       "A\r\n\r\nG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(qv::FsPath(G("天玄记")));
    fs::create_directory(qv::FsPath(G("天玄记")));
    std::vector<qv::BookRow> rows;
    for (size_t i = 0; i < c.rows.size(); ++i) {
      qv::BookRow row;
      row.title = G("章");
      row.link = row.address = "x" + std::to_string(i);
      row.checked = false;
      row.state = c.rows[i].state;
      rows.push_back(row);
    }
    session->SetRows(rows);
    for (size_t i = 0; i < c.rows.size(); ++i) {
      if (c.rows[i].file) {
        ASSERT_TRUE(qv::WriteFileBytes(session->ChapterFile(static_cast<int>(i)), c.rows[i].file));
      }
    }
    ASSERT_TRUE(session->Merge().ok);
    EXPECT_EQ(qv::ReadFileBytes(G("天玄记(张三).txt")), c.book);
    // Merging again rewrites the same bytes.
    ASSERT_TRUE(session->Merge().ok);
    EXPECT_EQ(qv::ReadFileBytes(G("天玄记(张三).txt")), c.book);
  }
  // The book lies beside the folder, named in UTF-8 on disk; no temporary file stays.
  fs::remove_all(qv::FsPath(G("天玄记")));
  fs::create_directory(qv::FsPath(G("天玄记")));
  EXPECT_TRUE(fs::is_regular_file(fs::u8path("天玄记(张三).txt")));
  EXPECT_EQ(TreeOf("."), (std::set<std::string>{"天玄记", "天玄记(张三).txt"}));
}

// Without a saved chapter no book is written, not even an empty one, and the merge says so.
TEST_F(DownloadTest, AMergeWithoutASavedChapterWritesNoBook) {
  fs::create_directory(fs::u8path("天玄记"));
  for (bool withRows : {false, true}) {
    SCOPED_TRACE(withRows ? "nothing downloaded" : "no rows");
    session->SetRows({});
    if (withRows) {
      AddRow(G("章"), "x", true);
      AddRow(G("章"), "y", true);
      SetRowState(1, qv::ChapterState::GivenUp(qv::GiveUpKind::kAttempts, "HTTP 404"), true);
      ASSERT_TRUE(qv::WriteFileBytes(session->ChapterFile(1), "B"));
    }
    const size_t notices = recorder->Notices().size();
    const qv::MergeResult merged = session->Merge();
    EXPECT_FALSE(merged.ok);
    EXPECT_EQ(merged.problem, G("没有已下载的章节，没有合并小说"));
    EXPECT_FALSE(fs::exists(fs::u8path("天玄记(张三).txt")));
    ASSERT_EQ(recorder->Notices().size(), notices + 1);
    EXPECT_EQ(recorder->Notices().back().text,
              G("合并失败,请手动重新合并\r\n没有已下载的章节，没有合并小说"));
    EXPECT_EQ(recorder->Notices().back().style, qv::NoticeStyle::kError);
    EXPECT_EQ(recorder->Notices().back().bookFile, "");  // no book to open
    EXPECT_NE(session->StatusLine(), G("整本小说下载完毕"));
  }
  // A book with chapters still to download is merged but not announced as the whole book.
  SetRowState(0, qv::ChapterState::Saved(), false);
  ASSERT_TRUE(qv::WriteFileBytes(session->ChapterFile(0), "A"));
  const qv::MergeResult merged = session->Merge();
  EXPECT_TRUE(merged.ok);
  EXPECT_EQ(merged.missing, 1);
  EXPECT_EQ(qv::ReadFileBytes(G("天玄记(张三).txt")), "A\r\n\r\n");
  EXPECT_EQ(session->StatusLine(), G("小说已合并，但有1个章节未下载"));
  EXPECT_EQ(recorder->Notices().back().text, G("小说已合并，但有1个章节未下载"));
  // The notice names the book written, so that it can be opened from there.
  EXPECT_EQ(merged.bookFile, G("天玄记(张三).txt"));
  EXPECT_EQ(recorder->Notices().back().bookFile, G("天玄记(张三).txt"));
  // Only EPUB chosen: the EPUB is the book.
  SetOptions([](qv::SessionOptions& o) { o.formats = {.txt = false, .epub = true}; });
  EXPECT_EQ(session->Merge().bookFile, G("天玄记(张三).epub"));
  EXPECT_EQ(recorder->Notices().back().bookFile, G("天玄记(张三).epub"));
}

// A download without a checked row makes no folder and no book, and starts no run.
TEST_F(DownloadTest, ADownloadWithoutACheckedRowDoesNothingAndSaysSo) {
  AddRow(G("章"), site.Address("/book/1.html"), false);
  EXPECT_FALSE(session->Download());
  EXPECT_EQ(TreeOf("."), (std::set<std::string>{}));
  EXPECT_EQ(site.TotalRequests(), 0);
  EXPECT_EQ(session->StatusLine(), G("没有需要下载的章节"));
  ASSERT_EQ(recorder->Notices().size(), 1u);
  EXPECT_EQ(recorder->Notices()[0].text, G("没有需要下载的章节"));
  EXPECT_EQ(session->Activity(), qv::SessionActivity::kIdle);
  EXPECT_TRUE(recorder->Activities().empty());
  EXPECT_TRUE(recorder->Runs().empty());
}

TEST_F(DownloadTest, AFailedMergeKeepsThePreviousBookAndSaysSo) {
  UseMarkup(kLingdian);
  fs::create_directory(fs::u8path("天玄记"));
  AddRow(G("章"), site.Address("/book/1.html"), false);
  SetRowState(0, qv::ChapterState::Saved(), false);
  ASSERT_TRUE(qv::WriteFileBytes(G("天玄记/1.txt"), "NEW"));
  ASSERT_TRUE(qv::WriteFileBytes(G("天玄记(张三).txt"), "OLD BOOK"));
  {
    // The disk takes no more than two bytes of the new book.
    FileSizeLimit full(2);
    EXPECT_FALSE(session->Merge().ok);
  }
  EXPECT_EQ(qv::ReadFileBytes(G("天玄记(张三).txt")), "OLD BOOK");
  EXPECT_EQ(session->StatusLine(), G("合并失败,请手动重新合并!"));
  ASSERT_EQ(recorder->Notices().size(), 1u);
  EXPECT_EQ(recorder->Notices()[0].title, G("提示"));
  EXPECT_EQ(recorder->Notices()[0].text, G("合并失败,请手动重新合并"));
  EXPECT_EQ(recorder->Notices()[0].timeoutMs, 0);
  EXPECT_EQ(recorder->Notices()[0].style, qv::NoticeStyle::kError);

  // A download without a checked row does nothing and says so: no finish step, no merge, and
  // auto-merge is not taken back.
  EXPECT_FALSE(session->Download());
  EXPECT_EQ(session->StatusLine(), G("没有需要下载的章节"));
  ASSERT_EQ(recorder->Notices().size(), 2u);
  EXPECT_EQ(recorder->Notices()[1].text, G("没有需要下载的章节"));
  EXPECT_TRUE(recorder->Runs().empty());
  EXPECT_EQ(qv::ReadFileBytes(G("天玄记(张三).txt")), "OLD BOOK");

  // The automatic merge at the end of a run reports it the same way: the first chapter is as
  // large as the disk takes, so a chapter more saves but the book cannot be written.
  const Text large(1 << 20, 'A');
  ASSERT_TRUE(qv::WriteFileBytes(G("天玄记/1.txt"), large));
  AddPage(2, {.body = PageBytes(kLingdian, Enc::Gbk)});
  qv::RunResult run;
  {
    FileSizeLimit full(1 << 20);
    run = Download();
  }
  EXPECT_EQ(run.saved, 1);
  EXPECT_FALSE(run.merged);
  ASSERT_TRUE(run.merge.has_value());
  EXPECT_FALSE(run.merge->ok);
  EXPECT_TRUE(run.autoMergeTakenBack);
  EXPECT_EQ(qv::ReadFileBytes(G("天玄记(张三).txt")), "OLD BOOK");
  EXPECT_EQ(session->StatusLine(), G("合并失败,请手动重新合并!"));
  ASSERT_EQ(recorder->Notices().size(), 3u);
  EXPECT_EQ(recorder->Notices()[2].style, qv::NoticeStyle::kError);

  // No temporary file is left; with room on the disk the merge writes the book.
  EXPECT_EQ(TreeOf("."), (std::set<std::string>{"天玄记", "天玄记/1.txt", "天玄记/2.txt",
                                                 "天玄记/书籍状态.tsv", "天玄记(张三).txt"}));
  EXPECT_TRUE(session->Merge().ok);
  EXPECT_EQ(qv::ReadFileBytes(G("天玄记(张三).txt")), large + "\r\n\r\n" + qv::ReadFileBytes(G("天玄记/2.txt")));
  EXPECT_EQ(session->StatusLine(), G("整本小说下载完毕"));
  ASSERT_EQ(recorder->Notices().size(), 4u);
  EXPECT_EQ(recorder->Notices()[3].text, G("整本小说下载完毕"));
  EXPECT_EQ(recorder->Notices()[3].timeoutMs, 0);
  EXPECT_EQ(recorder->Notices()[3].style, qv::NoticeStyle::kInfo);
}

TEST_F(DownloadTest, HostileTitlesStayInsideTheDirectoryAndEveryPathAgrees) {
  struct Case {
    Text title;
    std::string folder;  // UTF-8 name on disk
  };
  const Case cases[] = {
      {"../../x", ".._.._x"},
      {"a/b", "a_b"},
      {"..", "_"},
      {".", "_"},
      {"?", "_"},
      {"a\x01" "b", "a_b"},
      {"", "_"},
      {"C:\\x*<>|\"", "C__x_____"},
      {"\x81/etc", "__etc"},  // a lead byte must not swallow the separator
      {G("天玄记"), "天玄记"},
  };
  UseMarkup(kLingdian);
  site.Serve("/book/1.html", PageBytes(kLingdian, Enc::Gbk));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
    session->SetRows({});
    AddRow(G("第1章 开始"), site.Address("/book/1.html"));
    session->SetBook(c.title, "../y");
    Download();

    const std::string book = c.folder + "(.._y).txt";
    EXPECT_EQ(TreeOf(sandbox_), (std::set<std::string>{"a", "a/b", "a/b/" + c.folder,
                                                       "a/b/" + c.folder + "/1.txt",
                                                       "a/b/" + c.folder + "/书籍状态.tsv",
                                                       "a/b/" + book}));
    // The row's file (the one a double-click opens), the book folder and the book.
    EXPECT_EQ(qv::GbkToUtf8(session->ChapterFile(0)), c.folder + "/1.txt");
    EXPECT_EQ(qv::GbkToUtf8(session->BookFolder()), c.folder);
    EXPECT_EQ(qv::GbkToUtf8(session->BookFile()), book);
    EXPECT_EQ(FileUtf8(session->BookFile()), kChapterFile);
  }
}

TEST_F(DownloadTest, AChapterFileThatCannotBeWrittenIsAFailureNotASave) {
  UseMarkup(kLingdian);
  AddPage(1, {.body = PageBytes(kLingdian, Enc::Gbk)});
  AddPage(2, {.body = PageBytes(kLingdian, Enc::Gbk)});
  fs::create_directories(fs::u8path("天玄记/1.txt"));  // a folder holds the file's name
  const qv::RunResult run = Download();

  // The row names why: a folder stands where the file would.
  EXPECT_EQ(History(0), Gs({"等待下载", "正在下载", "保存失败：已有同名文件夹"}));
  EXPECT_TRUE(session->Row(0).checked);
  EXPECT_EQ(History(1).back(), G("下载完毕"));
  EXPECT_EQ(run.failed, 1);
  EXPECT_EQ(run.saved, 1);
  EXPECT_EQ(session->StatusLine(),
            G("有1个章节的内容下载失败，请点击继续下载，或直接手动合并小说"));
  EXPECT_FALSE(run.merged);
  EXPECT_TRUE(run.autoMergeTakenBack);
  EXPECT_TRUE(recorder->Notices().empty());
  EXPECT_FALSE(qv::RegularFileExists(session->BookFile()));
}

TEST_F(DownloadTest, AChapterPageBeyond16MiBIsRefusedWithItsReason) {
  UseMarkup(kLingdian);
  const std::string padding((16 << 20) - 4096, ' ');
  const std::string big = PageBytes(kLingdian, Enc::Gbk) + std::string((16 << 20) + 1, ' ');
  AddPage(1, {.body = big});
  AddPage(2, {.body = PageBytes(kLingdian, Enc::Gbk) + padding});  // just below the limit
  const qv::RunResult run = Download();

  EXPECT_EQ(History(0), Gs({"等待下载", "正在下载", "页面超过16MB"}));
  EXPECT_EQ(site.Requests("/book/1.html"), 1);  // not fetched again
  EXPECT_TRUE(session->Row(0).checked);
  EXPECT_FALSE(qv::RegularFileExists(session->ChapterFile(0)));
  EXPECT_EQ(History(1).back(), G("下载完毕"));
  EXPECT_EQ(run.failed, 1);
  EXPECT_EQ(run.saved, 1);
}

TEST_F(DownloadTest, FinishStepWithAndWithoutAutoMerge) {
  UseMarkup(kLingdian);
  for (int n = 1; n <= 4; ++n) {
    AddPage(n, {.body = PageBytes(kLingdian, Enc::Gbk, "<p>正文</p>")}, "章");
  }
  // The session as the run's controls see it while it works.
  std::atomic<bool> looked{false};
  qv::SessionActivity during = qv::SessionActivity::kIdle;
  bool editableDuring = true;
  recorder->onRowTaken = [&](int) {
    if (looked.exchange(true)) return;
    during = session->Activity();
    editableDuring = session->RowsEditable();
  };
  const qv::RunResult first = Download();
  recorder->onRowTaken = {};
  ASSERT_TRUE(looked.load());
  EXPECT_EQ(during, qv::SessionActivity::kDownloading);
  EXPECT_FALSE(editableDuring);  // no row deleted or moved under the run
  EXPECT_EQ(session->Activity(), qv::SessionActivity::kIdle);
  EXPECT_TRUE(session->RowsEditable());
  using A = qv::SessionActivity;
  EXPECT_EQ(recorder->Activities(),
            (std::vector<std::pair<A, bool>>{{A::kDownloading, false}, {A::kMerging, false}, {A::kIdle, false}}));

  // Auto-merge, nothing failed: merged and announced.
  const auto labels = recorder->StatusLines();
  ASSERT_GE(labels.size(), 3u);
  EXPECT_EQ(labels.front(), G("正在下载小说章节内容，请等候..."));
  EXPECT_EQ(labels[labels.size() - 2], G("章节内容已下载完毕，正在合并小说中..."));
  EXPECT_EQ(labels.back(), G("整本小说下载完毕"));
  ASSERT_EQ(recorder->Notices().size(), 1u);
  EXPECT_EQ(recorder->Notices()[0].title, G("提示"));
  EXPECT_EQ(recorder->Notices()[0].text, G("整本小说下载完毕"));
  EXPECT_EQ(recorder->Notices()[0].timeoutMs, 0);
  EXPECT_EQ(recorder->Notices()[0].style, qv::NoticeStyle::kInfo);
  EXPECT_EQ(recorder->Notices()[0].bookFile, G("天玄记(张三).txt"));
  EXPECT_EQ(FileUtf8(G("天玄记(张三).txt")),
            "章\r\n  正文\r\n\r\n\r\n章\r\n  正文\r\n\r\n\r\n章\r\n  正文\r\n\r\n\r\n章\r\n  正文\r\n");
  EXPECT_TRUE(first.merged);
  EXPECT_FALSE(first.autoMergeTakenBack);

  // Auto-merge, three failures: no merge, no notice, auto-merge taken back.
  fs::remove(fs::u8path("天玄记(张三).txt"));
  for (int n = 5; n <= 7; ++n) AddPage(n, {.body = "", .emptyFirst = 99}, "章");
  SetChecked(0, true);
  const qv::RunResult second = Download();
  EXPECT_EQ(session->StatusLine(),
            G("有3个章节的内容下载失败，请点击继续下载，或直接手动合并小说"));
  EXPECT_EQ(recorder->Notices().size(), 1u);
  EXPECT_FALSE(second.merged);
  EXPECT_TRUE(second.autoMergeTakenBack);
  EXPECT_FALSE(qv::RegularFileExists(G("天玄记(张三).txt")));

  // No auto-merge: the count (0 too) and a notice that the chapters are done.
  SetAutoMerge(false);
  for (int row = 4; row <= 6; ++row) SetChecked(row, false);
  SetChecked(1, true);
  const qv::RunResult third = Download();
  EXPECT_EQ(session->StatusLine(),
            G("有0个章节的内容下载失败，请点击继续下载，或直接手动合并小说"));
  ASSERT_EQ(recorder->Notices().size(), 2u);
  EXPECT_EQ(recorder->Notices()[1].title, G("提示"));
  EXPECT_EQ(recorder->Notices()[1].text, G("章节内容已下载完毕"));
  EXPECT_EQ(recorder->Notices()[1].timeoutMs, 0);
  EXPECT_EQ(recorder->Notices()[1].style, qv::NoticeStyle::kInfo);
  EXPECT_FALSE(third.merged);
  EXPECT_FALSE(third.merge.has_value());
  EXPECT_FALSE(qv::RegularFileExists(G("天玄记(张三).txt")));
}

// Forty slow chapters: more than the pool's twenty workers can take at once.
class SlowSiteTest : public DownloadTest {
 protected:
  void AddSlowRows(int n, int delayMs) {
    UseMarkup(kLingdian);
    for (int i = 1; i <= n; ++i) {
      AddPage(i, {.body = PageBytes(kLingdian, Enc::Gbk), .delayMs = delayMs});
    }
  }
  std::string PathOf(int row) { return "/book/" + std::to_string(row + 1) + ".html"; }
  // Every row is saved and was fetched once, or untouched and never fetched.
  void ExpectSavedOrUntouched(int& saved, int& untouched) {
    saved = untouched = 0;
    for (int r = 0; r < session->RowCount(); ++r) {
      SCOPED_TRACE(r);
      if (Status(r) == G("下载完毕")) {
        ++saved;
        EXPECT_EQ(site.Requests(PathOf(r)), 1);
      } else {
        ++untouched;
        EXPECT_EQ(History(r), Gs({"等待下载"}));
        EXPECT_EQ(site.Requests(PathOf(r)), 0);
        EXPECT_TRUE(session->Row(r).checked);
      }
    }
  }
  bool AnyRowFetching() {
    for (const qv::BookRow& r : session->Rows()) {
      if (r.state.phase == qv::ChapterPhase::kFetching) return true;
    }
    return false;
  }
};

TEST_F(SlowSiteTest, PauseHoldsTheQueueAndResumeGoesOn) {
  AddSlowRows(40, 100);
  std::atomic<bool> paused{false};
  recorder->onRowTaken = [&](int) {
    if (!paused.exchange(true)) session->Pause();
  };
  ASSERT_TRUE(session->Download());
  // The chapters whose requests went out before the pause finish; then nothing is sent.
  ASSERT_TRUE(WaitUntil([&] { return paused.load() && !AnyRowFetching(); }));
  EXPECT_TRUE(session->Paused());
  EXPECT_EQ(session->Activity(), qv::SessionActivity::kDownloading);
  std::this_thread::sleep_for(300ms);
  const int atPause = site.TotalRequests();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(site.TotalRequests(), atPause);  // nothing new started while paused
  EXPECT_LT(atPause, 40);
  EXPECT_TRUE(session->StatusLine().starts_with(G("已暂停：已下载 ")));
  session->Resume();
  const qv::RunResult run = session->WaitForRun();
  recorder->onRowTaken = {};
  // The pause and the resume as the pause button shows them.
  using A = qv::SessionActivity;
  const auto activities = recorder->Activities();
  ASSERT_GE(activities.size(), 3u);
  EXPECT_EQ(activities[0], std::make_pair(A::kDownloading, false));
  EXPECT_EQ(activities[1], std::make_pair(A::kDownloading, true));
  EXPECT_EQ(activities[2], std::make_pair(A::kDownloading, false));
  int saved = 0, untouched = 0;
  ExpectSavedOrUntouched(saved, untouched);
  EXPECT_EQ(saved, 40);
  EXPECT_EQ(run.saved, 40);
}

TEST_F(SlowSiteTest, StopDropsTheQueueLetsRunningChaptersFinishAndSkipsTheFinishStep) {
  AddSlowRows(40, 300);
  std::atomic<bool> stopped{false};
  recorder->onRowStatus = [&](int, const Text& status) {
    // A chapter's request is under way, and others are still to be taken on.
    if (status != G("正在下载") || stopped.exchange(true)) return;
    session->Pause();  // a paused run stops as well; the pause is over with it
    session->Stop();
  };
  const qv::RunResult first = Download();
  recorder->onRowStatus = {};
  ASSERT_TRUE(stopped.load());
  int saved = 0, untouched = 0;
  ExpectSavedOrUntouched(saved, untouched);
  EXPECT_GT(saved, 0);
  EXPECT_GT(untouched, 0);
  EXPECT_TRUE(first.stopped);
  EXPECT_EQ(first.saved, saved);
  EXPECT_FALSE(first.merged);
  EXPECT_TRUE(recorder->Notices().empty());
  // At once "stopping", at the end "stopped" with the counts; never the running text again.
  const auto labels = recorder->StatusLines();
  const auto stopping = std::find_if(labels.begin(), labels.end(), [](const Text& l) {
    return l.starts_with(G("正在停止，等待 "));
  });
  ASSERT_NE(stopping, labels.end());
  for (auto it = stopping + 1; it != labels.end(); ++it) {
    EXPECT_EQ(it->find(G("请等候")), Text::npos) << qv::GbkToUtf8(*it);
  }
  EXPECT_EQ(session->StatusLine(),
            G("已停止：已下载 ") + qv::Decimal(saved) + G(" 个章节，失败 0 个"));
  using A = qv::SessionActivity;
  const auto activities = recorder->Activities();
  ASSERT_GE(activities.size(), 2u);
  EXPECT_EQ(activities[activities.size() - 2], std::make_pair(A::kStopping, false));
  EXPECT_EQ(activities.back(), std::make_pair(A::kIdle, false));
  EXPECT_FALSE(session->Paused());
  EXPECT_FALSE(qv::RegularFileExists(session->BookFile()));
  // The run is over and nothing more is fetched; the shared pool goes on for other books.
  EXPECT_EQ(site.TotalRequests(), saved);
  EXPECT_TRUE(qv::DownloadPool().IsRunning());

  // The next run fetches exactly the rows still checked.
  const size_t before = recorder->ProgressHistory().size();
  const qv::RunResult second = Download();
  for (int r = 0; r < 40; ++r) {
    EXPECT_EQ(site.Requests(PathOf(r)), 1) << r;
    EXPECT_EQ(Status(r), G("下载完毕")) << r;
  }
  EXPECT_EQ(second.saved, untouched);
  EXPECT_EQ(RunEnd(before).runTotal, untouched);
  // The bar counts the book: the rows saved by the stopped run too.
  EXPECT_EQ(session->Progress().saved, 40);
  EXPECT_EQ(session->Progress().total, 40);
  EXPECT_EQ(recorder->Notices().size(), 1u);  // merged this time

  // After a completed run the next run goes on the same way.
  SetChecked(0, true);
  const qv::RunResult third = Download();
  EXPECT_EQ(site.Requests(PathOf(0)), 2);
  EXPECT_EQ(third.saved, 1);
}

// Closing the program: the chapters not taken on are dropped, the ones under way finish before
// it returns, and nothing of the run is announced.
TEST_F(SlowSiteTest, ClosingTheProgramDropsTheQueueAndWaitsForRunningChapters) {
  AddSlowRows(40, 300);
  ASSERT_TRUE(session->Download());
  ASSERT_TRUE(WaitUntil([&] { return AnyRowFetching(); }));
  qv::ShutDownAllSessions();
  // Back from it: nothing runs any more, and every chapter that ran was saved.
  EXPECT_EQ(session->Activity(), qv::SessionActivity::kIdle);
  int running = 0;
  for (int r = 0; r < 40; ++r) {
    const Text s = Status(r);
    EXPECT_TRUE(s == G("下载完毕") || s == G("等待下载")) << r;
    running += s == G("下载完毕") ? 1 : 0;
  }
  const qv::RunResult run = session->WaitForRun();
  EXPECT_TRUE(run.stopped);
  int saved = 0, untouched = 0;
  ExpectSavedOrUntouched(saved, untouched);
  EXPECT_EQ(saved, running);
  EXPECT_GT(saved, 0);
  EXPECT_GT(untouched, 0);
  EXPECT_TRUE(recorder->Notices().empty());  // no finish step
  EXPECT_FALSE(qv::RegularFileExists(session->BookFile()));
  // A closed session starts nothing more.
  EXPECT_FALSE(session->Download());
  EXPECT_EQ(site.TotalRequests(), saved);
}

// Another address typed during a run shows another site's rule: other markers, another base
// address, the page-capture flag. The run goes on with the rule and book it started with: every
// chapter is fetched from its own address and cut with the first site's markers.
TEST_F(DownloadTest, ARunKeepsTheRuleItStartedWithWhenAnotherRuleIsShown) {
  UseMarkup(kLingdian);
  SetAutoMerge(false);
  const char* bodies[] = {"<p>一</p>", "<p>二</p>", "<p>三</p>", "<p>四</p>"};
  const char* titles[] = {"甲", "乙", "丙", "丁"};
  for (int i = 0; i < 4; ++i) {
    AddPage(i + 1, {.body = PageBytes(kLingdian, Enc::Gbk, bodies[i]), .delayMs = 40},
            titles[i]);
  }
  std::atomic<bool> switched{false};
  recorder->onRowTaken = [&](int) {
    if (switched.exchange(true)) return;  // right after the first chapter was taken on
    qv::Rule other = rule;
    other.name = G("顶点小说");
    other.leftMarker = G(kDingdian.left);
    other.rightMarker = G(kDingdian.right);
    other.pageCapture = true;
    session->SetRule(other);
    session->SetAddress("http://127.0.0.1:1/book/index.html");
    session->SetBook(G("天玄记"), G("张三"), "http://127.0.0.1:1/");
  };
  Download();
  recorder->onRowTaken = {};
  ASSERT_TRUE(switched.load());
  const char* expected[] = {"甲\r\n  一\r\n", "乙\r\n  二\r\n", "丙\r\n  三\r\n", "丁\r\n  四\r\n"};
  for (int r = 0; r < 4; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(Status(r), G("下载完毕"));
    EXPECT_EQ(site.Requests("/book/" + std::to_string(r + 1) + ".html"), 1);
    EXPECT_EQ(FileUtf8(G("天玄记/") + qv::Decimal(r + 1) + ".txt"), expected[r]);
  }
  ASSERT_EQ(recorder->Notices().size(), 1u);
  EXPECT_EQ(recorder->Notices()[0].text, G("章节内容已下载完毕"));
}

// Pause and stop act on the run as it started, whatever rule is shown by now: a stop still drops
// the queued chapters of an HTTP run.
TEST_F(SlowSiteTest, StopActsOnTheRunsModeWhenAnotherRuleIsShown) {
  AddSlowRows(40, 300);
  std::atomic<bool> stopped{false};
  bool pausedThen = false;
  recorder->onRowStatus = [&](int, const Text& status) {
    if (status != G("正在下载") || stopped.exchange(true)) return;
    qv::Rule capture = rule;
    capture.pageCapture = true;  // the rule of a page-capture site shows
    session->SetRule(capture);
    session->Pause();
    pausedThen = session->Paused();
    session->Resume();
    session->Stop();
  };
  const qv::RunResult run = Download();
  recorder->onRowStatus = {};
  ASSERT_TRUE(stopped.load());
  EXPECT_TRUE(pausedThen);
  int saved = 0, untouched = 0;
  ExpectSavedOrUntouched(saved, untouched);
  EXPECT_GT(untouched, 0);
  EXPECT_TRUE(run.stopped);
  EXPECT_EQ(run.saved, saved);
  EXPECT_TRUE(recorder->Notices().empty());
}

// While paused the status line says so; after the resume the run reports its progress again, and
// a run with failures and without auto-merge names them in its notice.
TEST_F(DownloadTest, PausedStatusAndTheFailureNoticeWithoutAutoMerge) {
  UseMarkup(kLingdian);
  SetAutoMerge(false);
  AddPage(1, {.body = PageBytes(kLingdian, Enc::Gbk)});
  AddPage(2, {.body = "", .emptyFirst = 99});
  std::atomic<bool> once{false};
  std::optional<Text> paused;
  recorder->onRowTaken = [&](int) {
    if (once.exchange(true)) return;
    session->Pause();
    paused = session->StatusLine();
    session->Resume();
  };
  Download();
  recorder->onRowTaken = {};
  ASSERT_TRUE(paused.has_value());
  EXPECT_TRUE(paused->starts_with(G("已暂停：已下载 "))) << qv::GbkToUtf8(*paused);
  ASSERT_EQ(recorder->Notices().size(), 1u);
  EXPECT_EQ(recorder->Notices()[0].text,
            G("有1个章节的内容下载失败，请点击继续下载，或直接手动合并小说"));
  EXPECT_EQ(recorder->Notices()[0].style, qv::NoticeStyle::kError);
}

}  // namespace
}  // namespace qvtest
