/*
 * Builds the rule test's source view. FillSourceView writes a legend, the list page and, when a
 * chapter was fetched, the chapter page into one plain text. AppendMarkedPage turns each page's
 * marks from UTF-8 byte offsets into UTF-16 positions of that text. The ranges then become extra
 * selections coloured by kind through MarkColor. With no result yet, only a waiting or not-tested
 * message shows and old marks are cleared.
 */
#include "gui/rule_window/source_view.h"

#include <QColor>
#include <QPlainTextEdit>
#include <QTextCursor>

#include <algorithm>
#include <string>
#include <vector>

#include "download/rule_check.h"
#include "gui/box_text.h"
#include "text/encoding.h"

namespace qv {
namespace {

Text G(std::string_view utf8) { return Utf8ToGbk(utf8); }

// One page of the source view: its text appended to `out` (line ends as the view keeps them),
// and each of its marks as a [start, end) range of `out` with its kind.
struct MarkedRange {
  int start = 0;
  int end = 0;
  SourceMark::Kind kind = SourceMark::kChapter;
};

// One walk over the UTF-8 bytes records in units[k] the UTF-16 position reached when i first
// passes offsets[k]. The offsets are sorted and deduplicated, so a single index k follows the
// walk. Example: in "a€\r\nb" (€ is 3 bytes), offset 4 (the CR) and offset 5 (the LF) both map to
// 2, because the CR is dropped, and offset 6 maps to 3.
void AppendMarkedPage(QString& out, std::vector<MarkedRange>& ranges, const Text& page,
                      const std::vector<SourceMark>& marks) {
  const std::string utf8 = GbkToUtf8(page);
  // The UTF-16 index in the view of each UTF-8 offset a mark starts or ends at. A CR before an
  // LF is left out and a lone CR becomes an LF, as a text view keeps one character per line end.
  std::vector<size_t> offsets;
  offsets.reserve(marks.size() * 2);
  for (const SourceMark& m : marks) {
    offsets.push_back(m.start);
    offsets.push_back(m.end);
  }
  std::sort(offsets.begin(), offsets.end());
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  std::vector<int> units(offsets.size(), 0);
  std::string shown;
  shown.reserve(utf8.size());
  size_t k = 0;
  int u = 0;
  for (size_t i = 0; i < utf8.size();) {
    while (k < offsets.size() && offsets[k] <= i) units[k++] = u;
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c == '\r') {
      const bool crlf = i + 1 < utf8.size() && utf8[i + 1] == '\n';
      if (!crlf) {
        shown += '\n';
        ++u;
      }
      ++i;
      continue;
    }
    // Sequence length from the lead byte: 1 for ASCII, 2, 3 or 4 for 110xxxxx, 1110xxxx or
    // 11110xxx, and 1 for any other byte so the walk always advances. A 4-byte sequence takes two
    // UTF-16 units, a surrogate pair.
    const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    shown.append(utf8, i, len);
    u += len == 4 ? 2 : 1;
    i += len;
  }
  while (k < offsets.size()) units[k++] = u;
  const int base = static_cast<int>(out.size());
  out += QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
  // lower_bound lands on the exact entry because every mark end was put into offsets; base shifts
  // page positions to positions in `out`.
  auto unitOf = [&](size_t offset) {
    const auto it = std::lower_bound(offsets.begin(), offsets.end(), offset);
    return base + units[static_cast<size_t>(it - offsets.begin())];
  };
  for (const SourceMark& m : marks) {
    const int a = unitOf(m.start);
    const int b = unitOf(m.end);
    // A mark that comes out empty, such as one covering only a dropped CR, gets no range.
    if (b > a) ranges.push_back({a, b, m.kind});
  }
}

// Title and author share one colour and the two markers share another; kBody falls through to the
// body colour.
QColor MarkColor(SourceMark::Kind kind) {
  switch (kind) {
    case SourceMark::kTitle:
    case SourceMark::kAuthor: return QColor(255, 236, 120);
    case SourceMark::kChapter: return QColor(190, 235, 190);
    case SourceMark::kLeftMarker:
    case SourceMark::kRightMarker: return QColor(255, 190, 120);
    case SourceMark::kBody: break;
  }
  return QColor(200, 225, 255);
}

}  // namespace

void FillSourceView(QPlainTextEdit* view, const RuleCheckResult* shown, bool running) {
  if (shown == nullptr) {
    view->setExtraSelections({});
    // Clearing the selections first keeps marks of an earlier result off the message text.
    view->setPlainText(running ? QStringFromGbk(G("正在测试规则，请稍等..."))
                                           : QStringFromGbk(G("尚未测试：请先点击“测试规则”")));
    return;
  }
  const RuleCheckResult& r = *shown;
  QString text = QStringFromGbk(G("黄色：书名和作者；绿色：章节列表正则表达式的匹配；橙色：左右两个标记；"
                                  "蓝色：两个标记之间的正文\n"));
  std::vector<MarkedRange> ranges;
  // The page is headed by the address reached after redirects when known, else by the one
  // requested.
  text += QStringFromGbk(G("==== 章节列表页：") +
                         (r.finalAddress.empty() ? r.address : r.finalAddress) + G(" ====\n"));
  if (r.listMarksCut) {
    text += QStringFromGbk(G("（章节匹配太多，只标出前 ") +
                           Decimal(static_cast<long long>(kMaxMarkedChapters)) + G(" 个）\n"));
  }
  AppendMarkedPage(text, ranges, r.listPage, r.listMarks);
  if (r.chapterFetched) {
    // chapterRow is 0-based; the heading shows it 1-based.
    text += QStringFromGbk(G("\n==== 第") + Decimal(r.chapterRow + 1) + G("行章节页面") +
                           G(r.chapterCaptured ? "（浏览器中的文字）" : "") + G("：") +
                           r.chapter.address + G(" ====\n"));
    AppendMarkedPage(text, ranges, r.chapterPage, r.chapterMarks);
  }
  view->setPlainText(text);
  QList<QTextEdit::ExtraSelection> selections;
  selections.reserve(static_cast<qsizetype>(ranges.size()));
  for (const MarkedRange& m : ranges) {
    QTextEdit::ExtraSelection sel;
    sel.cursor = QTextCursor(view->document());
    // The cursor anchors at the range start and keeps that anchor while moving to the end, so it
    // selects [start, end) of the text set just above.
    sel.cursor.setPosition(m.start);
    sel.cursor.setPosition(m.end, QTextCursor::KeepAnchor);
    sel.format.setBackground(MarkColor(m.kind));
    sel.format.setProperty(QTextFormat::UserProperty, static_cast<int>(m.kind));
    selections.push_back(sel);
  }
  view->setExtraSelections(selections);
}

}  // namespace qv
