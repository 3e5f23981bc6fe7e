// A book served on 127.0.0.1: a book session's run headless beside curl fetching the same pages
// with 20 transfers at a time, in the same run; and, in a process of its own, the peak memory of a 5,000-chapter download and the time of its merge.
//
//   download_bench [chapters=1000] [latencyMs=50] [bigChapters=5000]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "download/book_session.h"
#include "download/download_state.h"
#include "test_site.h"
#include "text/encoding.h"

// The environment passed to posix_spawn in SpawnBig, so the big-book child inherits this process's
// variables.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Peak resident memory of this process image in KB. VmHWM rather than getrusage's maxrss:
// maxrss carries over across exec the peak of the spawning process, the server here.
long MaxRssKb() {
  // Reads this process's peak resident size from /proc; the value follows the six-character
  // "VmHWM:" label, and atol skips the padding, so "VmHWM:   81234 kB" gives 81234.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  // Used only when no VmHWM line was read; on Linux ru_maxrss is also in kilobytes.
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// About 6 KB of CP936 chapter text in the markup of the rule 零点看书.
std::string ChapterPage(int n) {
  std::string body;
  for (int p = 0; p < 30; ++p) {
    body += "&nbsp;&nbsp;&nbsp;&nbsp;第" + std::to_string(n) +
            "章的第" + std::to_string(p + 1) +
            "段：山风吹过天玄峰，少年握紧了手中的剑，望向远处翻涌的云海。<br /><br />";
  }
  // The content div holds only paragraphs and <br /> tags, so the rule in RunEngine takes the
  // whole body up to the first </div>.
  return qv::Utf8ToGbk("<html><head><meta charset=\"gbk\"></head><body><h1>第" +
                       std::to_string(n) + "章</h1><div id=\"content\">" + body +
                       "</div><div class=\"bottem\">上一章 下一章</div></body></html>");
}

// One path for the served page, the row's link and curl's URL, so all three agree: n = 3 gives
// "/book/3.html".
std::string PagePath(int n) { return "/book/" + std::to_string(n) + ".html"; }

// Every chapter has the same delay; the big book is served with 0.
void ServeBook(qvtest::TestSite& site, int chapters, int latencyMs) {
  for (int n = 1; n <= chapters; ++n) {
    site.Serve(PagePath(n), {.body = ChapterPage(n), .delayMs = latencyMs});
  }
}

// mergeSeconds stays 0 unless RunEngine is asked to merge.
struct EngineRun {
  double seconds = 0;
  int saved = 0;
  double mergeSeconds = 0;
};

// One headless download of the whole book by a book session, 20 chapters at a time, in a fresh
// folder under the current directory.
EngineRun RunEngine(const std::string& base, int chapters, bool merge) {
  // Started before the session is made, because main rebuilds the process objects before each run.
  qv::DownloadPool().Start(5, 20);
  qv::Rule rule;
  // Same address as the book's at SetBook, with the trailing slash added to the site's base.
  rule.site = base + "/";
  rule.leftMarker = "<div id=\"content\">";
  rule.rightMarker = "</div>";
  std::vector<qv::BookRow> rows;
  for (int n = 1; n <= chapters; ++n) {
    qv::BookRow row;
    // The row number is built from the zero-based index.
    row.number = qv::RowNumberText(n - 1);
    row.title = qv::Utf8ToGbk("第" + std::to_string(n) + "章");
    row.link = PagePath(n);
    row.address = base + PagePath(n);
    rows.push_back(std::move(row));
  }
  qv::BookSession session;
  session.SetRule(rule);
  session.SetBook(qv::Utf8ToGbk("天玄记"), qv::Utf8ToGbk("张三"), base + "/");
  qv::SessionOptions options;
  options.autoMerge = false;
  session.SetOptions(options);
  session.SetRows(std::move(rows));
  EngineRun run;
  const auto t0 = Clock::now();
  session.Download();
  // WaitForRun blocks until the run ends, so the time covers every chapter.
  run.saved = session.WaitForRun().saved;
  run.seconds = Seconds(t0, Clock::now());
  // The merge is timed on its own, so it never adds to the download time; a failed merge is
  // printed but the run is still returned.
  if (merge) {
    const auto m0 = Clock::now();
    if (!session.Merge().ok) std::printf("merge failed\n");
    run.mergeSeconds = Seconds(m0, Clock::now());
  }
  session.Shutdown();
  return run;
}

// Each chapter gets a url/output pair writing to /dev/null, so curl spends its time on transfers
// only. A failing curl is reported, but its time is still returned.
double RunCurl(const std::string& base, int chapters, const fs::path& dir) {
  const fs::path config = dir / "curl.cfg";
  {
    std::ofstream out(config);
    for (int n = 1; n <= chapters; ++n) {
      out << "url = \"" << base << PagePath(n) << "\"\noutput = \"/dev/null\"\n";
    }
  }
  const std::string cmd =
      "curl --silent --show-error --no-progress-meter --parallel --parallel-max 20 --config " + config.string();
  const auto t0 = Clock::now();
  const int rc = std::system(cmd.c_str());
  const double s = Seconds(t0, Clock::now());
  if (rc != 0) std::printf("curl failed: %d\n", rc);
  return s;
}

// Child process: the big book's download, its merge and the peak memory of this process.
int BigChild(const std::string& base, int chapters) {
  // A fresh process, so the baseline peak holds only start-up; the merged book is looked up in the
  // working directory that SpawnBig gave this process.
  qv::CreateProcessObjects();
  const long before = MaxRssKb();
  const EngineRun run = RunEngine(base, chapters, true);
  std::error_code ec;
  const auto bookSize = fs::file_size(qv::FsPath(qv::Utf8ToGbk("天玄记(张三).txt")), ec);
  std::printf("big book: %d chapters, %d saved in %.2f s; merge %.3f s (%.1f MB book)\n",
              chapters, run.saved, run.seconds, run.mergeSeconds, bookSize / 1048576.0);
  std::printf("big book: peak memory %.1f MB (%.1f MB before the run)\n", MaxRssKb() / 1024.0,
              before / 1024.0);
  qv::ExitCleanup();
  return 0;
}

int SpawnBig(const std::string& base, int chapters, const fs::path& dir) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {self, "--big-child", base, std::to_string(chapters)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The working directory is switched around posix_spawn so that the child inherits dir/big and
  // writes its chapters and book there. This process then returns to where it was.
  const fs::path old = fs::current_path();
  fs::create_directories(dir / "big");
  fs::current_path(dir / "big");
  pid_t pid = 0;
  const int err = posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ);
  fs::current_path(old);
  if (err != 0) return err;
  int status = 0;
  waitpid(pid, &status, 0);
  // The child's exit status, or 1 when it did not exit normally.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering sends each printed line out at once, so it comes before the output of curl and
  // of the spawned child.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // The re-entry made by SpawnBig: "--big-child <base> <chapters>".
  if (argc == 4 && std::string(argv[1]) == "--big-child") {
    return BigChild(argv[2], std::atoi(argv[3]));
  }
  const int chapters = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int latencyMs = argc > 2 ? std::atoi(argv[2]) : 50;
  const int bigChapters = argc > 3 ? std::atoi(argv[3]) : 5000;

  char pattern[] = "/tmp/qv_download_bench_XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;
  const fs::path old = fs::current_path();

  qvtest::TestSite site({.threads = 64, .keepAlive = true});
  ServeBook(site, chapters, latencyMs);
  // Address("") gives the bare base, so the paths from PagePath, which start with "/", join it
  // directly.
  const std::string base = site.Address("");
  qv::CreateProcessObjects();

  std::printf("%d chapters, %d ms latency each, 20 at a time\n", chapters, latencyMs);
  std::printf("ideal %d x %d ms / 20: %.2f s\n", chapters, latencyMs,
              chapters * latencyMs / 1000.0 / 20);
  // curl runs before and after the session runs, and the faster of the two is used below, which
  // damps drift across the run.
  const double curl1 = RunCurl(base, chapters, dir);
  std::printf("curl --parallel --parallel-max 20: %.2f s\n", curl1);

  struct Mode {
    const char* name;
    EngineRun run;
  };
  Mode modes[] = {{"first run", {}}, {"second run", {}}};
  for (Mode& m : modes) {
    // The address test is true only for the first element, so each run gets its own folder.
    const fs::path runDir = dir / (&m == modes ? "first" : "second");
    fs::create_directories(runDir);
    fs::current_path(runDir);
    // The first pass also tears down the objects made before the first curl run.
    qv::ExitCleanup();  // a fresh pool for each run
    qv::CreateProcessObjects();
    m.run = RunEngine(base, chapters, false);
    fs::current_path(old);
  }
  const double curl2 = RunCurl(base, chapters, dir);
  std::printf("curl again: %.2f s\n", curl2);
  const double curl = std::min(curl1, curl2);
  for (const Mode& m : modes) {
    // Above 1 means the session beat the best curl: curl 2.6 s against the session's 2.5 s gives
    // 1.04.
    std::printf("book session, %s: %.2f s, %d saved; best curl / session = %.2f\n", m.name,
                m.run.seconds, m.run.saved, curl / m.run.seconds);
  }
  // Released before the big book; that download runs in a child process, so this process's memory
  // stays out of its peak.
  qv::ExitCleanup();

  qvtest::TestSite bigSite({.threads = 32, .keepAlive = true});
  // No latency here, so only memory and merge time are measured.
  ServeBook(bigSite, bigChapters, 0);
  // The child's exit status becomes this program's exit status.
  const int rc = SpawnBig(bigSite.Address(""), bigChapters, dir);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return rc;
}
