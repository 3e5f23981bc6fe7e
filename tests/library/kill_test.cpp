// quorvane-cli download killed (SIGKILL) again and again while it saves a book: every chapter a
// killed process reported saved is known as saved by the next one (its page is not requested
// again), and the book the last process merges is the one an uninterrupted run writes.
//
// The moments are seeded, not timed: each process is killed once it has printed a chosen number
// of per-chapter lines (it prints one per finished chapter on stderr when that is not a terminal), and
// after a chosen pause of a few milliseconds, so the kills land while chapters are being saved,
// recorded and the state rewritten.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "book_site.h"
#include "book_site_rule.h"
#include "rules/rule_store.h"
#include "text/encoding.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Text G(const std::string& utf8) { return Utf8ToGbk(utf8); }

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The chapter files and the merged book under `root` by relative path (the book state and its
// journal hold times and are left out).
std::map<std::string, std::string> BookFiles(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && name.ends_with(".txt")) {
      out[fs::relative(e.path(), root).string()] = Slurp(e.path());
    }
  }
  return out;
}

// quorvane-cli in a process of its own, stdout and stderr into files.
class CliProcess {
 public:
  CliProcess(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
    std::vector<std::string> all = {QV_CLI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string o = out.string(), e = err.string();
    // Not a word of an earlier process's output may count as this one's.
    fs::remove(out);
    fs::remove(err);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(open(o.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
      dup2(open(e.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  bool Running() {
    if (status_ < 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    }
    return status_ < 0;
  }
  void Kill() { kill(pid_, SIGKILL); }
  // The exit code; 1000 + the signal when a signal ended it.
  int Wait() {
    if (status_ < 0) waitpid(pid_, &status_, 0);
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 1000 + WTERMSIG(status_);
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// The rows (1-based) the per-chapter lines "[n/total] row title: 下载完毕" report saved.
std::set<int> ReportedSaved(const std::string& out) {
  std::set<int> rows;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const size_t close = line.find("] ");
    if (line.rfind("[", 0) != 0 || close == std::string::npos || !line.ends_with(": 下载完毕")) {
      continue;
    }
    rows.insert(std::stoi(line.substr(close + 2)));
  }
  return rows;
}

// Temporary files of the program's writer (".name.pid.n.tmp") anywhere under `root`.
std::vector<std::string> Temporaries(const fs::path& root) {
  static const std::regex naming(R"(^\..+\.[0-9]+\.[0-9]+\.tmp$)");
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    if (std::regex_match(name, naming)) found.push_back(fs::relative(e.path(), root).string());
  }
  return found;
}

int Lines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

class KillTest : public ::testing::Test {
 protected:
  static constexpr int kChapters = 12;

  void SetUp() override {
    char pattern[] = "/tmp/qv_kill_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    std::vector<std::string> titles, bodies;
    for (int n = 1; n <= kChapters; ++n) {
      titles.push_back(G("第" + std::to_string(n) + "章 远行"));
      bodies.push_back(G("&nbsp;&nbsp;&nbsp;&nbsp;第" + std::to_string(n) + "章的正文，风过林梢。"));
    }
    site_.SetBook(G("天玄记"), G("张三"), titles, bodies);
    // The default rules, and one for the test site.
    const RuleStore store = RuleStore::AtFile(root_ / "rules.xml");
    store.EnsureFile();
    store.AddRule(qvtest::BookSiteRule(site_.Base(), "测试书站"));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  CliProcess Download(const fs::path& dir) {
    return CliProcess({"--rules", (root_ / "rules.xml").string(), "download", site_.IndexAddress(),
                       "--jobs", "3", "--dir", dir.string()},
                      root_ / "out.txt", root_ / "err.txt");
  }

  qvtest::BookSite site_;
  fs::path root_;
};

TEST_F(KillTest, AKilledDownloadForgetsNoChapterItReportedSaved) {
  // Each chapter takes a while, so that a process lives long enough to be killed mid-run.
  site_.SetChapterDelay(15);
  {
    CliProcess whole = Download(root_ / "whole");
    ASSERT_EQ(whole.Wait(), 0) << Slurp(root_ / "out.txt") << Slurp(root_ / "err.txt");
  }
  const std::map<std::string, std::string> expected = BookFiles(root_ / "whole");
  ASSERT_EQ(expected.size(), static_cast<size_t>(kChapters + 1));

  std::mt19937 seeded(20251211);
  int kills = 0;
  for (int book = 0; kills < 54 && book < 60; ++book) {
    SCOPED_TRACE("book " + std::to_string(book));
    const fs::path dir = root_ / ("killed" + std::to_string(book));
    std::set<int> reported;  // rows reported saved by an earlier process of this book
    for (int process = 0;; ++process) {
      SCOPED_TRACE("process " + std::to_string(process));
      ASSERT_LT(process, 4 * kChapters) << "the book never came whole";
      std::vector<int> before;
      for (int n = 1; n <= kChapters; ++n) before.push_back(site_.Requests(n));
      // Killed after 1 .. left-1 finished chapters (none when one is left), plus 0-4 ms.
      const int left = kChapters - static_cast<int>(reported.size());
      const int killAfter = left > 1 ? 1 + static_cast<int>(seeded() % (left - 1)) : 0;
      const auto pause = std::chrono::milliseconds(seeded() % 5);
      CliProcess cli = Download(dir);
      bool killed = false;
      if (killAfter > 0) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (cli.Running() && Lines(Slurp(root_ / "err.txt")) < killAfter) {
          ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no progress";
          std::this_thread::sleep_for(1ms);
        }
        std::this_thread::sleep_for(pause);
        killed = cli.Running();
        cli.Kill();
      }
      const int code = cli.Wait();
      // The per-chapter lines come on stderr, the summary on stdout.
      const std::string out = Slurp(root_ / "err.txt");
      if (!killed) {
        ASSERT_EQ(code, 0) << Slurp(root_ / "out.txt") << out;
      }
      kills += killed ? 1 : 0;
      for (int n : reported) {
        EXPECT_EQ(site_.Requests(n) - before[n - 1], 0)
            << "chapter " << n << " was reported saved before a kill and fetched again";
      }
      const std::set<int> now = ReportedSaved(out);
      reported.insert(now.begin(), now.end());
      if (code == 0) break;
    }
    EXPECT_EQ(BookFiles(dir), expected) << "the book after the kills differs from a whole run";
    EXPECT_EQ(Temporaries(dir), std::vector<std::string>{})
        << "a temporary file of a killed process survived the next whole run";
  }
  EXPECT_GE(kills, 50);
  RecordProperty("kills", kills);
}

// Merges killed at seeded moments, over and over, in a save folder that holds other files: after
// the next whole run no temporary file of the program is left (the book's text, its EPUB, the
// state), the book is whole, and nothing else in the folder is touched, not even a temporary of
// a process that still runs or a file merely named like one.
TEST_F(KillTest, KilledMergesLeaveNoTemporaryFileAndTouchNothingElse) {
  std::vector<std::string> titles, bodies;
  const std::string paragraph = "&nbsp;&nbsp;&nbsp;&nbsp;风过林梢，灯影摇曳，远山如黛。<br />";
  for (int n = 1; n <= 300; ++n) {
    titles.push_back(G("第" + std::to_string(n) + "章 远行"));
    std::string body;
    for (int k = 0; k < 40; ++k) body += paragraph;
    bodies.push_back(G(body));
  }
  site_.SetBook(G("天玄记"), G("张三"), titles, bodies);
  const fs::path dir = root_ / "save";
  const auto merge = [&] {
    return CliProcess({"--rules", (root_ / "rules.xml").string(), "download", site_.IndexAddress(),
                       "--jobs", "8", "--epub", "--dir", dir.string()},
                      root_ / "out.txt", root_ / "err.txt");
  };
  {
    CliProcess whole = merge();
    ASSERT_EQ(whole.Wait(), 0) << Slurp(root_ / "out.txt") << Slurp(root_ / "err.txt");
  }
  const std::string book = Slurp(dir / "天玄记(张三).txt");
  ASSERT_FALSE(book.empty());
  // Files that are not the program's to remove: a temporary of a process that runs (this one),
  // names that only look like one, and the reader's own notes.
  const std::string self = std::to_string(getpid());
  const std::map<std::string, std::string> bystanders = {
      {"." + std::string("天玄记(张三).txt") + "." + self + ".1.tmp", "a live writer's"},
      {".天玄记(张三).txt.tmp", "named alike"},
      {"天玄记(张三).txt.12.3.tmp", "no leading dot"},
      {"读书笔记.txt", "notes"},
  };
  for (const auto& [name, text] : bystanders) {
    std::ofstream(dir / name, std::ios::binary) << text;
    std::ofstream(dir / "天玄记" / name, std::ios::binary) << text;
  }
  // How long a whole merge takes here: the kills land anywhere inside it.
  const auto started = std::chrono::steady_clock::now();
  {
    CliProcess whole = merge();
    ASSERT_EQ(whole.Wait(), 0) << Slurp(root_ / "err.txt");
  }
  const long span = std::max<long>(
      1000, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                  started)
                .count());

  std::mt19937 seeded(20261213);
  int kills = 0;
  for (int cycle = 0; kills < 60 && cycle < 40; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    for (int k = 0; k < 5; ++k) {
      CliProcess cli = merge();
      std::this_thread::sleep_for(std::chrono::microseconds(seeded() % span));
      kills += cli.Running() ? 1 : 0;
      cli.Kill();
      cli.Wait();
    }
    CliProcess whole = merge();
    ASSERT_EQ(whole.Wait(), 0) << Slurp(root_ / "err.txt");
    std::vector<std::string> left;
    for (const std::string& t : Temporaries(dir)) {
      if (bystanders.count(fs::path(t).filename().string()) == 0) left.push_back(t);
    }
    EXPECT_EQ(left, std::vector<std::string>{})
        << "a temporary file of a killed merge survived the next whole run";
    EXPECT_EQ(Slurp(dir / "天玄记(张三).txt"), book);
    for (const auto& [name, text] : bystanders) {
      EXPECT_EQ(Slurp(dir / name), text) << "the save folder's " << text << " file was touched";
      EXPECT_EQ(Slurp(dir / "天玄记" / name), text)
          << "the book folder's " << text << " file was touched";
    }
  }
  EXPECT_GE(kills, 60);
  RecordProperty("kills", kills);
}

}  // namespace
}  // namespace qv
