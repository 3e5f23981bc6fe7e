#include "cli/terminal.h"

#include <unistd.h>

#include <cstdio>

#include "text/encoding.h"

namespace qv::cli {
namespace {

// Whole lines from any thread, and whether the live line is on the screen now.
std::mutex& OutputLock() {
  static std::mutex mu;
  return mu;
}
bool gLineDrawn = false;  // under OutputLock

// Takes the live line off the screen for a line of another kind (under OutputLock).
void ClearLiveLine() {
  if (!gLineDrawn) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  gLineDrawn = false;
}

// A notice's text on one line: its line breaks become spaces, and the line that announces the
// box's closing ("(3秒后自动关闭)") is left out, since nothing closes on a terminal.
std::string OneLine(const Text& gbk) {
  const std::string s = GbkToUtf8(gbk);
  std::string out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find('\n', start);
    if (end == std::string::npos) end = s.size();
    std::string line = s.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const bool closing = line.rfind("(", 0) == 0 && line.find("自动关闭") != std::string::npos;
    if (!line.empty() && !closing) out += (out.empty() ? "" : " ") + line;
    start = end + 1;
  }
  return out;
}

// "m:ss".
std::string Clock(long long seconds) {
  return std::to_string(seconds / 60) + ":" + (seconds % 60 < 10 ? "0" : "") +
         std::to_string(seconds % 60);
}

}  // namespace

std::string U(const Text& gbk) { return GbkToUtf8(gbk); }
Text G(const std::string& utf8) { return Utf8ToGbk(utf8); }

void Out(const std::string& line) {
  std::lock_guard out(OutputLock());
  ClearLiveLine();
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

void Err(const std::string& line) {
  std::lock_guard out(OutputLock());
  ClearLiveLine();
  std::fprintf(stderr, "quorvane-cli: %s\n", line.c_str());
}

int Usage(const std::string& problem, const char* help) {
  Err(problem);
  std::fputs(help, stderr);
  return kExitUsage;
}

ProgressMode ModeFor(bool quiet) {
  if (quiet) return ProgressMode::kQuiet;
  return isatty(STDERR_FILENO) ? ProgressMode::kLiveLine : ProgressMode::kPerChapter;
}

void ShowNotice(const SessionNotice& notice) {
  if (notice.style != NoticeStyle::kError) return;
  std::lock_guard out(OutputLock());
  // The live line stays above the notice.
  std::fprintf(stderr, "%s%s: %s\n", gLineDrawn ? "\n" : "", OneLine(notice.title).c_str(),
               OneLine(notice.text).c_str());
  gLineDrawn = false;
}

std::string Connections(int n) {
  return std::to_string(n) + (n == 1 ? " connection" : " connections");
}

std::string PacingLine(int connections) {
  return connections > 0 ? "site pushed back: slowed to " + Connections(connections)
                         : "site pacing back to full speed";
}

void LiveLine::Show(int done, int total, int failed, int pacedConnections) {
  if (total == 0) return;  // no run under way
  using namespace std::chrono;
  std::lock_guard lock(mu_);
  const auto now = steady_clock::now();
  meter_.Feed(now, done);
  if (done != 0 && done < total && now - lastDraw_ < milliseconds(100)) return;
  lastDraw_ = now;
  const SpeedMeter::Reading speed = meter_.Read(now, total);
  const std::string eta = speed.perSecond > 0 && total > done ? Clock(speed.secondsLeft) : "-";
  const std::string paced =
      pacedConnections > 0 ? ", site slowed to " + Connections(pacedConnections) : "";
  std::lock_guard out(OutputLock());
  std::fprintf(stderr, "\r%d/%d saved, %d failed, %.1f chapters/s, ETA %s%s\033[K", done - failed,
               total, failed, speed.perSecond, eta.c_str(), paced.c_str());
  std::fflush(stderr);
  gLineDrawn = true;
}

void LiveLine::End() {
  std::lock_guard out(OutputLock());
  if (gLineDrawn) std::fputc('\n', stderr);
  gLineDrawn = false;
}

std::string ReplacedNote(size_t characters) {
  if (characters == 0) return {};
  return ", " + std::to_string(characters) + " characters GBK cannot hold written as \"?\"";
}

}  // namespace qv::cli
