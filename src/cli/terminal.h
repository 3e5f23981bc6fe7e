// quorvane-cli's terminal: whole lines on stdout and stderr from any thread, texts converted
// between the engine's CP936 and the terminal's UTF-8, the engine's error notices on one line,
// and the live progress line kept on stderr.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "download/book_session.h"
#include "shell/speed_meter.h"
#include "text/gbk_text.h"

namespace qv::cli {

enum Exit : int { kExitOk = 0, kExitSomeFailed = 1, kExitUsage = 2, kExitInterrupted = 130 };

// CP936 to the terminal's UTF-8, and back.
std::string U(const Text& gbk);
Text G(const std::string& utf8);

// A line on stdout; one on stderr after "quorvane-cli: ". Either first takes the live line away.
void Out(const std::string& line);
void Err(const std::string& line);
// A usage error: the problem, then the help text; the exit status of such an error.
int Usage(const std::string& problem, const char* help);

// How a run shows its progress.
enum class ProgressMode {
  kLiveLine,    // one line on stderr, rewritten in place (stderr is a terminal)
  kPerChapter,  // one line on stdout per finished chapter
  kQuiet,       // nothing until the summary
};
ProgressMode ModeFor(bool quiet);

// An error notice of the engine on stderr, as one line ("提示: 章节获取失败"); other notices
// are the window's. The line that announces a box's closing is left out.
void ShowNotice(const SessionNotice& notice);

// "n connection(s)".
std::string Connections(int n);
// ", n characters GBK cannot hold written as \"?\"" for a summary line; empty for none.
std::string ReplacedNote(size_t characters);
// The per-chapter mode's line for a change of the site's pacing.
std::string PacingLine(int connections);

// The live progress line: "x/n saved, f failed, r chapters/s, ETA m:ss" with the site's
// slowing, redrawn at most ten times a second (and at a run's first and last chapter). The
// speed and the time left are the speed meter's. Any thread.
class LiveLine {
 public:
  void Show(int done, int total, int failed, int pacedConnections);
  // Ends the line (a line break after it) when one was drawn.
  void End();

 private:
  std::mutex mu_;
  SpeedMeter meter_;
  std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace qv::cli
