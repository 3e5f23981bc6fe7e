// The chapter-table selection tools as functions of a book's rows: what each does to the rows
// and what it has the front end tell the user.
#include "shell/row_tools.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "text/encoding.h"

namespace qv {
namespace {

// "提示" and the empty-table notice's first characters "表格" in CP936, written as bytes so the
// check does not go through the same conversion as the code.
constexpr const char* kTitleGbk = "\xCC\xE1\xCA\xBE";
constexpr const char* kTableGbk = "\xB1\xED\xB8\xF1";

const Text kEmptyNotice = Utf8ToGbk("表格中没有章节\r\n(3秒后自动关闭)");
const Text kIntervalNotice = Utf8ToGbk("间隔太大，所选范围内选不出两行\r\n(3秒后自动关闭)");
const Text kBadIntervalNotice = Utf8ToGbk("间隔要是正整数\r\n(3秒后自动关闭)");
const Text kNothingHighlightedNotice = Utf8ToGbk("请先选中要移动的章节\r\n(3秒后自动关闭)");
const Text kBadCountNotice = Utf8ToGbk("移动的行数要是正整数\r\n(3秒后自动关闭)");
const Text kAtTopNotice = Utf8ToGbk("选中的章节已在最上面\r\n(3秒后自动关闭)");

// Row i (1-based) of a filled table: number i, title "t<i>", link "l<i>.html", address
// "a<i>", a state of its own (given up for the reason "s<i>"), checked.
BookRow RowOf(int i) {
  const std::string s = std::to_string(i);
  BookRow row;
  row.number = s;
  row.title = "t" + s;
  row.link = "l" + s + ".html";
  row.address = "a" + s;
  row.state = ChapterState::GivenUp(GiveUpKind::kAttempts, "s" + s);
  return row;
}

std::vector<BookRow> Filled(int n) {
  std::vector<BookRow> rows;
  for (int i = 1; i <= n; ++i) rows.push_back(RowOf(i));
  return rows;
}

void Highlight(std::vector<BookRow>& rows, std::initializer_list<int> oneBased) {
  for (int r : oneBased) rows[static_cast<size_t>(r - 1)].highlighted = true;
}

std::vector<int> HighlightedOneBased(const std::vector<BookRow>& rows) {
  std::vector<int> out;
  for (int r : HighlightedRows(rows)) out.push_back(r + 1);
  return out;
}

std::vector<int> Checks(const std::vector<BookRow>& rows) {
  std::vector<int> out;
  for (const BookRow& r : rows) out.push_back(r.checked ? 1 : 0);
  return out;
}

std::vector<Text> Numbers(const std::vector<BookRow>& rows) {
  std::vector<Text> out;
  for (const BookRow& r : rows) out.push_back(r.number);
  return out;
}

std::vector<Text> Titles(const std::vector<BookRow>& rows) {
  std::vector<Text> out;
  for (const BookRow& r : rows) out.push_back(r.title);
  return out;
}

std::vector<Text> Texts(std::initializer_list<const char*> items) {
  return std::vector<Text>(items.begin(), items.end());
}

// The notices are shown under "提示" and close themselves after three seconds.
TEST(ToolsTest, NoticesAreTitledAndCloseThemselves) {
  EXPECT_EQ(ToolNoticeTitle(), kTitleGbk);
  EXPECT_EQ(kToolNoticeMs, 3000);
}

// --- HighlightAtInterval --------------------------------------------------------------------

struct IntervalCase {
  const char* name;
  int rows;
  const char *first, *interval, *last;  // box texts (UTF-8)
  std::vector<int> highlighted;         // 1-based
  const Text* notice;                   // null: none
  const char* lastBoxAfter;
  int scrolled;  // 0-based, -1 = nothing scrolled
};

TEST(ToolsTest, HighlightAtIntervalWorkedExamples) {
  const IntervalCase cases[] = {
      {"initial boxes", 10, "1", "4", "9999", {1, 5, 9}, nullptr, "10", 0},
      {"last box past the end", 10, "1", "4", "11", {1, 5, 9}, nullptr, "10", 0},
      {"interval too large", 10, "1", "10", "10", {}, &kIntervalNotice, "10", -1},
      {"interval just fits", 10, "1", "9", "10", {1, 10}, nullptr, "10", 0},
      {"first row 0 skipped", 10, "0", "4", "9999", {4, 8}, nullptr, "10", -1},
      {"interval 0", 10, "1", "0", "10", {}, &kBadIntervalNotice, "10", -1},
      {"interval -1", 10, "1", "-1", "10", {}, &kBadIntervalNotice, "10", -1},
      {"empty table", 0, "1", "4", "9999", {}, &kEmptyNotice, "0", -1},
      {"full-width digits", 10, "２", "３", "８", {2, 5, 8}, nullptr, "８", 1},
      {"text around numbers", 10, " 3rd", "+2x", "7 rows", {3, 5, 7}, nullptr, "7 rows", 2},
      {"negative first row", 10, "-5", "4", "10", {3, 7}, nullptr, "10", -1},
      {"far negative first row", 3, "-999999999", "1", "3", {1, 2, 3}, nullptr, "3", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BookRow> rows = Filled(c.rows);
    // A highlight left from before is always cleared, also when a notice ends the tool.
    if (c.rows > 2) rows[2].highlighted = true;

    const ToolOutcome out =
        HighlightAtInterval(rows, Utf8ToGbk(c.first), Utf8ToGbk(c.interval), Utf8ToGbk(c.last));

    EXPECT_EQ(HighlightedOneBased(rows), c.highlighted);
    // Only a clamped last row rewrites the box.
    const bool clamped = Utf8ToGbk(c.lastBoxAfter) != Utf8ToGbk(c.last);
    EXPECT_EQ(out.lastRowBox.has_value(), clamped);
    EXPECT_EQ(out.lastRowBox.value_or(Utf8ToGbk(c.last)), Utf8ToGbk(c.lastBoxAfter));
    EXPECT_EQ(out.scrollTo.value_or(-1), c.scrolled);
    EXPECT_EQ(out.notice, c.notice != nullptr ? *c.notice : Text());
    // Nothing but the highlight changes.
    for (size_t i = 0; i < rows.size(); ++i) {
      BookRow plain = rows[i];
      plain.highlighted = false;
      EXPECT_EQ(plain, RowOf(static_cast<int>(i) + 1)) << i;
    }
  }
}

// --- Check marks -------------------------------------------------------------------------------

TEST(ToolsTest, CheckAllAndInvertOnEmptyTableGiveTheNotice) {
  std::vector<BookRow> rows;
  for (const ToolOutcome& out : {CheckAllRows(rows), InvertAllRows(rows)}) {
    EXPECT_EQ(out.notice, kEmptyNotice);
    EXPECT_EQ(out.notice.substr(0, 4), kTableGbk);
    EXPECT_FALSE(out.changed);
  }
  EXPECT_TRUE(rows.empty());
}

TEST(ToolsTest, CheckAllThenInvertAndHighlightedFlip) {
  std::vector<BookRow> rows = Filled(5);
  rows[1].checked = false;
  rows[3].checked = false;
  Highlight(rows, {2, 5});

  EXPECT_TRUE(InvertAllRows(rows).changed);
  EXPECT_EQ(Checks(rows), (std::vector<int>{0, 1, 0, 1, 0}));

  EXPECT_TRUE(CheckAllRows(rows).changed);
  EXPECT_EQ(Checks(rows), (std::vector<int>{1, 1, 1, 1, 1}));

  ActOnHighlightedRows(rows, HighlightedRowsAction::kFlipChecks);
  EXPECT_EQ(Checks(rows), (std::vector<int>{1, 0, 1, 1, 0}));
  EXPECT_EQ(HighlightedOneBased(rows), (std::vector<int>{2, 5}));  // the highlight stays

  ActOnHighlightedRows(rows, HighlightedRowsAction::kFlipChecks);
  EXPECT_EQ(Checks(rows), (std::vector<int>{1, 1, 1, 1, 1}));

  const ToolOutcome unlit = ActOnHighlightedRows(rows, HighlightedRowsAction::kUnhighlight);
  EXPECT_TRUE(unlit.changed);
  EXPECT_TRUE(unlit.notice.empty());
  EXPECT_TRUE(HighlightedRows(rows).empty());
  EXPECT_EQ(Checks(rows), (std::vector<int>{1, 1, 1, 1, 1}));

  // Nothing highlighted: flipping and deleting change nothing, and say nothing.
  for (HighlightedRowsAction action :
       {HighlightedRowsAction::kFlipChecks, HighlightedRowsAction::kDelete}) {
    const ToolOutcome out = ActOnHighlightedRows(rows, action);
    EXPECT_FALSE(out.changed);
    EXPECT_TRUE(out.notice.empty());
  }
  EXPECT_EQ(rows.size(), 5u);
  EXPECT_EQ(Checks(rows), (std::vector<int>{1, 1, 1, 1, 1}));
}

// --- Delete and renumber -----------------------------------------------------------------------

TEST(ToolsTest, DeleteHighlightedRenumbersFromTheFirstDeletedRow) {
  std::vector<BookRow> rows = Filled(10);
  // Markers in rows 1 and 2 show whether their numbers were rewritten.
  rows[0].number = "keep-a";
  rows[1].number = "keep-b";
  // Out-of-order numbers further down are rewritten.
  rows[9].number = "x";
  Highlight(rows, {3, 5});

  const ToolOutcome out = ActOnHighlightedRows(rows, HighlightedRowsAction::kDelete);

  EXPECT_TRUE(out.changed);
  EXPECT_TRUE(out.notice.empty());
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(Numbers(rows), Texts({"keep-a", "keep-b", "3", "4", "5", "6", "7", "8"}));
  EXPECT_EQ(Titles(rows), Texts({"t1", "t2", "t4", "t6", "t7", "t8", "t9", "t10"}));
  EXPECT_EQ(rows[2].link, "l4.html");
  EXPECT_EQ(rows[2].state, RowOf(4).state);
  EXPECT_TRUE(HighlightedRows(rows).empty());
}

TEST(ToolsTest, RenumberRowsRange) {
  std::vector<BookRow> rows = Filled(4);
  auto scramble = [&] {
    for (BookRow& r : rows) r.number = "?";
  };
  scramble();
  RenumberRows(rows, 4);  // past the last row
  EXPECT_EQ(Numbers(rows), Texts({"?", "?", "?", "?"}));
  RenumberRows(rows, 2);
  EXPECT_EQ(Numbers(rows), Texts({"?", "?", "3", "4"}));
  RenumberRows(rows);
  EXPECT_EQ(Numbers(rows), Texts({"1", "2", "3", "4"}));
  scramble();
  RenumberRows(rows, -3);
  EXPECT_EQ(Numbers(rows), Texts({"1", "2", "3", "4"}));
}

// --- Move --------------------------------------------------------------------------------------

TEST(ToolsTest, TheMoveBoxAsksForAPositiveCountStartingAtOne) {
  EXPECT_EQ(MovePrompt(), Utf8ToGbk("请输入需要移动的行数：（正整数）"));
  EXPECT_EQ(MoveTitle(), Utf8ToGbk("输入行数"));
  EXPECT_EQ(MoveInitialText(), "1");
}

TEST(ToolsTest, MoveUpStopsAtTheTopAndCarriesTheRows) {
  std::vector<BookRow> rows = Filled(10);
  rows[3].checked = false;  // row 4 unchecked, row 5 checked and saved
  rows[4].state = ChapterState::Saved();
  Highlight(rows, {4, 5});
  const std::vector<BookRow> before = rows;
  EXPECT_TRUE(MoveNotice(rows).empty());  // the box is asked

  const ToolOutcome out = MoveHighlightedRows(rows, MoveDirection::Up, "10");

  EXPECT_TRUE(out.changed);
  EXPECT_TRUE(out.notice.empty());
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(Numbers(rows), Texts({"4", "5", "1", "2", "3", "6", "7", "8", "9", "10"}));
  // Each row moved whole: its number, title, link, address, state, check mark and highlight.
  const int from[] = {4, 5, 1, 2, 3, 6, 7, 8, 9, 10};
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], before[static_cast<size_t>(from[i] - 1)]) << i;
  EXPECT_EQ(Checks(rows), (std::vector<int>{0, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(HighlightedOneBased(rows), (std::vector<int>{1, 2}));
}

TEST(ToolsTest, MoveDownStopsAtTheBottomKeepingGaps) {
  std::vector<BookRow> rows = Filled(10);
  rows[8].checked = false;
  Highlight(rows, {6, 9});  // row 9 is second to last: only 1 row of room

  MoveHighlightedRows(rows, MoveDirection::Down, "3");

  EXPECT_EQ(Numbers(rows), Texts({"1", "2", "3", "4", "5", "7", "6", "8", "10", "9"}));
  EXPECT_EQ(rows[9].link, "l9.html");
  EXPECT_EQ(rows[6].state, RowOf(6).state);
  EXPECT_EQ(Checks(rows), (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, 0}));
  EXPECT_EQ(HighlightedOneBased(rows), (std::vector<int>{7, 10}));

  // Moved rows can be moved again: back up by 2 (room is 6 rows).
  const ToolOutcome out = MoveHighlightedRows(rows, MoveDirection::Up, " 2 rows");
  EXPECT_TRUE(out.notice.empty());
  EXPECT_EQ(Numbers(rows), Texts({"1", "2", "3", "4", "6", "5", "7", "9", "8", "10"}));
  EXPECT_EQ(HighlightedOneBased(rows), (std::vector<int>{5, 8}));
}

struct RefusedMove {
  const char* name;
  int rows;
  std::vector<int> highlighted;  // 1-based
  MoveDirection direction;
  const char* entered;  // UTF-8
  const Text* before;   // the notice before the box (the box is not asked); none: asked
  const Text* after;    // the notice of the move; none: no notice
};

TEST(ToolsTest, MovesThatChangeNothing) {
  const RefusedMove cases[] = {
      {"empty table", 0, {}, MoveDirection::Up, "1", &kEmptyNotice, nullptr},
      {"nothing highlighted", 10, {}, MoveDirection::Up, "1", &kNothingHighlightedNotice, nullptr},
      {"zero rows", 10, {4}, MoveDirection::Down, "0", nullptr, &kBadCountNotice},
      {"negative rows", 10, {4}, MoveDirection::Up, "-2", nullptr, &kBadCountNotice},
      {"not a number", 10, {4}, MoveDirection::Down, "abc", nullptr, &kBadCountNotice},
      {"empty answer", 10, {4}, MoveDirection::Down, "", nullptr, &kBadCountNotice},
      {"full-width digits are not read", 10, {4}, MoveDirection::Up, "３", nullptr, &kBadCountNotice},
      {"up from row 1", 10, {1, 3}, MoveDirection::Up, "2", nullptr, &kAtTopNotice},
      {"down from the last row", 10, {2, 10}, MoveDirection::Down, "5", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BookRow> rows = Filled(c.rows);
    for (size_t i = 0; i < rows.size(); ++i) rows[i].checked = i % 2 == 0;
    for (int r : c.highlighted) rows[static_cast<size_t>(r - 1)].highlighted = true;
    const std::vector<BookRow> before = rows;

    const Text asked = MoveNotice(rows);
    EXPECT_EQ(asked, c.before ? *c.before : Text());
    // A front end that was told not to ask moves nothing; one that asked hands the answer on.
    if (c.before == nullptr) {
      const ToolOutcome out = MoveHighlightedRows(rows, c.direction, Utf8ToGbk(c.entered));
      EXPECT_EQ(out.notice, c.after ? *c.after : Text());
    }
    EXPECT_EQ(rows, before);
  }
}

// Asked with nothing highlighted (the highlight went while the box was open), the move does
// nothing and says nothing.
TEST(ToolsTest, AMoveWithoutAHighlightLeftDoesNothing) {
  std::vector<BookRow> rows = Filled(3);
  const std::vector<BookRow> before = rows;
  const ToolOutcome out = MoveHighlightedRows(rows, MoveDirection::Down, "1");
  EXPECT_FALSE(out.changed);
  EXPECT_TRUE(out.notice.empty());
  EXPECT_EQ(rows, before);
}

}  // namespace
}  // namespace qv
