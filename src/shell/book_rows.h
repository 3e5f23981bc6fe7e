// A book's rows as the engine keeps them: one per chapter of the list, with its check mark, its
// highlight and the typed state of its download; and the progress a book's rows add up to. The
// texts a user sees for a state are made here, in one place (StatusText).
#pragma once

#include <vector>

#include "text/gbk_text.h"

namespace qv {

// Where a chapter's download stands.
enum class ChapterPhase {
  kWaiting,       // "等待下载": to download, or left for the next run
  kFetching,      // "正在下载" / "重试下载n", with " 第n页" for a page after the first
  kWaitingRetry,  // "等待重试 n秒": the site asked for rest, or the way to it failed
  kSaved,         // "下载完毕"
  kGivenUp,       // not saved, for the reason below
};

// Why a chapter was given up.
enum class GiveUpKind {
  kAttempts,      // "失败3次：" and the reason (with "第n页 " for a page after the first)
  kSaveFailed,    // "保存失败" (with "：" and the system's reason when it is known)
  kPageTooLarge,  // "页面超过16MB"
  kBrowserCheck,  // "需要浏览器验证" (with "：" and what to do, when the reason says it)
  kLogin,         // "需要登录网站" (the same)
};

struct ChapterState {
  ChapterPhase phase = ChapterPhase::kWaiting;
  int attempt = 1;      // kFetching: 1 the first try, n the n-th
  int page = 1;         // kFetching: the chapter's page; kGivenUp: the page that failed (0: none)
  int secondsLeft = 0;  // kWaitingRetry
  GiveUpKind kind = GiveUpKind::kAttempts;  // kGivenUp
  Text reason;          // kGivenUp: why, CP936 ("HTTP 404", "未找到正文", ...)

  static ChapterState Waiting() { return {}; }
  static ChapterState Saved() { return Of(ChapterPhase::kSaved); }
  static ChapterState Fetching(int attempt, int page) {
    ChapterState s = Of(ChapterPhase::kFetching);
    s.attempt = attempt;
    s.page = page;
    return s;
  }
  static ChapterState WaitingRetry(int secondsLeft) {
    ChapterState s = Of(ChapterPhase::kWaitingRetry);
    s.secondsLeft = secondsLeft;
    return s;
  }
  static ChapterState GivenUp(GiveUpKind kind, Text reason = {}, int page = 0) {
    ChapterState s = Of(ChapterPhase::kGivenUp);
    s.kind = kind;
    s.reason = std::move(reason);
    s.page = page;
    return s;
  }
  static ChapterState Of(ChapterPhase phase) {
    ChapterState s;
    s.phase = phase;
    return s;
  }
  bool IsSaved() const { return phase == ChapterPhase::kSaved; }
  bool IsGivenUp() const { return phase == ChapterPhase::kGivenUp; }
  // Saved or given up: the chapter's run is over.
  bool IsFinal() const { return IsSaved() || IsGivenUp(); }
  bool operator==(const ChapterState&) const = default;
};

// The status column's text for a state (CP936).
Text StatusText(const ChapterState& state);

// Columns of the chapter table: the number (with the check mark), the title, the link, the status.
enum ChapterColumn : int { kColNumber = 0, kColTitle = 1, kColLink = 2, kColStatus = 3 };

// A row of the chapter table.
struct BookRow {
  Text number;   // column 0: the 1-based number the row got (a moved row keeps its own)
  Text title;    // the chapter's title as listed
  Text link;     // the link as the list page holds it
  Text address;  // the chapter's address: the link resolved against the list page
  bool checked = true;       // to download
  bool highlighted = false;  // the table's own multi-row selection
  ChapterState state;
  bool operator==(const BookRow&) const = default;
};

// The 1-based number text of the row at 0-based `index`.
Text RowNumberText(int index);

// What the progress bar shows. The bar belongs to the book in the table: of its rows, how many
// are saved and how many were given up (shown apart, never counted as saved); a new chapter
// list starts it again. The run under way, if any, adds its own count for the speed and the
// time left.
struct BookProgress {
  int saved = 0;     // rows whose chapter is saved
  int failed = 0;    // rows given up (not saved)
  int total = 0;     // rows of the table; 0 = empty bar
  int runDone = 0;   // chapters of the run under way that are finished (saved or given up)
  int runTotal = 0;  // chapters the run under way took on; 0 outside a run
  // Requests the site allows in flight now, while its refusals keep it slowed; 0: not slowed.
  int pacedConnections = 0;
  bool operator==(const BookProgress&) const = default;
};

// The bar's caption: "已下载 x / 共 n", followed by "，失败 f" when chapters were given up.
Text BookProgressText(const BookProgress& progress);

// Counts the rows' saved and given-up chapters into progress.saved / failed / total.
BookProgress CountRows(const std::vector<BookRow>& rows);

}  // namespace qv
