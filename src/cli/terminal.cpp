/*
 * Sends all terminal output through one process-wide mutex, so lines from worker threads never
 * interleave, and tracks whether the live progress line is on stderr so that any other line first
 * erases it. Out, Note and Err colour the text when that stream's colour decision allows it, then
 * clear the live line and write. Err also keeps the first failure. JsonErrorIfNone turns that
 * failure into an error object only in JSON mode, only when no JSON was printed and only when the
 * exit is not OK. LiveLine limits how often it redraws and ends with a line break, so the next
 * output starts on a fresh line.
 */
#include "cli/terminal.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "cli/json.h"
#include "text/encoding.h"

namespace qv::cli {
namespace {

// Whole lines from any thread, and whether the live line is on the screen now.
std::mutex& OutputLock() {
  static std::mutex mu;
  return mu;
}
// True while the live line sits on stderr without a line break. Draw sets it, and ClearLiveLine
// and both End calls clear it.
bool gLineDrawn = false;  // under OutputLock

// The JSON mode, under OutputLock.
bool gJson = false;
bool gJsonPrinted = false;
// Holds only the first Err line; later errors never replace it.
std::string gFirstError;

// Takes the live line off the screen for a line of another kind (under OutputLock).
void ClearLiveLine() {
  if (!gLineDrawn) return;
  // The carriage return goes back to column 0 and ESC[K erases to the end of the line, so the next
  // line overwrites the progress line.
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  gLineDrawn = false;
}

// "m:ss".
std::string Clock(long long seconds) {
  // Example: 125 gives "2:05". Seconds are zero-padded but minutes are not, so 3600 gives "60:00".
  return std::to_string(seconds / 60) + ":" + (seconds % 60 < 10 ? "0" : "") +
         std::to_string(seconds % 60);
}

bool DecideColour(int fd) {
  const char* noColour = std::getenv("NO_COLOR");
  // NO_COLOR set to an empty value still leaves colour on.
  if (noColour != nullptr && *noColour != '\0') return false;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::string(term) == "dumb") return false;
  return isatty(fd) != 0;
}

}  // namespace

std::string U(const Text& gbk) { return GbkToUtf8(gbk); }
Text G(const std::string& utf8) { return Utf8ToGbk(utf8); }

bool ColourOn(bool toStderr) {
  // Function-local statics: each stream is decided once, on the first call, and later changes to
  // the environment are ignored.
  static const bool out = DecideColour(STDOUT_FILENO);
  static const bool err = DecideColour(STDERR_FILENO);
  return toStderr ? err : out;
}

std::string Paint(const std::string& text, Tone tone, bool colour) {
  if (!colour || tone == Tone::kPlain) return text;
  // Saved is green (32) and Failed is red (31); the only other non-plain tone, Warning, is yellow
  // (33).
  const char* code = tone == Tone::kSaved ? "32" : tone == Tone::kFailed ? "31" : "33";
  return std::string("\033[") + code + "m" + text + "\033[0m";
}

void Out(const std::string& line, Tone tone) {
  // The text is painted before the lock is taken, so the locked section covers only the write.
  const std::string shown = Paint(line, tone, ColourOn(false));
  std::lock_guard out(OutputLock());
  ClearLiveLine();
  std::fprintf(stdout, "%s\n", shown.c_str());
  std::fflush(stdout);
}

void Note(const std::string& line, Tone tone) {
  const std::string shown = Paint(line, tone, ColourOn(true));
  std::lock_guard out(OutputLock());
  ClearLiveLine();
  std::fprintf(stderr, "%s\n", shown.c_str());
}

void Err(const std::string& line) {
  const std::string shown = Paint("quorvane-cli: " + line, Tone::kFailed, ColourOn(true));
  std::lock_guard out(OutputLock());
  // Keeps the text without the prefix or colour codes, since this is what the JSON error object
  // carries.
  if (gFirstError.empty()) gFirstError = line;
  ClearLiveLine();
  std::fprintf(stderr, "%s\n", shown.c_str());
}

void SetJsonMode(bool on) {
  std::lock_guard out(OutputLock());
  gJson = on;
}

bool JsonMode() {
  std::lock_guard out(OutputLock());
  return gJson;
}

void JsonOut(const std::string& json) {
  std::lock_guard out(OutputLock());
  gJsonPrinted = true;
  std::fprintf(stdout, "%s\n", json.c_str());
  std::fflush(stdout);
}

