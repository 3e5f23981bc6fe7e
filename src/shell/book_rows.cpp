/*
 * Turns a chapter's typed state and a book's rows into the CP936 texts that the table and the
 * progress bar show. The phrases are converted from UTF-8 once, on first use, into one shared
 * StatusTexts. StatusText picks and joins them by phase and give-up kind. CountRows tallies the
 * saved and given-up rows, and BookProgressText formats that tally as the bar's caption.
 */
#include "shell/book_rows.h"

#include "text/encoding.h"

namespace qv {
namespace {

// Held already converted, so a phrase can be joined directly to a CP936 reason with no further
// conversion.
struct StatusTexts {
  Text waiting = Utf8ToGbk("等待下载");
  Text downloading = Utf8ToGbk("正在下载");
  Text retrying = Utf8ToGbk("重试下载");
  Text waitingRetry = Utf8ToGbk("等待重试 ");
  Text seconds = Utf8ToGbk("秒");
  Text saved = Utf8ToGbk("下载完毕");
  Text givenUp = Utf8ToGbk("失败3次");
  Text reasonSeparator = Utf8ToGbk("：");
  Text saveFailed = Utf8ToGbk("保存失败");
  Text pageTooLarge = Utf8ToGbk("页面超过16MB");
  Text browserCheck = Utf8ToGbk("需要浏览器验证");
  Text login = Utf8ToGbk("需要登录网站");
  Text pagePrefix = Utf8ToGbk("第");
  Text pageSuffix = Utf8ToGbk("页");
};

// A function-local static is built on the first call, with initialization that is thread-safe
// under the language rules; every later call returns the same object.
const StatusTexts& T() {
  static const StatusTexts texts;
  return texts;
}

Text PageName(int page) { return T().pagePrefix + Decimal(page) + T().pageSuffix; }

}  // namespace

Text StatusText(const ChapterState& s) {
  const StatusTexts& t = T();
  switch (s.phase) {
    case ChapterPhase::kWaiting:
      return t.waiting;
    case ChapterPhase::kFetching: {
      // An attempt of 1 or below shows the plain phrase, and attempt 3 shows the retry phrase
      // followed by "3". Page 1 is never named, so Fetching(1, 2) reads the downloading phrase, a
      // space, then the name of page 2.
      Text text = s.attempt <= 1 ? t.downloading : t.retrying + Decimal(s.attempt);
      if (s.page > 1) text += " " + PageName(s.page);
      return text;
    }
    case ChapterPhase::kWaitingRetry:
      return t.waitingRetry + Decimal(s.secondsLeft) + t.seconds;
    case ChapterPhase::kSaved:
      return t.saved;
    case ChapterPhase::kGivenUp:
      switch (s.kind) {
        case GiveUpKind::kAttempts:
          // A page after the first is named: a one-page chapter reads as it always did.
          return t.givenUp + t.reasonSeparator + (s.page > 1 ? PageName(s.page) + " " : Text()) +
                 s.reason;
        case GiveUpKind::kSaveFailed:
          // With an empty reason the bare phrase is shown, with no separator left dangling.
          return s.reason.empty() ? t.saveFailed : t.saveFailed + t.reasonSeparator + s.reason;
        case GiveUpKind::kBrowserCheck:
          return s.reason.empty() ? t.browserCheck : t.browserCheck + t.reasonSeparator + s.reason;
        case GiveUpKind::kLogin:
          return s.reason.empty() ? t.login : t.login + t.reasonSeparator + s.reason;
        case GiveUpKind::kPageTooLarge:
          return t.pageTooLarge;
      }
  }
  // Reached only by a phase or kind value outside the enumerators, which gives an empty text.
  return {};
}

// The index is widened before adding 1, so INT_MAX yields its number without int overflow.
Text RowNumberText(int index) { return Decimal(static_cast<long long>(index) + 1); }

Text BookProgressText(const BookProgress& progress) {
  static const Text saved = Utf8ToGbk("已下载 ");
  static const Text of = Utf8ToGbk(" / 共 ");
  static const Text failed = Utf8ToGbk("，失败 ");
  Text text = saved + Decimal(progress.saved) + of + Decimal(progress.total);
  // When nothing failed the failure part is left out entirely.
  if (progress.failed > 0) text += failed + Decimal(progress.failed);
  return text;
}

// Only total, saved and failed are filled; the run fields and pacedConnections stay 0 for the
// caller to set.
BookProgress CountRows(const std::vector<BookRow>& rows) {
  BookProgress p;
  p.total = static_cast<int>(rows.size());
  for (const BookRow& r : rows) {
    p.saved += r.state.IsSaved() ? 1 : 0;
    p.failed += r.state.IsGivenUp() ? 1 : 0;
  }
  return p;
}

}  // namespace qv
