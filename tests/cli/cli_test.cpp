// quorvane-cli as a user runs it: the real executable in a subprocess, a rule file that points
// a copy of the 笔趣阁 rule at the test site, and the book's bytes compared with what the engine
// writes when a book session is driven directly.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "book_site.h"
#include "book_site_rule.h"
#include "file_size_limit.h"
#include "download/book_session.h"
#include "download/download_state.h"
#include "library/book_files.h"
#include "library/book_state.h"
#include "rules/default_rules.h"
#include "rules/rule.h"
#include "rules/rule_store.h"
#include "rules/safe_file.h"
#include "text/encoding.h"

namespace fs = std::filesystem;

namespace qv {
namespace {

Text G(const std::string& utf8) { return Utf8ToGbk(utf8); }

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string kStateFile = "书籍状态.tsv";

// Every file under `root` by its path relative to it, with its bytes; the book state (which
// holds the times of the saves) is compared by BookStateUnder.
std::map<std::string, std::string> FilesUnder(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file() && e.path().filename() != kStateFile) {
      out[fs::relative(e.path(), root).string()] = Slurp(e.path());
    }
  }
  return out;
}

// The book state of the book "天玄记" under `root`, without the times of the saves and how the
// files lay on disk.
std::string BookStateUnder(const fs::path& root) {
  const std::optional<BookState> state = ReadBookState(Utf8ToGbk((root / "天玄记").string()));
  if (!state) return "(none)";
  BookState timeless = *state;
  for (ChapterRecord r : state->Records()) {
    r.savedAt = 0;
    r.inode = 0;
    r.mtimeNs = r.ctimeNs = 0;
    timeless.Put(r);
  }
  return FormatBookState(timeless);
}

struct Result {
  int code = -1;
  std::string out, err;
};

class Child {
 public:
  Child(const std::vector<std::string>& args, const fs::path& outFile, const fs::path& errFile,
        const fs::path& cwd, const std::string& program = QV_CLI_PATH) {
    // Everything the child needs is made before the fork: it only redirects and executes.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string out = outFile.string(), err = errFile.string(), dir = cwd.string();
    pid_ = fork();
    if (pid_ == 0) {
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(o, 1);
      dup2(e, 2);
      if (chdir(dir.c_str()) != 0) _exit(126);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
  }
  void Signal(int sig) { kill(pid_, sig); }
  // The exit code; 1000 + the signal when a signal ended it.
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
};

class CliTest : public ::testing::Test {
 protected:
  static constexpr int kChapters = 5;

