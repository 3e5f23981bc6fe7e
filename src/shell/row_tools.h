// The selection tools of the chapter table, on a book's rows: check all, invert, highlight at an
// interval, act on the highlighted rows, and move the highlighted rows. Each is a function of
// the rows and the values the user gave; what the user is to be told comes back as a notice
// (the front end shows it as an information box that closes itself after kToolNoticeMs).
#pragma once

#include <optional>
#include <vector>

#include "shell/book_rows.h"

namespace qv {

inline constexpr int kToolNoticeMs = 3000;

// What a tool did beside changing the rows.
struct ToolOutcome {
  Text notice;                    // CP936; empty: nothing to tell
  std::optional<int> scrollTo;    // a row to bring into view
  std::optional<Text> lastRowBox; // the last-row box is to show this instead (clamped)
  bool changed = false;           // the rows changed
};

// The notice's title, "提示".
const Text& ToolNoticeTitle();

enum class MoveDirection { Up, Down };

// What ActOnHighlightedRows does with the highlighted rows.
enum class HighlightedRowsAction {
  kUnhighlight,  // removes the highlight
  kFlipChecks,   // flips the check marks
  kDelete,       // deletes the rows
};

// Every row checked; on an empty table a notice instead.
ToolOutcome CheckAllRows(std::vector<BookRow>& rows);
// Every row's check mark flipped; on an empty table a notice instead.
ToolOutcome InvertAllRows(std::vector<BookRow>& rows);
// Clears the highlight, then highlights every interval-th row from the first-row box up to the
// last-row box (clamped to the row count, and the box rewritten then), and scrolls the first row
// into view. The boxes' texts are read as typed integers. An interval below 1 or one that does
// not leave room for two rows gets a notice saying which.
ToolOutcome HighlightAtInterval(std::vector<BookRow>& rows, const Text& firstBox,
                                const Text& intervalBox, const Text& lastBox);
// On the highlighted rows: kUnhighlight removes the highlight, kFlipChecks flips the check
// marks (the highlight stays), kDelete deletes them and renumbers from the lowest deleted
// index. An empty highlight does nothing.
ToolOutcome ActOnHighlightedRows(std::vector<BookRow>& rows, HighlightedRowsAction action);
// Column 0 of every row from index `from` on becomes its 1-based number.
void RenumberRows(std::vector<BookRow>& rows, int from = 0);
// Before the row count is asked for a move: a notice when there is nothing to move (an empty
// table, or no highlighted row); empty when the move can be asked for.
Text MoveNotice(const std::vector<BookRow>& rows);
// The prompt and title of the box that asks for the row count, and its initial text.
const Text& MovePrompt();
const Text& MoveTitle();
const Text& MoveInitialText();
// Moves the highlighted rows up or down by the count the user `entered`, stopping at the top or
// bottom; the rows keep their numbers, marks and cells and stay highlighted. A count that is
// not a positive whole number, or rows already at the top, get a notice.
ToolOutcome MoveHighlightedRows(std::vector<BookRow>& rows, MoveDirection direction,
                                const Text& entered);
// The highlighted rows' indexes, ascending.
std::vector<int> HighlightedRows(const std::vector<BookRow>& rows);

}  // namespace qv
