// quorvane-cli downloading a book served on 127.0.0.1 with a fixed latency per chapter page,
// beside curl fetching the same pages 20 at a time, alternating in the same run; and the peak
// memory of quorvane-cli downloading a 5,000-chapter book.
//
//   cli_bench [chapters=2000] [latencyMs=50] [rounds=3] [bigChapters=5000]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/served_book.h"
#include "book_site.h"
#include "rules/default_rules.h"
#include "rules/rule_store.h"
#include "text/encoding.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The default rules and the 笔趣阁 rule for the site.
void WriteRules(const fs::path& path, const std::string& base) {
  qv::RuleStore store = qv::RuleStore::AtFile(path);
  store.EnsureFile();
  for (const qv::SiteRule& stored : qv::DefaultRuleSet()) {
    if (qv::TextDecode(stored.ruleName) != qv::Utf8ToGbk("笔趣阁")) continue;
    qv::SiteRule rule;
    for (qv::RuleField f : qv::kRuleFields) rule.Field(f) = qv::TextDecode(stored.Field(f));
    rule.ruleName = qv::Utf8ToGbk("测试书站");
    rule.site = base;
    store.AddRule(rule);
  }
}

long VmHwmKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

struct Run {
  double seconds = 0;
  int status = -1;
  long peakKb = 0;  // the program's own peak resident memory, read while it runs
};

// Runs the command in `dir` with its output to files there; its peak memory is read from
// /proc while it runs (the peak of its own image, not the forked copy of this process).
Run RunProgram(const std::vector<std::string>& args, const fs::path& dir) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string out = (dir / "out.txt").string();
  const std::string err = (dir / "err.txt").string();
  std::fflush(stdout);  // the child must not write this process's pending output again
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  Run run;
  int status = 0;
  bool execd = false;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    // Before exec the child is a copy of this process: only the program's own image counts.
    std::ifstream exe("/proc/" + std::to_string(pid) + "/cmdline");
    std::string cmd;
    std::getline(exe, cmd, '\0');
    if (cmd == args[0]) execd = true;
    if (execd) run.peakKb = std::max(run.peakKb, VmHwmKb(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.seconds = Since(t0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

Run RunCurl(const std::string& base, int chapters, const fs::path& dir) {
  fs::create_directories(dir);
  qvbench::WriteCurlConfig(dir / "curl.cfg", base, chapters);
  return RunProgram({"curl", "--silent", "--parallel", "--parallel-max", "20", "--config",
                     (dir / "curl.cfg").string()},
                    dir);
}

Run RunCli(const std::string& cli, const fs::path& rules, const std::string& index,
           const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  return RunProgram({cli, "--rules", rules.string(), "download", index, "--quiet", "--dir",
                     dir.string()},
                    dir);
}

}  // namespace

int main(int argc, char** argv) {
  const int chapters = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int latency = argc > 2 ? std::atoi(argv[2]) : 50;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  const int big = argc > 4 ? std::atoi(argv[4]) : 5000;
  signal(SIGPIPE, SIG_IGN);
  const std::string cli = (fs::canonical("/proc/self/exe").parent_path() / "quorvane-cli").string();
  const fs::path work = fs::temp_directory_path() / ("qv_cli_bench_" + std::to_string(getpid()));
  fs::create_directories(work);

  qvtest::BookSite site(64, true);
  qvbench::SetServedBook(site, chapters);
  site.SetChapterDelay(latency);
  const fs::path rules = work / "rules.xml";
  WriteRules(rules, site.Base());
  const double ideal = chapters * latency / 1000.0 / 20;
  std::printf("%d chapters x %d ms over 20 connections (ideal %.2f s)\n", chapters, latency, ideal);
  std::vector<double> ratios;
  for (int round = 1; round <= rounds; ++round) {
    const Run curl = RunCurl(site.Base(), chapters, work / "curl");
    const Run run = RunCli(cli, rules, site.IndexAddress(), work / "cli");
    const double ratio = curl.seconds / run.seconds;
    ratios.push_back(ratio);
    std::printf("round %d: curl --parallel-max 20 %.2f s (exit %d); quorvane-cli download %.2f s "
                "(exit %d, peak %.1f MB); curl / cli %.2f\n",
                round, curl.seconds, curl.status, run.seconds, run.status, run.peakKb / 1024.0,
                ratio);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("curl time / cli time: median %.2f (goal >= 0.95)\n", ratios[ratios.size() / 2]);

  // The big book, without latency: the program's peak memory.
  qvtest::BookSite bigSite(64, true);
  qvbench::SetServedBook(bigSite, big);
  const fs::path bigRules = work / "big.xml";
  WriteRules(bigRules, bigSite.Base());
  const Run bigRun = RunCli(cli, bigRules, bigSite.IndexAddress(), work / "big");
  std::printf("%d chapters: quorvane-cli download %.2f s (exit %d), peak memory %.1f MB\n", big,
              bigRun.seconds, bigRun.status, bigRun.peakKb / 1024.0);
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
