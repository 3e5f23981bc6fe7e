/*
 * Carries out the chapter table's selection tools on a vector of BookRow, each returning a
 * ToolOutcome that tells the caller whether rows changed, what notice to show, which row to scroll
 * to and what the last-row box should read. Notices are built from UTF-8 literals converted with
 * Utf8ToGbk, and the prompt and title texts are converted once into function-local statics. Every
 * tool but the two check tools works from the highlight. HighlightedRows lists it in ascending
 * order, and both ActOnHighlightedRows and MoveHighlightedRows rely on that order.
 */
#include "shell/row_tools.h"

#include <algorithm>

#include "text/encoding.h"

namespace qv {
namespace {

// Plain words for what stopped the tool; information, not an error of the user.
constexpr const char* kEmptyText = "表格中没有章节\r\n(3秒后自动关闭)";
constexpr const char* kIntervalText = "间隔太大，所选范围内选不出两行\r\n(3秒后自动关闭)";
constexpr const char* kBadIntervalText = "间隔要是正整数\r\n(3秒后自动关闭)";
constexpr const char* kNothingHighlightedText = "请先选中要移动的章节\r\n(3秒后自动关闭)";
constexpr const char* kBadCountText = "移动的行数要是正整数\r\n(3秒后自动关闭)";
constexpr const char* kAtTopText = "选中的章节已在最上面\r\n(3秒后自动关闭)";

ToolOutcome Notice(const char* utf8) {
  ToolOutcome out;
  out.notice = Utf8ToGbk(utf8);
  return out;
}

ToolOutcome Changed() {
  ToolOutcome out;
  out.changed = true;
  return out;
}

}  // namespace

const Text& ToolNoticeTitle() {
  static const Text title = Utf8ToGbk("提示");
  return title;
}

const Text& MovePrompt() {
  static const Text text = Utf8ToGbk("请输入需要移动的行数：（正整数）");
  return text;
}

const Text& MoveTitle() {
  static const Text text = Utf8ToGbk("输入行数");
  return text;
}

const Text& MoveInitialText() {
  static const Text text = "1";
  return text;
}

std::vector<int> HighlightedRows(const std::vector<BookRow>& rows) {
  std::vector<int> out;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].highlighted) out.push_back(static_cast<int>(i));
  }
  return out;
}

ToolOutcome CheckAllRows(std::vector<BookRow>& rows) {
  if (rows.empty()) return Notice(kEmptyText);
  for (BookRow& r : rows) r.checked = true;
  return Changed();
}

ToolOutcome InvertAllRows(std::vector<BookRow>& rows) {
  if (rows.empty()) return Notice(kEmptyText);
  for (BookRow& r : rows) r.checked = !r.checked;
  return Changed();
}

void RenumberRows(std::vector<BookRow>& rows, int from) {
  // A negative `from` is treated as 0, so the whole table is renumbered.
  for (size_t k = static_cast<size_t>(std::max(from, 0)); k < rows.size(); ++k) {
    rows[k].number = RowNumberText(static_cast<int>(k));
  }
}

ToolOutcome ActOnHighlightedRows(std::vector<BookRow>& rows, HighlightedRowsAction action) {
  const std::vector<int> lit = HighlightedRows(rows);
  // With nothing highlighted the outcome is empty: no notice, and changed stays false.
  if (lit.empty()) return {};
  switch (action) {
    case HighlightedRowsAction::kUnhighlight:
      for (int r : lit) rows[static_cast<size_t>(r)].highlighted = false;
      break;
    case HighlightedRowsAction::kFlipChecks:
      for (int r : lit) rows[static_cast<size_t>(r)].checked = !rows[static_cast<size_t>(r)].checked;
      break;
    case HighlightedRowsAction::kDelete:
      // Erasing by the flag rather than by the listed indexes removes every highlighted row in one
      // pass, with no indexes shifting under it. Rows above lit.front() keep their numbers, so
      // renumbering starts there.
      std::erase_if(rows, [](const BookRow& r) { return r.highlighted; });
      RenumberRows(rows, lit.front());
      break;
  }
  return Changed();
}

ToolOutcome HighlightAtInterval(std::vector<BookRow>& rows, const Text& firstBox,
                                const Text& intervalBox, const Text& lastBox) {
  // The highlight is cleared before the boxes are checked, so a run that ends in a notice still
  // leaves no row highlighted and may report changed.
  ToolOutcome out = ActOnHighlightedRows(rows, HighlightedRowsAction::kUnhighlight);
  // The first-row box is 1-based. For example, first 1, interval 3 and last 10 on 8 rows clamp
  // last to 8 (the box is rewritten to 8), giving lastIndex 7 and highlighted indexes 0, 3 and 6.
  const long long first = static_cast<long long>(ReadBoxInteger(firstBox)) - 1;
  const long long interval = ReadBoxInteger(intervalBox);
  long long last = ReadBoxInteger(lastBox);
  const long long count = static_cast<long long>(rows.size());
  if (last > count) {
    last = count;
    out.lastRowBox = Decimal(count);
  }
  const long long lastIndex = last - 1;
  // Each says what is wrong: no rows, an interval below 1 (it would never reach the last
  // row), or one that leaves fewer than two rows in the range.
  if (rows.empty() || interval < 1 || first + interval > lastIndex) {
    out.notice = Utf8ToGbk(rows.empty() ? kEmptyText : interval < 1 ? kBadIntervalText : kIntervalText);
    return out;
  }
  long long k = first;
  // Indexes below 0 highlight nothing: skip straight to the first one in the table.
  if (k < 0) k += (-k + interval - 1) / interval * interval;
  for (; k <= lastIndex; k += interval) rows[static_cast<size_t>(k)].highlighted = true;
  out.changed = true;
  if (first >= 0) out.scrollTo = static_cast<int>(first);
  return out;
}

Text MoveNotice(const std::vector<BookRow>& rows) {
  if (rows.empty()) return Utf8ToGbk(kEmptyText);
  if (HighlightedRows(rows).empty()) return Utf8ToGbk(kNothingHighlightedText);
  return {};
}

ToolOutcome MoveHighlightedRows(std::vector<BookRow>& rows, MoveDirection direction,
                                const Text& entered) {
  const int n = ReadPlainInteger(entered);
  if (n < 1) return Notice(kBadCountText);
  const std::vector<int> lit = HighlightedRows(rows);
  if (lit.empty()) return {};
  const int count = static_cast<int>(rows.size());
  if (direction == MoveDirection::Up) {
    // The offset is capped at the top highlighted row's index, so that row goes no higher than row
    // 0. The others move by the same offset and keep their spacing.
    const int offset = std::min(n, lit.front());
    if (offset == 0) return Notice(kAtTopText);
    // Top down: each row passes `offset` rows above it, which keep their order.
    for (int r : lit) {
      std::rotate(rows.begin() + (r - offset), rows.begin() + r, rows.begin() + r + 1);
    }
  } else {
    const int offset = std::max(0, std::min(n, (count - 1) - lit.back()));
    // Bottom up, so each row passes `offset` rows below it that have not moved yet, and the rows
    // below keep their order.
    for (auto it = lit.rbegin(); it != lit.rend(); ++it) {
      const int r = *it;
      std::rotate(rows.begin() + r, rows.begin() + r + 1, rows.begin() + r + offset + 1);
    }
  }
  return Changed();
}

}  // namespace qv