void JsonErrorIfNone(int exitCode) {
  std::string error;
  {
    std::lock_guard out(OutputLock());
    if (!gJson || gJsonPrinted || exitCode == kExitOk) return;
    // The message is copied under the lock and printed after the lock is released, because JsonOut
    // locks the same non-recursive mutex.
    error = gFirstError.empty() ? "failed" : gFirstError;
  }
  JsonOut("{\"error\":" + JsonString(error) + ",\"exit\":" + std::to_string(exitCode) + "}");
}

int Usage(const std::string& problem, const std::string& command) {
  Err(problem);
  // Example: the command "search" gives "see 'quorvane-cli search --help'".
  const std::string where = command.empty() ? "--help" : command + " --help";
  Note("see 'quorvane-cli " + where + "'");
  return kExitUsage;
}

ProgressMode ModeFor(bool quiet) {
  if (quiet) return ProgressMode::kQuiet;
  // When stderr is redirected, in-place rewriting would garble the output, so one line per chapter
  // is used instead.
  return isatty(STDERR_FILENO) ? ProgressMode::kLiveLine : ProgressMode::kPerChapter;
}

std::string Connections(int n) {
  return std::to_string(n) + (n == 1 ? " connection" : " connections");
}

std::string PacingLine(int connections) {
  return connections > 0 ? "site pushed back: slowed to " + Connections(connections)
                         : "site pacing back to full speed";
}

void LiveLine::Show(int runDone, int runTotal, int saved, int total, int failed,
                    int pacedConnections) {
  if (runTotal == 0) return;  // no run under way
  using namespace std::chrono;
  std::lock_guard lock(mu_);
  const auto now = steady_clock::now();
  // The meter is fed on every call, even when the draw is skipped, so the speed counts every
  // update.
  meter_.Feed(now, runDone);
  paced_ = pacedConnections;
  // Skips a draw that comes within 100 ms of the last one, except at the first chapter (runDone 0)
  // and the last (runDone >= runTotal).
  if (runDone != 0 && runDone < runTotal && now - lastDraw_ < milliseconds(100)) return;
  lastDraw_ = now;
  const SpeedMeter::Reading speed = meter_.Read(now, runTotal);
  const std::string eta =
      speed.perSecond > 0 && runTotal > runDone ? Clock(speed.secondsLeft) : "-";
  Draw(saved, total, failed, speed.perSecond, eta, pacedConnections);
}

void LiveLine::Draw(int saved, int total, int failed, double perSecond, const std::string& eta,
                    int paced) {
  const std::string slowed = paced > 0 ? ", site slowed to " + Connections(paced) : "";
  char line[160];
  std::snprintf(line, sizeof line, "%d/%d saved, %d failed, %.1f chapters/s, ETA %s", saved,
                total, failed, perSecond, eta.c_str());
  const std::string shown =
      Paint(line, failed > 0 ? Tone::kWarning : Tone::kPlain, ColourOn(true)) + slowed;
  // Draw runs with mu_ already held by Show or End. The lock order is always mu_ first, then
  // OutputLock.
  drawn_ = true;
  std::lock_guard out(OutputLock());
  std::fprintf(stderr, "\r%s\033[K", shown.c_str());
  std::fflush(stderr);
  gLineDrawn = true;
}

void LiveLine::End(int saved, int total, int failed) {
  std::lock_guard lock(mu_);
  if (!drawn_) return;
  // Only the speed is used here. The ETA is forced to "-" and paced to 0, so the final line has no
  // slowed suffix.
  const SpeedMeter::Reading speed = meter_.Read(std::chrono::steady_clock::now(), 0);
  Draw(saved, total, failed, speed.perSecond, "-", 0);
  std::lock_guard out(OutputLock());
  std::fputc('\n', stderr);
  gLineDrawn = false;
}

void LiveLine::End() {
  std::lock_guard out(OutputLock());
  // Touches only the shared flag, not mu_ or drawn_, so it also ends a line drawn by any other
  // LiveLine.
  if (gLineDrawn) std::fputc('\n', stderr);
  gLineDrawn = false;
}

std::string ReplacedNote(size_t characters) {
  // Returns empty for zero, so callers can append the result unconditionally.
  if (characters == 0) return {};
  return ", " + std::to_string(characters) + " characters GBK cannot hold written as \"?\"";
}

}  // namespace qv::cli
