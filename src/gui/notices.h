// Notices that close themselves, and waits that keep the window responsive.
#pragma once

#include <functional>
#include <vector>

#include "shell/notice.h"
#include "text/gbk_text.h"

class QMessageBox;
class QWidget;

namespace qv {

// A message box with a CP936 title and text that closes itself after timeoutMs (0 = stays until
// answered), with the icon and buttons of `style` (other flag combinations of the same layout
// work too), owned by the active window and modal. Returns the button pressed, kTimedOut when
// the time-out closed it, kNotShown when it could not be shown (no application, or called off
// the window thread).
NoticeAnswer TimedNotice(const Text& title, const Text& text, int timeoutMs, NoticeStyle style);

// The same box without waiting for it: shown at once over `owner` (may be null), not modal, so
// the window goes on; `closed` (may be empty) gets the answer when it closes. What the engine
// reports while it works (a list fetched, a run ended) is shown this way. Window thread; the
// box, or null when it could not be shown.
// `actions` are further buttons before the style's own (each closes the box after its action;
// the answer is then kNotShown): "打开文件夹" after a merge.
struct NoticeAction {
  Text caption;  // CP936
  std::function<void()> act;
};
QMessageBox* ShowNotice(QWidget* owner, const Text& title, const Text& text, int timeoutMs,
                        NoticeStyle style, std::function<void(NoticeAnswer)> closed = {},
                        std::vector<NoticeAction> actions = {});

// The unit of a wait's count. Any other value stands for that many milliseconds per unit.
enum class WaitUnit : int {
  kMilliseconds = 0,
  kSeconds = 1,
  kMinutes = 2,
  kHours = 3,
};

// The length of one unit in milliseconds.
inline double MillisecondsPerUnit(WaitUnit unit) {
  switch (unit) {
    case WaitUnit::kMilliseconds:
      return 1.0;
    case WaitUnit::kSeconds:
      return 1000.0;
    case WaitUnit::kMinutes:
      return 60000.0;
    case WaitUnit::kHours:
      return 3600000.0;
  }
  return static_cast<double>(static_cast<int>(unit));
}

// Waits count units while the window thread goes on handling its events. Returns at once for a
// count of 0 (or a total of 0 or less). On other threads it simply sleeps. Always true.
bool ResponsiveWait(double count, WaitUnit unit = WaitUnit::kMilliseconds);

// Called on the window thread with every notice box as soon as it shows (tests answer notices
// through it). An empty observer removes it.
using NoticeObserver = std::function<void(QMessageBox*)>;
void SetNoticeObserver(NoticeObserver observer);

}  // namespace qv
