/*
 * Adapts the engine's window interfaces to a terminal. TerminalTable keeps its cells in memory and
 * calls the finished handler, on the writing thread, when a status cell receives a final status.
 * TerminalControls keeps control texts, check marks and disabled controls in maps under a
 * recursive mutex, and answers every notice at once with a fixed reply, printing only error
 * notices. It refuses input boxes and desktop opening, and turns Wait into short sleeps that keep
 * calling Pump so the main thread's hook runs. SetProgress writes pacing lines to stdout in
 * per-chapter mode and redraws the live line on stderr in live mode, both under OutputLock.
 */
#include "cli/terminal_ports.h"

#include <cstdio>
#include <string>

#include "download/engine_texts.h"
#include "text/encoding.h"

namespace qv::cli {

namespace {

// A notice's text on one line: its line breaks become spaces, and the line that announces the
// box's closing ("(3秒后自动关闭)") is left out, since nothing closes on a terminal.
std::string OneLine(const Text& gbk) {
  const std::string s = GbkToUtf8(gbk);
  std::string out;
  size_t start = 0;
  // Uses <= so the text after the last newline still gets a pass. When the text ends in a newline,
  // the final pass sees an empty line, which is dropped.
  while (start <= s.size()) {
    size_t end = s.find('\n', start);
    if (end == std::string::npos) end = s.size();
    std::string line = s.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line is the closing announcement when it starts with "(" and contains 自动关闭. Example:
    // "第一行\r\n(3秒后自动关闭)" becomes "第一行".
    const bool closing = line.rfind("(", 0) == 0 && line.find("自动关闭") != std::string::npos;
    if (!line.empty() && !closing) out += (out.empty() ? "" : " ") + line;
    start = end + 1;
  }
  return out;
}

bool IsFinalStatus(const Text& status) {
  const EngineTexts& t = DownloadTexts();
  // A given-up chapter's status is "失败3次：" followed by its reason.
  return status == t.saved || status.starts_with(t.givenUp) || status == t.saveFailed ||
         status == t.pageTooLarge;
}

// "n connection(s)".
std::string Connections(int n) { return std::to_string(n) + (n == 1 ? " connection" : " connections"); }

}  // namespace

std::mutex& OutputLock() {
  static std::mutex mu;
  return mu;
}

void TerminalTable::SetCellText(int row, int column, const Text& text) {
  MemoryTable::SetCellText(row, column, text);
  // The memory table is updated first, so the handler sees the new text. Only the status column
  // triggers the handler, and only when one is set.
  if (column == kColStatus && finished_ && IsFinalStatus(text)) finished_(row, text);
}

TerminalControls::TerminalControls() : mainThread_(std::this_thread::get_id()) {}

Text TerminalControls::GetText(Ctl c) {
  std::lock_guard lock(mu_);
  auto it = text_.find(c);
  // An unset text reads as empty. A control counts as checked only when explicitly set, and as
  // enabled unless it is in the disabled set.
  return it == text_.end() ? Text() : it->second;
}

void TerminalControls::SetText(Ctl c, const Text& text) {
  std::lock_guard lock(mu_);
  text_[c] = text;
}

bool TerminalControls::IsChecked(Ctl c) {
  std::lock_guard lock(mu_);
  auto it = checked_.find(c);
  return it != checked_.end() && it->second;
}

void TerminalControls::SetChecked(Ctl c, bool on) {
  std::lock_guard lock(mu_);
  checked_[c] = on;
}

bool TerminalControls::IsEnabled(Ctl c) {
  std::lock_guard lock(mu_);
  return disabled_.count(c) == 0;
}

void TerminalControls::SetEnabled(Ctl c, bool on) {
  std::lock_guard lock(mu_);
  if (on) {
    disabled_.erase(c);
  } else {
    disabled_.insert(c);
  }
}

NoticeAnswer TerminalControls::Notice(const Text& title, const Text& text, int, NoticeStyle style) {
  {
    std::lock_guard lock(mu_);
    haveNotice_ = true;
    lastStyle_ = style;
    lastNotice_ = text;
  }
  if (style == NoticeStyle::kError) {
    std::lock_guard out(OutputLock());
    // When the live line is drawn, a line break comes first so the notice does not land on it.
    std::fprintf(stderr, "%s%s: %s\n", lineDrawn_ ? "\n" : "", OneLine(title).c_str(),
                 OneLine(text).c_str());
    lineDrawn_ = false;
  }
  switch (style) {
    // A question that defaults to No gets No, the other questions get Yes, and every other style
    // gets Ok.
    case NoticeStyle::kYesNoDefaultNo:
      return NoticeAnswer::kNo;
    case NoticeStyle::kYesNo:
    case NoticeStyle::kYesNoCancel:
      return NoticeAnswer::kYes;
    default:
      return NoticeAnswer::kOk;
  }
}

bool TerminalControls::InputBox(const Text&, const Text&, const Text&, Text&) { return false; }

void TerminalControls::Pump() {
  // The hook runs only on the thread that constructed these controls.
  if (std::this_thread::get_id() == mainThread_ && pumpHook_) pumpHook_();
}

void TerminalControls::Wait(double count, WaitUnit unit) {
  // In slices, so an interrupt is seen soon.
  using namespace std::chrono;
  const auto until =
      steady_clock::now() + duration_cast<steady_clock::duration>(
                                duration<double, std::milli>(count * MillisecondsPerUnit(unit)));
  // Pump runs before the deadline check, so even a zero wait pumps once. Slices of at most 20 ms
  // keep the hook running that often.
  for (;;) {
    Pump();
    const auto now = steady_clock::now();
    if (now >= until) return;
    std::this_thread::sleep_for(std::min<steady_clock::duration>(until - now, milliseconds(20)));
  }
}

bool TerminalControls::OpenWithDesktop(const Text&) { return false; }

void TerminalControls::SetProgress(const BookProgress& progress) {
  if (mode_ == ProgressMode::kPerChapter && progress.runTotal > 0) {
    // One line each time the site's pacing changes.
    const int paced = progress.pacedConnections;
    // exchange stores the new value and returns the old one in one step, so among concurrent
    // callers only one sees each change.
    if (paced != lastPaced_.exchange(paced)) {
      std::lock_guard out(OutputLock());
      if (paced > 0) {
        std::printf("site pushed back: slowed to %s\n", Connections(paced).c_str());
      } else {
        std::printf("site pacing back to full speed\n");
      }
      std::fflush(stdout);
    }
  }
  if (mode_ != ProgressMode::kLiveLine) return;
  const int done = progress.runDone;
  const int total = progress.runTotal;
  if (total == 0) return;  // no run under way (a chapter list was just fetched)
  using namespace std::chrono;
  std::lock_guard out(OutputLock());
  const auto now = steady_clock::now();
  // The start time is reset when a run reports zero chapters done, or on the first draw.
  if (done == 0 || runStart_ == steady_clock::time_point{}) runStart_ = now;
  // Redrawn at most ten times a second, and at the last chapter.
  if (done != 0 && done < total && now - lastDraw_ < milliseconds(100)) return;
  lastDraw_ = now;
  const double seconds = duration<double>(now - runStart_).count();
  // Example: 30 chapters done in 12 s gives 2.5 chapters/s. With 70 left, the ETA is 70 / 2.5 = 28
  // s, rounded to the nearest second, shown as "0:28".
  const double rate = seconds > 0 ? done / seconds : 0.0;
  const int failed = failures_ ? failures_() : 0;
  std::string eta = "-";
  if (rate > 0 && total > done) {
    const long s = static_cast<long>((total - done) / rate + 0.5);
    eta = std::to_string(s / 60) + ":" + (s % 60 < 10 ? "0" : "") + std::to_string(s % 60);
  }
  std::string paced;
  if (progress.pacedConnections > 0) {
    paced = ", site slowed to " + Connections(progress.pacedConnections);
  }
  // Saved is shown as done minus failed: given-up chapters count as finished but not as saved.
  std::fprintf(stderr, "\r%d/%d saved, %d failed, %.1f chapters/s, ETA %s%s\033[K", done - failed,
               total, failed, rate, eta.c_str(), paced.c_str());
  std::fflush(stderr);
  lineDrawn_ = true;
}

void TerminalControls::EndProgressLine() {
  std::lock_guard out(OutputLock());
  if (lineDrawn_) std::fputc('\n', stderr);
  lineDrawn_ = false;
}

bool TerminalControls::LastNotice(NoticeStyle& style, Text& text) {
  std::lock_guard lock(mu_);
  style = lastStyle_;
  text = lastNotice_;
  // The return value says whether any notice was shown. When none was, the style is kInfo and the
  // text is empty.
  return haveNotice_;
}

}  // namespace qv::cli
