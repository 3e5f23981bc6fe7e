// quorvane-cli's terminal: whole lines on stdout and stderr from any thread, texts converted
// between the engine's CP936 and the terminal's UTF-8, colour where a terminal shows it, the
// JSON mode's error object, and the live progress line kept on stderr.
//
// Standard output carries the results (summaries, the book's file, info, search results);
// progress, notes and failures go to standard error.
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

// How a line is coloured on a terminal.
enum class Tone { kPlain, kSaved, kFailed, kWarning };

// Whether lines are coloured: on a terminal, unless NO_COLOR is set (to anything non-empty).
// Decided once per stream from the environment at the first line.
bool ColourOn(bool toStderr);
// `text` in the tone's colour when `colour` is on.
std::string Paint(const std::string& text, Tone tone, bool colour);

// A line on stdout. Either first takes the live line away.
void Out(const std::string& line, Tone tone = Tone::kPlain);
// A line on stderr as it is (progress, notes).
void Note(const std::string& line, Tone tone = Tone::kPlain);
// A failure on stderr after "quorvane-cli: "; the first one is the JSON mode's error.
void Err(const std::string& line);

// --json: every outcome is JSON on stdout. Output marks that its JSON has been printed;
// JsonErrorIfNone prints {"error": the first Err line} when nothing was, at a failed exit.
void SetJsonMode(bool on);
bool JsonMode();
void JsonOut(const std::string& json);
void JsonErrorIfNone(int exitCode);

// A usage error: one line naming the problem on stderr and where the help is
// ("see 'quorvane-cli COMMAND --help'"; the main help without a command); exit status 2.
int Usage(const std::string& problem, const std::string& command);

// How a run shows its progress.
enum class ProgressMode {
  kLiveLine,    // one line on stderr, rewritten in place (stderr is a terminal)
  kPerChapter,  // one line on stderr per finished chapter
  kQuiet,       // nothing until the summary
};
ProgressMode ModeFor(bool quiet);

// "n connection(s)".
std::string Connections(int n);
// ", n characters GBK cannot hold written as \"?\"" for a summary line; empty for none.
std::string ReplacedNote(size_t characters);
// The per-chapter mode's line for a change of the site's pacing.
std::string PacingLine(int connections);

// The live progress line: "s/n saved, f failed, r chapters/s, ETA m:ss" with the site's
// slowing, redrawn at most ten times a second (and at a run's first and last chapter). `saved`
// and `total` count as the summary does (chapters saved before the run included); the speed and
// the time left are the speed meter's over the run's `runDone` of `runTotal` chapters. Any
// thread.
class LiveLine {
 public:
  void Show(int runDone, int runTotal, int saved, int total, int failed, int pacedConnections);
  // The last line, with the summary's own figures, then a line break; nothing when no line was
  // drawn.
  void End(int saved, int total, int failed);
  // A line break after the line when one was drawn.
  void End();

 private:
  void Draw(int saved, int total, int failed, double perSecond, const std::string& eta,
            int paced);
  std::mutex mu_;
  SpeedMeter meter_;
  std::chrono::steady_clock::time_point lastDraw_{};
  int paced_ = 0;
  bool drawn_ = false;  // a line was drawn
};

}  // namespace qv::cli