  void SetUp() override {
    char pattern[] = "/tmp/qv_cli_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    MakeBook([](int n) {
      return G("&nbsp;&nbsp;&nbsp;&nbsp;第" + std::to_string(n) +
               "章的正文，风过林梢。<br /><br />\r\n&nbsp;&nbsp;&nbsp;&nbsp;灯影摇曳。");
    });
    rules_ = root_ / "rules.xml";
    WriteRuleFile(rules_, false);
  }
  // The book "天玄记" of kChapters chapters "第n章 远行" with these texts (CP936).
  void MakeBook(const std::function<std::string(int n)>& body) {
    std::vector<std::string> titles, bodies;
    for (int n = 1; n <= kChapters; ++n) {
      titles.push_back(G("第" + std::to_string(n) + "章 远行"));
      bodies.push_back(body(n));
    }
    site.SetBook(G("天玄记"), G("张三"), titles, bodies);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // The default rules plus the 笔趣阁 rule under another name for the test site, changed by
  // `adjust` when given.
  void WriteRuleFile(const fs::path& path, bool capture, const Text& pagePattern = {},
                     const std::function<void(SiteRule&)>& adjust = {}) {
    RuleStore store = RuleStore::AtFile(path);
    store.EnsureFile();
    SiteRule rule = qvtest::BookSiteRule(site.Base(), "测试书站");
    if (capture) rule.Field(RuleField::kPageCapture) = TrueText();
    rule.settings.pagePattern = pagePattern;
    if (adjust) adjust(rule);
    store.AddRule(rule);
  }
  // Another rule added to the rule file.
  void AddRule(const SiteRule& rule) { RuleStore::AtFile(rules_).AddRule(rule); }

  Result Run(std::vector<std::string> args, bool withRules = true) {
    if (withRules) {
      args.insert(args.begin(), rules_.string());
      args.insert(args.begin(), "--rules");
    }
    Child child(args, root_ / "out.txt", root_ / "err.txt", root_);
    Result r;
    r.code = child.Wait();
    r.out = Slurp(root_ / "out.txt");
    r.err = Slurp(root_ / "err.txt");
    return r;
  }

  // What the engine writes into `folder` when a book session fetches the list and downloads
  // rows from..to (1-based, 0: all) with the same rule.
  void HeadlessDownload(const fs::path& folder, int from = 0, int to = 0) {
    CreateProcessObjects();
    {
      const std::optional<Rule> rule = FindRuleFor(RuleStore::AtFile(rules_), site.IndexAddress());
      ASSERT_TRUE(rule.has_value());
      BookSession session;
      session.SetRule(*rule);
      session.SetAddress(site.IndexAddress());
      SessionOptions options;
      options.saveFolder = Utf8ToGbk(folder.string());
      session.SetOptions(options);
      ASSERT_TRUE(session.FetchList());
      ASSERT_TRUE(session.WaitForList().ok);
      ASSERT_EQ(session.RowCount(), kChapters);
      for (int r = 0; r < session.RowCount(); ++r) {
        const bool in = (from == 0 || r + 1 >= from) && (to == 0 || r + 1 <= to);
        session.SetChecked(r, in && session.Row(r).checked);
      }
      fs::create_directories(folder);
      ASSERT_TRUE(session.Download());
      session.WaitForRun();
    }
    ExitCleanup();
  }

  static int Lines(const std::string& text, const std::string& prefix) {
    int n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  qvtest::BookSite site;
  fs::path root_;
  fs::path rules_;
};

// The same book in UTF-8, every page gzip-packed, as many sites send it.
TEST_F(CliTest, AUtf8GzipBookIsWrittenWithTheSameBytesAsTheEngineBehindTheWindow) {
  auto utf8Gzip = [](const std::string& gbkPage) {
    return qvtest::SiteAnswer{.body = GbkToUtf8(gbkPage),
                              .contentType = "text/html; charset=utf-8",
                              .gzip = true};
  };
  site.Serve("/book/index.html", utf8Gzip(site.IndexPage()));
  for (int n = 1; n <= kChapters; ++n) {
    site.Serve("/book/" + std::to_string(n) + ".html", utf8Gzip(site.ChapterPage(n)));
  }
  const Result r = Run({"download", site.IndexAddress(), "--dir", (root_ / "cli").string()});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  HeadlessDownload(root_ / "engine");
  const auto cli = FilesUnder(root_ / "cli");
  EXPECT_EQ(cli.size(), static_cast<size_t>(kChapters + 1));
  EXPECT_EQ(cli, FilesUnder(root_ / "engine"));
  // CP936 text on disk, as from a GBK site.
  EXPECT_EQ(GbkToUtf8(Slurp(root_ / "cli" / "天玄记" / "2.txt")),
            "第2章 远行\r\n    第2章的正文，风过林梢。\r\n    灯影摇曳。");
}

// A site that pushes back is paced by the same engine, and the output says so.
TEST_F(CliTest, ASiteThatPushesBackIsPacedAndSaidSo) {
  site.Set("/book/3.html", {qvtest::SiteAnswer{.body = "busy", .status = 503,
                                               .headers = {{"Retry-After", "1"}}},
                            qvtest::SiteAnswer{.body = site.ChapterPage(3)}});
  const Result r = Run({"download", site.IndexAddress(), "--dir", (root_ / "cli").string()});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("site pushed back: slowed to 10 connections"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("5 of 5 chapters saved"), std::string::npos) << r.out;
  EXPECT_EQ(site.Requests(3), 2);
}

TEST_F(CliTest, DownloadWritesTheSameBytesAsTheEngineBehindTheWindow) {
  const Result r = Run({"download", site.IndexAddress(), "--dir", (root_ / "cli").string()});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  HeadlessDownload(root_ / "engine");
  const auto cli = FilesUnder(root_ / "cli");
  const auto engine = FilesUnder(root_ / "engine");
  EXPECT_EQ(cli.size(), static_cast<size_t>(kChapters + 1));  // the chapters and the book
  EXPECT_EQ(cli, engine);
  EXPECT_EQ(engine.count(GbkToUtf8(G("天玄记(张三).txt"))), 1u);
  // The same book state: every chapter saved in the same file with the same size and hash.
  EXPECT_EQ(BookStateUnder(root_ / "cli"), BookStateUnder(root_ / "engine"));
  EXPECT_NE(BookStateUnder(root_ / "cli").find("\tsaved\t"), std::string::npos);
  // Not a terminal: one line per finished chapter on stderr, counted in order; on stdout only
  // the results, without colour.
  EXPECT_EQ(Lines(r.err, "["), kChapters) << r.err;
  for (int n = 1; n <= kChapters; ++n) {
    EXPECT_EQ(Lines(r.err, "[" + std::to_string(n) + "/5] "), 1) << r.err;
  }
  EXPECT_LT(r.err.find("[4/5] "), r.err.find("[5/5] ")) << r.err;
  EXPECT_EQ(Lines(r.out, ""), 2) << r.out;
  EXPECT_EQ(Lines(r.out, "天玄记(张三): 5 of 5 chapters saved (0 before this run), 0 not, in "), 1)
      << r.out;
  EXPECT_EQ(Lines(r.out, "book: " + (root_ / "cli" / "天玄记(张三).txt").string()), 1) << r.out;
  EXPECT_EQ((r.out + r.err).find("\033["), std::string::npos) << "no colour when piped";
}

// The rule's 章节分页正则表达式 reaches the command line's run: a split chapter is saved whole.
TEST_F(CliTest, ARuleWithANextPagePatternSavesSplitChaptersWhole) {
  site.SplitChapter(2, {G("<br /><br />&nbsp;&nbsp;&nbsp;&nbsp;第2章的第二页。")});
  fs::remove(rules_);
  WriteRuleFile(rules_, false, qvtest::BookSite::NextPagePattern());
  const Result r = Run({"download", site.IndexAddress(), "--dir", (root_ / "cli").string()});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(site.Requests("/book/2_2.html"), 1);
  const std::string chapter = GbkToUtf8(Slurp(root_ / "cli" / "天玄记" / "2.txt"));
  EXPECT_EQ(chapter, "第2章 远行\r\n    第2章的正文，风过林梢。\r\n    灯影摇曳。\r\n    第2章的第二页。");
}

TEST_F(CliTest, FromToDownloadsOnlyThoseRows) {
  const Result r = Run({"download", site.IndexAddress(), "--from", "2", "--to", "4", "--quiet",
                        "--dir", (root_ / "cli").string()});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(Lines(r.out, "["), 0) << r.out;  // --quiet: the summary only
  EXPECT_EQ(site.Requests(1), 0);
  EXPECT_EQ(site.Requests(5), 0);
  EXPECT_EQ(site.Requests(3), 1);
  HeadlessDownload(root_ / "engine", 2, 4);
  const auto cli = FilesUnder(root_ / "cli");
  EXPECT_EQ(cli.size(), 4u);
  EXPECT_EQ(cli, FilesUnder(root_ / "engine"));
}

// The text options reach the run: chapter files in UTF-8 with every character, the book
// converted with one title per chapter and the shared replacement file beside the rule file
// applied; with GBK, the summary counts the characters written as "?".
TEST_F(CliTest, TextOptionsReachTheFilesAndTheSummary) {
  site.SetBook("東方😀", "張三", {"第1章 開門"}, {"第1章 開門<br />這個時候😀。一秒记住【某站】"});
  std::ofstream(root_ / "替换规则.txt", std::ios::binary) << "一秒记住【[^】]*】\n";
  const Result r = Run({"download", site.IndexAddress(), "--encoding", "utf-8", "--convert", "t2s",
                        "--dedup-title", "--quiet", "--dir", (root_ / "cli").string()});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const fs::path folder = root_ / "cli" / "東方😀";
  EXPECT_EQ(Slurp(folder / "1.txt"), "第1章 開門\r\n第1章 開門\r\n這個時候😀。一秒记住【某站】");
  EXPECT_EQ(Slurp(root_ / "cli" / "東方😀(張三).txt"), "第1章 开门\r\n这个时候😀。");
  EXPECT_EQ(r.out.find("GBK"), std::string::npos) << r.out;

  const Result gbk = Run({"download", site.IndexAddress(), "--quiet", "--dir", (root_ / "gbk").string()});
  ASSERT_EQ(gbk.code, 0) << gbk.out << gbk.err;
  EXPECT_NE(gbk.out.find(", 1 characters GBK cannot hold written as \"?\""), std::string::npos) << gbk.out;
  // The book's name keeps the character its file name can hold.
  EXPECT_TRUE(fs::exists(root_ / "gbk" / "東方😀(張三).txt"));
}

TEST_F(CliTest, EpubAndNoTxtWriteOnlyTheEpub) {
  const Result r = Run({"download", site.IndexAddress(), "--epub", "--no-txt", "--dir",
                        (root_ / "cli").string()});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const auto files = FilesUnder(root_ / "cli");
  EXPECT_EQ(files.count(GbkToUtf8(G("天玄记(张三).txt"))), 0u);
  EXPECT_EQ(files.count(GbkToUtf8(G("天玄记(张三).epub"))), 1u);
  // The book line names the file written, not the text book that was not.
  EXPECT_NE(r.out.find("book: " + (root_ / "cli" / "天玄记(张三).epub").string() + "\n"),
            std::string::npos)
      << r.out;
}

// A book whose merge fails is no success, whether the run merges it or, with every chapter
// saved before, the command does.
TEST_F(CliTest, AFailedMergeExitsOneAndSaysWhy) {
  // The book file's place is taken by a folder.
  fs::create_directories(root_ / "cli" / "天玄记(张三).txt");
  for (const char* run : {"after the download", "from the chapters saved before"}) {
    SCOPED_TRACE(run);
    const Result r = Run({"download", site.IndexAddress(), "--dir", (root_ / "cli").string()});
    EXPECT_EQ(r.code, 1) << "a failed merge must exit 1, not 0\n" << r.out << r.err;
    EXPECT_NE(r.out.find("5 of 5 chapters saved"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("quorvane-cli: merge failed: 合并失败,请手动重新合并!"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("提示"), std::string::npos) << "the window's notice stays the window's\n"
                                                    << r.err;
  }
  EXPECT_EQ(site.ChapterRequests(), kChapters);
}

TEST_F(CliTest, ExitCodesFromTheirCauses) {
  const std::string url = site.IndexAddress();
  const std::string dir = (root_ / "cli").string();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
    std::string err;  // part of stderr
  };
  const std::vector<Case> cases = {
      {"no command", {}, 2, "no command"},
      {"unknown command", {"fetch", url}, 2, "unknown command"},
      {"no address", {"download"}, 2, "one address"},
      {"unknown option", {"download", url, "--fast"}, 2, "unknown option"},
      {"row zero", {"download", url, "--from", "0"}, 2, "--from"},
      {"jobs out of range", {"download", url, "--jobs", "65"}, 2, "--jobs"},
      {"from after to", {"download", url, "--from", "3", "--to", "2"}, 2, "after"},
      {"no format", {"download", url, "--no-txt"}, 2, "--no-txt"},
      {"rows beyond the list", {"download", url, "--from", "6", "--dir", dir}, 2, "not in the"},
      {"no rule for the site",
       {"download", "http://localhost:" + std::to_string(site.port()) + "/book/index.html"},
       2, "no rule for the site localhost"},
      {"no chapter list", {"info", site.Address("/nothing/index.html")}, 2,
       "chapter list could not be fetched"},
      {"a download whose chapter list fails must exit 2, not 1",
       {"download", site.Address("/nothing/index.html"), "--dir", dir}, 2,
       "chapter list could not be fetched"},
      {"books out of range", {"update", "--books", "0"}, 2, "--books"},
      {"an encoding the program lacks", {"download", url, "--encoding", "big5"}, 2, "--encoding"},
      {"a conversion the program lacks", {"download", url, "--convert", "t2hk"}, 2, "--convert"},
      {"unknown rule name", {"rules", "没有的规则"}, 2, "no rule named"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(root_ / "cli")) << "a refused run wrote nothing";
  // The fetch's own reason reaches the terminal, without the window's closing countdown.
  const Result list = Run({"download", site.Address("/nothing/index.html")});
  EXPECT_NE(list.err.find("章节获取失败"), std::string::npos) << list.err;
  EXPECT_EQ(list.err.find("自动关闭"), std::string::npos) << list.err;

  // Help and version succeed.
  EXPECT_EQ(Run({"download", "--help"}).code, 0);
  const Result v = Run({"--version"});
  EXPECT_EQ(v.code, 0);
  EXPECT_NE(v.out.find("quorvane-cli"), std::string::npos);
}

TEST_F(CliTest, FailedChaptersAreListedWithTheirReasonAndNothingIsMerged) {
  site.SetEmpty(3);
  const Result r = Run({"download", site.IndexAddress(), "--dir", (root_ / "cli").string()});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("failed:\n  3 " + GbkToUtf8(G("第3章 远行")) + ": 失败3次"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("failed"), std::string::npos) << r.out;
  // The given-up chapter has its own line among the finished ones, with its reason.
  EXPECT_NE(r.err.find("/" + std::to_string(kChapters) + "] 3 " + GbkToUtf8(G("第3章 远行")) +
                       ": " + GbkToUtf8(G("失败3次："))),
            std::string::npos)
      << r.err;
  const auto files = FilesUnder(root_ / "cli");
  EXPECT_EQ(files.size(), static_cast<size_t>(kChapters - 1));  // no book file
  EXPECT_EQ(files.count(GbkToUtf8(G("天玄记(张三).txt"))), 0u);

  // With --no-merge every chapter saved is exit 0, without a book.
  site.SetEmpty(3, false);
  const Result again =
      Run({"download", site.IndexAddress(), "--no-merge", "--dir", (root_ / "again").string()});
  EXPECT_EQ(again.code, 0) << again.out << again.err;
  EXPECT_EQ(FilesUnder(root_ / "again").size(), static_cast<size_t>(kChapters));
}

TEST_F(CliTest, UnreadableRuleFileIsRefusedAndLeftAsItIs) {
  const std::string broken = "<?xml version=\"1.0\"?>\r\n<a><b></a>";
  {
    std::ofstream(rules_, std::ios::binary | std::ios::trunc) << broken;
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"rules"}, {"info", site.IndexAddress()}}) {
    const Result r = Run(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("unreadable"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Slurp(rules_), broken);
  EXPECT_EQ(site.Requests("/book/index.html"), 0);
}

TEST_F(CliTest, CaptureRuleNeedsTheEmbeddedBrowser) {
  fs::remove(rules_);
  WriteRuleFile(rules_, true);
  const Result r = Run({"download", site.IndexAddress(), "--dir", (root_ / "cli").string()});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("needs the embedded browser"), std::string::npos) << r.err;
  EXPECT_EQ(Lines(r.err, "quorvane-cli:"), 1) << r.err;
  EXPECT_EQ(site.Requests("/book/index.html"), 0);
  EXPECT_FALSE(fs::exists(root_ / "cli"));
}

TEST_F(CliTest, InterruptFinishesRunningChaptersAndLeavesNoTemporaryFile) {
  site.SetChapterDelay(400);
  const fs::path dir = root_ / "cli";
  Child child({"--rules", rules_.string(), "download", site.IndexAddress(), "--jobs", "1",
               "--dir", dir.string()},
              root_ / "out.txt", root_ / "err.txt", root_);
  // Wait for the first saved chapter (recorded in the book state: the folder's write check
  // leaves a passing file of its own before any chapter), then press Ctrl-C.
  const auto saved = [&] {
    const std::optional<BookState> state = ReadBookState(Utf8ToGbk((dir / "天玄记").string()));
    return state && state->SavedCount() > 0;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!saved() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  child.Signal(SIGINT);
  EXPECT_EQ(child.Wait(), 130) << Slurp(root_ / "out.txt") << Slurp(root_ / "err.txt");
  const auto files = FilesUnder(dir);
  EXPECT_GE(files.size(), 1u);
  EXPECT_LT(files.size(), static_cast<size_t>(kChapters)) << "the queued chapters were dropped";
  EXPECT_EQ(files.count(GbkToUtf8(G("天玄记(张三).txt"))), 0u) << "no merge after a stop";
  for (const auto& [name, bytes] : files) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    EXPECT_FALSE(bytes.empty()) << name;
  }
  const std::string err = Slurp(root_ / "err.txt");
  EXPECT_NE(err.find("stopping… (Ctrl-C again to abort)\n"), std::string::npos) << err;
  EXPECT_LT(err.find("stopping…"), err.find("interrupted")) << err;

  // The book state knows exactly the chapters saved: the next download fetches only the rest.
  const std::optional<BookState> state = ReadBookState(Utf8ToGbk((dir / "天玄记").string()));
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(static_cast<size_t>(state->SavedCount()), files.size());
  site.SetChapterDelay(0);
  std::vector<int> before;
  for (int n = 1; n <= kChapters; ++n) before.push_back(site.Requests(n));
  const Result again = Run({"download", site.IndexAddress(), "--dir", dir.string()});
  EXPECT_EQ(again.code, 0) << again.out << again.err;
  int fetched = 0;
  for (int n = 1; n <= kChapters; ++n) {
    const int delta = site.Requests(n) - before[n - 1];
    const bool had = files.count(GbkToUtf8(G("天玄记/" + std::to_string(n) + ".txt"))) != 0;
    EXPECT_EQ(delta, had ? 0 : 1) << "chapter " << n;
    fetched += delta;
  }
  EXPECT_EQ(static_cast<size_t>(fetched), kChapters - files.size());
  HeadlessDownload(root_ / "engine");
  EXPECT_EQ(FilesUnder(dir), FilesUnder(root_ / "engine"));
}

TEST_F(CliTest, ASecondDownloadAfterAPartialOneFetchesOnlyTheRest) {
  const std::string dir = (root_ / "cli").string();
  site.SetEmpty(2);
  site.SetEmpty(4);
  const Result first = Run({"download", site.IndexAddress(), "--dir", dir});
  EXPECT_EQ(first.code, 1) << first.out << first.err;
  site.SetEmpty(2, false);
  site.SetEmpty(4, false);
  std::vector<int> before;
  for (int n = 1; n <= kChapters; ++n) before.push_back(site.Requests(n));
  const Result second = Run({"download", site.IndexAddress(), "--dir", dir});
  EXPECT_EQ(second.code, 0) << second.out << second.err;
  for (int n = 1; n <= kChapters; ++n) {
    EXPECT_EQ(site.Requests(n) - before[n - 1], n == 2 || n == 4 ? 1 : 0) << "chapter " << n;
  }
  // The counter counts the chapters this run takes on.
  EXPECT_EQ(Lines(second.err, "["), 2) << second.err;
  EXPECT_EQ(Lines(second.err, "[2/2] "), 1) << second.err;
  EXPECT_NE(second.out.find("5 of 5 chapters saved (3 before this run)"), std::string::npos)
      << second.out;
  HeadlessDownload(root_ / "engine");
  EXPECT_EQ(FilesUnder(root_ / "cli"), FilesUnder(root_ / "engine"));

  // Nothing left to fetch: no request, the book merged again from the saved chapters.
  fs::remove(fs::path(dir) / "天玄记(张三).txt");
  const int requests = site.ChapterRequests();
  const Result third = Run({"download", site.IndexAddress(), "--dir", dir});
  EXPECT_EQ(third.code, 0) << third.out << third.err;
  EXPECT_EQ(site.ChapterRequests(), requests);
  EXPECT_NE(third.out.find("5 of 5 chapters saved (5 before this run)"), std::string::npos)
      << third.out;
  EXPECT_EQ(FilesUnder(root_ / "cli"), FilesUnder(root_ / "engine"));
}

TEST_F(CliTest, InfoAndRulesShowTheBookAndTheRule) {
  const Result text = Run({"info", site.IndexAddress()});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find("Rule:     测试书站"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Title:    天玄记"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Chapters: 5"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Last:     第5章 远行"), std::string::npos) << text.out;

  const Result json = Run({"info", "--json", site.IndexAddress()});
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(json.out, "{\"rule\":\"测试书站\",\"site\":\"" + site.Base() +
                          "\",\"title\":\"天玄记\",\"author\":\"张三\",\"chapters\":5,"
                          "\"first\":\"第1章 远行\",\"last\":\"第5章 远行\",\"pages\":1,"
                          "\"repeatsDropped\":0,\"cut\":false}\n");
  EXPECT_EQ(site.ChapterRequests(), 0);

  const Result list = Run({"rules"});
  ASSERT_EQ(list.code, 0);
  EXPECT_NE(list.out.find("测试书站\t" + site.Base() + "\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("笔趣阁\thttp://www.biquge.com/\n"), std::string::npos) << list.out;
  const Result one = Run({"rules", "测试书站"});
  ASSERT_EQ(one.code, 0);
  EXPECT_NE(one.out.find("章节内容左: <div id=\"content\">"), std::string::npos) << one.out;
}

TEST_F(CliTest, UpdateBringsEveryShelfBookUpToDate) {
  // A second book on a second site of the same host: the same rule serves both.
  qvtest::BookSite other;
  other.SetBook(G("地灵书"), G("李四"), {G("第1章 入山"), G("第2章 下山")},
                {G("&nbsp;&nbsp;入山的正文。"), G("&nbsp;&nbsp;下山的正文。")});
  const std::string lib = (root_ / "书库").string();
  ASSERT_EQ(Run({"download", site.IndexAddress(), "--dir", lib}).code, 0);
  ASSERT_EQ(Run({"download", other.IndexAddress(), "--dir", lib}).code, 0);
  // Both went on the shelf beside the rule file.
  const std::string shelf = Slurp(root_ / FsPath(G("书架.tsv")));
  EXPECT_NE(shelf.find("天玄记\t张三\t测试书站\t" + site.IndexAddress()), std::string::npos) << shelf;
  EXPECT_NE(shelf.find("地灵书\t李四\t测试书站\t" + other.IndexAddress()), std::string::npos) << shelf;

  site.AddChapter(G("第6章 远行"), G("&nbsp;&nbsp;第6章的正文。"));
  site.AddChapter(G("第7章 远行"), G("&nbsp;&nbsp;第7章的正文。"));
  other.AddChapter(G("第3章 归来"), G("&nbsp;&nbsp;归来的正文。"));
  const int oldChapters = site.ChapterRequests();
  Result r = Run({"update"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  // Each book's line names its folder.
  EXPECT_NE(r.out.find("天玄记(张三): 2 new or missing chapters saved, 7 of 7 chapters saved, "
                       "book merged (in " + lib + "/天玄记)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("地灵书(李四): 1 new or missing chapters saved, 3 of 3 chapters saved, "
                       "book merged (in " + lib + "/地灵书)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(site.ChapterRequests() - oldChapters, 2) << "only the new chapters";
  EXPECT_EQ(site.Requests(6), 1);
  EXPECT_EQ(site.Requests(7), 1);
  EXPECT_EQ(other.Requests(3), 1);
  EXPECT_NE(GbkToUtf8(ReadFileBytes(root_ / FsPath(G("书库/天玄记(张三).txt"))).value_or(""))
                .find("第7章的正文"),
            std::string::npos);

  // Named by title: only that book's list is fetched; nothing new, nothing downloaded.
  const int lists = site.Requests("/book/index.html");
  r = Run({"update", "地灵书"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("地灵书(李四): up to date, 3 of 3 chapters saved (in " + lib + "/地灵书)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("天玄记"), std::string::npos) << r.out;
  EXPECT_EQ(site.Requests("/book/index.html"), lists);

  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::vector<std::string> args;
    int code;
    std::string out;  // part of stdout (or stderr for usage errors)
  };
  const std::vector<Case> cases = {
      {"a name that names no book", [] {}, {"update", "没有的书"}, 2, "no book \"没有的书\""},
      {"an option update does not take", [] {}, {"update", "--from", "2"}, 2, "takes no --from"},
      {"a chapter that fails",
       [&] {
         site.AddChapter(G("第8章 远行"), G("&nbsp;&nbsp;第8章的正文。"));
         site.SetEmpty(8);
       },
       {"update", "天玄记"}, 1, "天玄记(张三): 0 chapters saved, 1 not, 7 of 8 chapters saved"},
      {"a list that cannot be fetched",
       [&] { other.Serve("/book/index.html", qvtest::SiteAnswer{.status = 404}); },
       {"update", (root_ / "书库" / FsPath(G("地灵书"))).string()}, 2,
       "地灵书(李四): the chapter list could not be fetched: 章节获取失败：HTTP 404"},
      {"both: the worse code", [] {}, {"update"}, 2, "failed:\n  天玄记(张三) 8 第8章 远行: 失败3次"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.out), std::string::npos) << r.out << r.err;
  }
  EXPECT_EQ(Run({"update", "--help"}).code, 0);
}

TEST_F(CliTest, InterruptedUpdateKeepsWhatWasSavedAndGoesOnToNoOtherBook) {
  qvtest::BookSite other;
  other.SetBook(G("地灵书"), G("李四"), {G("第1章 入山")}, {G("&nbsp;&nbsp;入山的正文。")});
  const std::string lib = (root_ / "书库").string();
  ASSERT_EQ(Run({"download", site.IndexAddress(), "--dir", lib}).code, 0);
  ASSERT_EQ(Run({"download", other.IndexAddress(), "--dir", lib}).code, 0);
  for (int n = 6; n <= 10; ++n) {
    site.AddChapter(G("第" + std::to_string(n) + "章 远行"), G("&nbsp;&nbsp;第" + std::to_string(n) + "章。"));
  }
  other.AddChapter(G("第2章 下山"), G("&nbsp;&nbsp;下山的正文。"));
  site.SetChapterDelay(400);
  const int otherLists = other.Requests("/book/index.html");
  // One book at a time: the second waits for the first.
  Child child({"--rules", rules_.string(), "update", "--jobs", "1", "--books", "1"},
              root_ / "out.txt", root_ / "err.txt", root_);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (site.Requests(6) == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  child.Signal(SIGINT);
  EXPECT_EQ(child.Wait(), 130) << Slurp(root_ / "out.txt") << Slurp(root_ / "err.txt");
  const std::string out = Slurp(root_ / "out.txt");
  EXPECT_NE(out.find("天玄记(张三): interrupted"), std::string::npos) << out;
  EXPECT_EQ(out.find("地灵书"), std::string::npos) << out;
  EXPECT_EQ(other.Requests("/book/index.html"), otherLists) << "no further book after Ctrl-C";
  EXPECT_EQ(site.Requests(10), 0) << "the queued chapters were dropped";
  // The chapter under way finished and is on the shelf as saved; nothing half-written is left.
  const auto files = FilesUnder(root_ / "书库");
  for (const auto& [name, bytes] : files) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  const std::string shelf = Slurp(root_ / FsPath(G("书架.tsv")));
  EXPECT_NE(shelf.find("\t6\t10\t"), std::string::npos) << shelf;
}

TEST_F(CliTest, DefaultRuleFileIsCreatedBesideTheProgram) {
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  fs::copy_file(QV_CLI_PATH, bin / "quorvane-cli");
  Child child({"rules"}, root_ / "out.txt", root_ / "err.txt", root_,
              (bin / "quorvane-cli").string());
  ASSERT_EQ(child.Wait(), 0) << Slurp(root_ / "err.txt");
  EXPECT_EQ(Slurp(bin / FsPath(RuleFileName())), DefaultRuleFileBytes());
  EXPECT_FALSE(fs::exists(root_ / FsPath(RuleFileName())));
}


// Usage errors as curl and git say them: one line naming the problem and where the help is,
// nothing on stdout, exit 2; -h and -V as --help and --version.
TEST_F(CliTest, UsageErrorsNameTheProblemInOneLine) {
  const std::string url = site.IndexAddress();
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the whole of stderr
  };
  const auto see = [](const std::string& problem, const std::string& where) {
    return "quorvane-cli: " + problem + "\nsee 'quorvane-cli " + where + "'\n";
  };
  const std::vector<Case> cases = {
      {{"download", url, "--bogus"}, see("unknown option '--bogus'", "download --help")},
      {{"download", url, "--bogus=3"}, see("unknown option '--bogus'", "download --help")},
      {{"--jobs", "65", "download", url}, see("--jobs 65 is out of range (1 to 64)", "download --help")},
      {{"download", url, "--jobs", "0"}, see("--jobs 0 is out of range (1 to 64)", "download --help")},
      {{"download", url, "--from", "x"}, see("--from needs a row number of 1 or more, not 'x'", "download --help")},
      {{"download", url, "--to", "99999999999"}, see("--to 99999999999 is out of range (1 or more)", "download --help")},
      {{"download", url, "--to"}, see("option '--to' needs a value", "download --help")},
      {{"update", "--books", "65"}, see("--books 65 is out of range (1 to 64)", "update --help")},
      {{"download", url, "--from", "3", "--to", "2"}, see("--from 3 is after --to 2", "download --help")},
      {{"download"}, see("download takes one address", "download --help")},
      {{"info", url, "--jobs", "3"}, see("info takes no download options (--from, --to, --jobs, --dir, ...)", "info --help")},
      {{"rules", "a", "b"}, see("rules takes at most one name", "rules --help")},
      {{"search"}, see("search takes one keyword (quote a keyword with spaces)", "search --help")},
      {{"download", url, "--rule", "x"}, see("only search takes --rule", "download --help")},
      {{"fetch", url}, see("unknown command 'fetch'", "--help")},
      {{}, see("no command given", "--help")},
      {{"-x"}, see("unknown option '-x'", "--help")},
      // Not usage errors but addresses that are none: named as such, not as a site without a rule.
      {{"download", ""}, "quorvane-cli: invalid address: it is empty\n"},
      {{"info", "htp:/" + url.substr(7)},
       "quorvane-cli: invalid address: htp:/" + url.substr(7) +
           " (an http or https address of a chapter list)\n"},
      {{"download", "ftp://127.0.0.1/book/"},
       "quorvane-cli: invalid address: ftp://127.0.0.1/book/ (an http or https address of a "
       "chapter list)\n"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const Result r = Run(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(site.Requests("/book/index.html"), 0);

  const Result h = Run({"-h"});
  EXPECT_EQ(h.code, 0);
  EXPECT_EQ(h.out.rfind("Usage: quorvane-cli [--rules FILE] COMMAND", 0), 0u) << h.out;
  EXPECT_EQ(Run({"--help"}).out, h.out);
  const Result dh = Run({"download", "-h"});
  EXPECT_EQ(dh.out.rfind("Usage: quorvane-cli download URL", 0), 0u) << dh.out;
  const Result v = Run({"-V"});
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(v.out, "quorvane-cli 1.0\n");
  EXPECT_EQ(v.err, "");
}

// --json prints JSON whatever happens: an object with the error on a failure.
TEST_F(CliTest, JsonIsJsonEvenOnFailure) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int code;
  };
  const std::string other = "http://localhost:" + std::to_string(site.port()) + "/book/index.html";
  const std::vector<Case> cases = {
      {{"info", "--json", other},
       "{\"error\":\"no rule for the site localhost in the rule file\",\"exit\":2}\n", 2},
      {{"info", "--json", ""}, "{\"error\":\"invalid address: it is empty\",\"exit\":2}\n", 2},
      {{"--json", "info", site.IndexAddress(), "--bogus"},
       "{\"error\":\"unknown option '--bogus'\",\"exit\":2}\n", 2},
      {{"info", "--json", site.Address("/nothing/index.html")},
       "{\"error\":\"the chapter list could not be fetched: 章节获取失败：HTTP 404\",\"exit\":2}\n", 2},
      {{"download", site.IndexAddress(), "--json"},
       "{\"error\":\"download has no --json (info and search have)\",\"exit\":2}\n", 2},
      {{"search", "--json", "天玄记"},
       "{\"error\":\"no rule can search: give a rule a 搜索网址 (see the README)\",\"exit\":2}\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Result r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// The list's pages and the repeats dropped, as text and as JSON.
TEST_F(CliTest, InfoTellsTheListPagesAndTheRepeatsDropped) {
  site.Serve("/book/index.html", site.IndexPage() + G("<a href=\"index_2.html\">下一页</a>\r\n"));
  site.Serve("/book/index_2.html", G("<dl>\r\n<dd><a href=\"5.html\">第5章 远行</a></dd>\r\n"
                                     "<dd><a href=\"6.html\">第6章 远行</a></dd>\r\n</dl>\r\n"));
  fs::remove(rules_);
  WriteRuleFile(rules_, false, {}, [](SiteRule& r) {
    r.settings.listPagePattern = G("<a href=\"([^\"]+)\">下一页</a>");
  });
  const Result text = Run({"info", site.IndexAddress()});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find("Chapters: 6\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Pages:    2 list pages read, 1 repeated chapters dropped\n"),
            std::string::npos)
      << text.out;
  const Result json = Run({"info", site.IndexAddress(), "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_NE(json.out.find(",\"chapters\":6,"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find(",\"pages\":2,\"repeatsDropped\":1,\"cut\":false}\n"), std::string::npos)
      << json.out;
}

// A book folder that cannot be made: one line with the folder's reason before any chapter is
// asked for, exit 2.
TEST_F(CliTest, ARunRefusedBeforeAnyRequestSaysWhyAndExitsTwo) {
  {
    std::ofstream(root_ / "plain-file") << "x";
  }
  const Result r =
      Run({"download", site.IndexAddress(), "--dir", (root_ / "plain-file" / "books").string()});
  EXPECT_EQ(r.code, 2) << r.out << r.err;
  EXPECT_EQ(Lines(r.err, "quorvane-cli: nothing downloaded: "), 1) << r.err;
  EXPECT_EQ(Lines(r.err, "quorvane-cli:"), 1) << r.err;
  EXPECT_NE(r.err.find("plain-file"), std::string::npos) << "the folder is named\n" << r.err;
  EXPECT_EQ(site.ChapterRequests(), 0);
  EXPECT_EQ(r.out, "");
}

// -v: every request with its answer on stderr; stdout keeps only the results.
TEST_F(CliTest, VerboseShowsEachRequestAndItsAnswer) {
  site.Set("/book/3.html", {qvtest::SiteAnswer{.body = "busy", .status = 503,
                                               .headers = {{"Retry-After", "1"}}},
                            qvtest::SiteAnswer{.body = site.ChapterPage(3)}});
  const Result r = Run({"download", "-v", site.IndexAddress(), "--dir", (root_ / "cli").string()});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const std::string get = "GET " + site.Base();
  EXPECT_EQ(Lines(r.err, get + "book/index.html -> HTTP 200, "), 1) << r.err;
  for (int n = 1; n <= kChapters; ++n) {
    EXPECT_EQ(Lines(r.err, get + "book/" + std::to_string(n) + ".html -> HTTP 200, "), 1) << r.err;
  }
  EXPECT_EQ(Lines(r.err, get + "book/3.html -> HTTP 503, 4 bytes"), 1) << r.err;
  // The site's Retry-After: the wait before the chapter is asked for again.
  EXPECT_EQ(Lines(r.err, "wait 1 s before asking for row 3 again"), 1) << r.err;
  EXPECT_EQ(r.out.find("GET "), std::string::npos) << r.out;
  // Without -v: no request lines.
  EXPECT_EQ(Run({"info", site.IndexAddress()}).err.find("GET "), std::string::npos);
}

// Output on a terminal (a pseudo-terminal): the live line and colour, unless NO_COLOR is set.
TEST_F(CliTest, ColourOnATerminalUnlessNoColor) {
  site.SetEmpty(2);
  const auto onTerminal = [&](const std::vector<std::string>& env) {
    std::vector<std::string> args = {QV_CLI_PATH, "--rules", rules_.string(), "download",
                                     site.IndexAddress(), "--dir", (root_ / "cli").string()};
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = env;
    environment.push_back("TERM=xterm");
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    std::string out;
    char buf[4096];
    for (;;) {
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;  // EIO once the child has closed the terminal
      out.append(buf, static_cast<size_t>(n));
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << out;
    return out;
  };
  const std::string coloured = onTerminal({});
  EXPECT_NE(coloured.find("\033[33m天玄记(张三): 4 of 5 chapters saved"), std::string::npos)
      << "a summary with a failure in the warning colour\n" << coloured;
  EXPECT_NE(coloured.find("\033[31m  2 "), std::string::npos) << "the failure in red\n" << coloured;
  // The live line's last state agrees with the summary.
  const std::string beforeSummary = coloured.substr(0, coloured.find("4 of 5 chapters saved"));
  const size_t lastLive = beforeSummary.rfind(" saved, ");
  ASSERT_NE(lastLive, std::string::npos) << coloured;
  EXPECT_EQ(beforeSummary.substr(lastLive - 3, 19), "4/5 saved, 1 failed") << coloured;
  EXPECT_EQ(coloured.find("[1/"), std::string::npos) << "no chapter lines on a terminal";

  fs::remove_all(root_ / "cli");
  const std::string plain = onTerminal({"NO_COLOR=1"});
  EXPECT_NE(plain.find("4 of 5 chapters saved"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("\033[3"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("\033[0m"), std::string::npos) << plain;
}


// 天玄记 percent-encoded in CP936 and in UTF-8.
const std::string kTianGbk = "%CC%EC%D0%FE%BC%C7";
const std::string kTianUtf8 = "%E5%A4%A9%E7%8E%84%E8%AE%B0";

// search over three sites: the book site by a GBK GET, a second site by a UTF-8 POST, and one
// answering HTTP 500; as lines and as JSON, with the failures named, exit 0/1/2.
TEST_F(CliTest, SearchFindsTheBookOnEverySiteThatCanSearch) {
  site.Handle("/search.php", [](const qvtest::SiteRequest& r) {
    const bool tian = r.target.ends_with("q=" + kTianGbk);
    const std::string found =
        "<ul>\r\n<li><a href=\"/book/12/\">天玄记外传</a> 王五 第一章</li>\r\n"
        "<li><a href=\"/book/index.html\">天玄记</a> 张三 第5章 远行</li>\r\n</ul>";
    return qvtest::SiteAnswer{.body = Utf8ToGbk(tian ? found : "<ul></ul>")};
  });
  qvtest::TestSite post;
  post.Handle("/s", [](const qvtest::SiteRequest& r) {
    const bool tian = r.method == "POST" && r.body.ends_with("k=" + kTianUtf8);
    return qvtest::SiteAnswer{.body = tian ? "<p><a href='/b/9/'>天玄记</a> 作者：李四</p>" : "<p></p>",
                              .contentType = "text/html; charset=utf-8"};
  });
  qvtest::TestSite broken;
  broken.Serve("/s", qvtest::SiteAnswer{.body = "error", .status = 500});
  fs::remove(rules_);
  WriteRuleFile(rules_, false, {}, [&](SiteRule& r) {
    r.settings.searchAddress = G(site.Address("/search.php?q={关键字}"));
    r.settings.searchEncoding = "GBK";
    r.settings.searchResults = G("<li><a href=\"(.*?)\">(.*?)</a> (\\S+) (.*?)</li>");
  });
  SiteRule second = qvtest::BookSiteRule(post.Base(), "乙站");
  second.settings.searchAddress = post.Address("/s");
  second.settings.searchBody = G("k={关键字}");
  second.settings.searchResults = G("<a href='(.*?)'>(.*?)</a> 作者：(.*?)</p>");
  AddRule(second);
  SiteRule third = qvtest::BookSiteRule(broken.Base(), "丁站");
  third.settings.searchAddress = G(broken.Address("/s?k={关键字}"));
  third.settings.searchResults = "<a href=\"(.*?)\">(.*?)</a>";
  AddRule(third);

  const Result text = Run({"search", "天玄记"});
  EXPECT_EQ(text.code, 0) << text.err;
  // Exact titles first, then titles holding the keyword; the latest chapter when known.
  EXPECT_EQ(text.out, "天玄记\t张三\t测试书站\t" + site.IndexAddress() + "\t第5章 远行\n" +
                          "天玄记\t李四\t乙站\t" + post.Address("/b/9/") + "\n" +
                          "天玄记外传\t王五\t测试书站\t" + site.Address("/book/12/") + "\t第一章\n");
  EXPECT_NE(text.err.find("丁站: HTTP 500"), std::string::npos) << text.err;

  const Result json = Run({"search", "--json", "天玄记"});
  EXPECT_EQ(json.code, 0) << json.err;
  // The failure's reason, and what to look at as its detail.
  const size_t failures = json.out.find("\"failures\":");
  EXPECT_EQ(json.out.substr(0, failures),
            "{\"keyword\":\"天玄记\",\"results\":["
            "{\"title\":\"天玄记\",\"author\":\"张三\",\"latest\":\"第5章 远行\",\"rule\":\"测试书站\","
            "\"address\":\"" + site.IndexAddress() + "\"},"
            "{\"title\":\"天玄记\",\"author\":\"李四\",\"latest\":null,\"rule\":\"乙站\","
            "\"address\":\"" + post.Address("/b/9/") + "\"},"
            "{\"title\":\"天玄记外传\",\"author\":\"王五\",\"latest\":\"第一章\",\"rule\":\"测试书站\","
            "\"address\":\"" + site.Address("/book/12/") + "\"}],");
  EXPECT_EQ(json.out.find("\"failures\":[{\"rule\":\"丁站\",\"reason\":\"HTTP 500\",\"detail\":\""),
            failures) << json.out;
  EXPECT_TRUE(json.out.ends_with("\"}]}\n")) << json.out;

  // One site only: the others are not asked.
  const int asked = post.Requests("/s");
  const Result one = Run({"search", "天玄记", "--rule", "测试书站"});
  EXPECT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(Lines(one.out, ""), 2) << one.out;
  EXPECT_EQ(post.Requests("/s"), asked);
  EXPECT_EQ(one.err, "");

  // Nothing found: exit 1, and still JSON, with every site's reason.
  const Result none = Run({"search", "--json", "无此书"});
  EXPECT_EQ(none.code, 1) << none.err;
  EXPECT_EQ(none.out.rfind("{\"keyword\":\"无此书\",\"results\":[],\"failures\":[", 0), 0u)
      << none.out;
  EXPECT_NE(none.out.find("{\"rule\":\"丁站\",\"reason\":\"HTTP 500\","), std::string::npos)
      << none.out;
  EXPECT_NE(none.out.find("{\"rule\":\"乙站\",\"reason\":\"未找到结果"), std::string::npos)
      << none.out;

  // Rules named that cannot search, or do not exist: usage errors.
  EXPECT_EQ(Run({"search", "天玄记", "--rule", "笔趣阁"}).err,
            "quorvane-cli: the rule \"笔趣阁\" cannot search: it has no 搜索网址\n");
  EXPECT_EQ(Run({"search", "天玄记", "--rule", "没有的规则"}).code, 2);
}

// The cookies of cookies.txt beside the rule file and of --cookies, and the User-Agent they were
// made with, go with the requests; a site that wants a browser check or a login without them
// fails naming what to do, exit 1.
TEST_F(CliTest, CookiesAndUserAgentReachTheSite) {
  const auto value = [](const std::string& header, const std::string& name) {
    const size_t at = header.find(name + "=");
    return at == std::string::npos ? "" : header.substr(at + name.size() + 1,
                                                        header.find(';', at) - at - name.size() - 1);
  };
  struct Case {
    const char* what;
    std::function<std::optional<qvtest::SiteAnswer>(const qvtest::SiteRequest&)> guard;
    std::string cookieFile;  // written beside the rule file (cookies.txt) or exported (--cookies)
    bool exported;
    std::vector<std::string> extra;
    int code;
    std::string err;  // part of stderr
  };
  const std::string line = "127.0.0.1\tFALSE\t/\tFALSE\t0\t";
  // A check bound to the User-Agent; a members-only site sending others to its login page.
  const auto check = [&](const qvtest::SiteRequest& r) -> std::optional<qvtest::SiteAnswer> {
    if (r.path == "/book/index.html") return std::nullopt;
    if (value(r.Header("Cookie"), "qv_clearance") == "ok-" + r.Header("User-Agent")) {
      return std::nullopt;
    }
    return qvtest::SiteAnswer{.body = "<title>Just a moment...</title>Checking your browser",
                              .status = 503};
  };
  const auto members = [&](const qvtest::SiteRequest& r) -> std::optional<qvtest::SiteAnswer> {
    if (r.path == "/book/index.html" || r.path == "/login.php") return std::nullopt;
    if (value(r.Header("Cookie"), "member") == "m42") return std::nullopt;
    return qvtest::SiteAnswer{.status = 302, .headers = {{"Location", "/login.php?from=" + r.path}}};
  };
  site.Serve("/login.php", G("<form>用户名</form>"));
  const std::vector<Case> cases = {
      {"a check without its cookie", check, "", false, {}, 1,
       "需要浏览器验证：用 quorvane 打开此网站一次，或用 --cookies"},
      {"the check's cookie in cookies.txt, made for another User-Agent", check,
       line + "qv_clearance\tok-TestAgent/1\n", false, {}, 1, "需要浏览器验证"},
      {"the check's cookie with its User-Agent", check, line + "qv_clearance\tok-TestAgent/1\n",
       false, {"--user-agent", "TestAgent/1"}, 0, ""},
      {"members only without the cookie", members, "", false, {}, 1, "需要登录网站"},
      {"members only with --cookies", members, line + "member\tm42\n", true, {}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    site.SetGuard(c.guard);
    fs::remove_all(root_ / "cli");
    fs::remove(root_ / "cookies.txt");
    std::vector<std::string> args = {"download", site.IndexAddress(), "--dir",
                                     (root_ / "cli").string()};
    if (!c.cookieFile.empty()) {
      const fs::path file = root_ / (c.exported ? "exported.txt" : "cookies.txt");
      ASSERT_TRUE(WriteFileBytes(file.string(), "# Netscape HTTP Cookie File\n" + c.cookieFile));
      if (c.exported) args.insert(args.end(), {"--cookies", file.string()});
    }
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Result r = Run(args);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (c.code == 0) {
      EXPECT_EQ(FilesUnder(root_ / "cli").size(), static_cast<size_t>(kChapters + 1));
    }
  }
  EXPECT_EQ(Run({"download", site.IndexAddress(), "--cookies", (root_ / "none.txt").string()}).err,
            "quorvane-cli: cannot read the cookie file " + (root_ / "none.txt").string() + "\n");
}


// update keeps what the user chose: rows left out by --to stay out, chapters new since then and
// chapters that failed come; every summary line names its own book's folder. download without
// --from/--to still brings everything.
TEST_F(CliTest, UpdateKeepsTheRowsLeftOutOnPurpose) {
  const std::string a = (root_ / "甲").string(), b = (root_ / "乙").string();
  site.SetEmpty(2);
  ASSERT_EQ(Run({"download", site.IndexAddress(), "--to", "3", "--dir", a}).code, 1);
  site.SetEmpty(2, false);
  ASSERT_EQ(Run({"download", site.IndexAddress(), "--to", "1", "--dir", b}).code, 0);
  site.AddChapter(G("第6章 远行"), G("&nbsp;&nbsp;第6章的正文。"));
  std::vector<int> before;
  for (int n = 1; n <= 6; ++n) before.push_back(site.Requests(n));

  const Result r = Run({"update"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  // 甲: the failed chapter 2 and the new 6; 乙: the new 6. Chapters 4 and 5 were left out by both.
  EXPECT_EQ(site.Requests(2) - before[1], 1);
  EXPECT_EQ(site.Requests(4) - before[3], 0);
  EXPECT_EQ(site.Requests(5) - before[4], 0);
  EXPECT_EQ(site.Requests(6) - before[5], 2);
  EXPECT_NE(r.out.find("天玄记(张三): 2 new or missing chapters saved, 4 of 6 chapters saved, "
                       "book merged (in " + a + "/天玄记)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("天玄记(张三): 1 new or missing chapters saved, 2 of 6 chapters saved, "
                       "book merged (in " + b + "/天玄记)\n"),
            std::string::npos)
      << r.out;

  // Nothing new: both up to date, nothing asked for.
  const int chapters = site.ChapterRequests();
  EXPECT_EQ(Run({"update"}).code, 0);
  EXPECT_EQ(site.ChapterRequests(), chapters);

  // download without --from/--to brings the rows left out.
  const Result all = Run({"download", site.IndexAddress(), "--dir", b});
  EXPECT_EQ(all.code, 0) << all.out << all.err;
  EXPECT_NE(all.out.find("6 of 6 chapters saved (2 before this run)"), std::string::npos) << all.out;
}


// A save that fails during the run (the disk full: here a file-size limit the child inherits)
// stops the run with its reason, exit 1; nothing is merged.
TEST_F(CliTest, ARunStoppedByAFailedSaveSaysWhyAndExitsOne) {
  MakeBook([](int n) {
    return n == 3 ? std::string(200 * 1024, 'x') : G("第" + std::to_string(n) + "章。");
  });
  Result r;
  {
    qvtest::FileSizeLimit full(64 * 1024);
    r = Run({"download", site.IndexAddress(), "--jobs", "1", "--dir", (root_ / "cli").string()});
  }
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_EQ(Lines(r.err, "quorvane-cli: the run stopped: "), 1) << r.err;
  EXPECT_NE(r.err.find("下载已停止：" + (root_ / "cli" / "天玄记").string() + "：文件太大\n"),
            std::string::npos)
      << "the folder and the system's reason\n" << r.err;
  EXPECT_EQ(r.out.find("book: "), std::string::npos) << r.out;
  const auto files = FilesUnder(root_ / "cli");
  EXPECT_EQ(files.count("天玄记/1.txt"), 1u);
  EXPECT_EQ(files.count("天玄记/3.txt"), 0u);
}

}  // namespace
}  // namespace qv
