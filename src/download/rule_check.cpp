/*
 * Checks a site rule the way the downloads would use it, and returns what each step found and a
 * list of problems in CP936. CheckRule fetches the list page, then reads the title, author and
 * chapters and follows the list's further pages. It removes repeated chapters, reverses the list
 * when the rule says so, then reads and cuts one picked row and applies the replacements. Each
 * failing step adds a sentence to r.problems, and most of them end the check early. When the
 * caller captures the chapter in the browser, CheckRule stops before step 4 and
 * CheckCapturedChapter finishes it. FormatRuleCheck turns the result into a report with CRLF line
 * ends.
 */
#include "download/rule_check.h"

#include "output/book_text.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include <map>

#include "download/chapter_reader.h"
#include "download/engine_texts.h"
#include "download/list_pages.h"
#include "pacing/rule_pace.h"
#include "pacing/site_pacing.h"
#include "rules/rule.h"
#include "text/encoding.h"
#include "text/markers.h"
#include "text/regex_object.h"
#include "toc/chapter_list.h"
#include "toc/page_fetch.h"
#include "web/page_chain.h"

namespace qv {
namespace {

// The report shows this many rows from the head and this many from the tail of the list.
constexpr size_t kShownChapters = 5;
// This counts characters, not bytes: LeadingCharacters takes a CP936 double-byte character as one.
constexpr size_t kPreviewCharacters = 500;

// "#引号" in CP936: a marker's stand-in for a double quote.
constexpr std::string_view kQuotePlaceholder = "#\xD2\xFD\xBA\xC5";

// Converts a UTF-8 literal to CP936, the encoding of every text in the result.
Text G(std::string_view utf8) { return Utf8ToGbk(utf8); }

using Clock = std::chrono::steady_clock;
long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// What the check reports of one page it fetched.
struct Page {
  Text text;
  Text finalAddress;
  // A status of 0 together with 0 bytes means the site gave no answer at all.
  int status = 0;
  size_t bytes = 0;
  bool gzip = false;
  bool utf8 = false;
  bool tooLarge = false;
  // kNone and kHeld count as passing the browser check; any other end makes the page unusable.
  BrowserCheckEnd check = BrowserCheckEnd::kNone;
};

Page PageOf(const FetchedPage& f) {
  return Page{f.text, f.outcome.finalAddress, f.Status(), f.bytes, f.gzip, f.utf8, f.TooLarge(), f.check};
}

// The sentence for a page that gave no usable text, or empty when the page is usable.
Text PageProblem(const Page& p, std::string_view what) {
  // The tests run in a fixed order and the first match wins: browser check, no answer, too large,
  // HTTP error, empty text.
  if (p.check != BrowserCheckEnd::kNone && p.check != BrowserCheckEnd::kHeld) {
    return G(what) + G("被网站的浏览器验证挡住，没有通过验证（") +
           StatusText(BrowserCheckState(p.check)) + G("）：请在验证窗口中完成验证后再测试");
  }
  if (p.status == 0 && p.bytes == 0) {
    return G(what) + G("无法连接：网站没有应答（端口未开放、网址有误或网络不通），请检查网址和网络");
  }
  if (p.tooLarge) return G(what) + G("过大，已放弃：请检查网址是否指向页面");
  // This is tested before emptiness, so a 404 with no body is reported as an HTTP 404 and not as
  // an empty page.
  if (p.status >= 400) {
    return G(what) + G("返回 HTTP ") + Decimal(p.status) +
           G("：网址可能有误，页面已被删除，或网站拒绝了访问，请在浏览器中打开此网址核对");
  }
  if (p.text.empty()) return G(what) + G("是空的：网站没有返回内容，请稍后重试或检查网址");
  return {};
}

// The sentence for a pattern that does not compile, or empty.
Text CompileProblem(std::string_view patternName, std::string_view pattern) {
  const PatternCheck c = CheckPattern(pattern);
  if (c.ok) return {};
  return G(patternName) + G("无法编译：") + c.message + G("（第") + Decimal(c.position) +
         G("个字符处），请修改该正则表达式");
}

// The 0-based byte position of `marker` (its quote stand-in replaced) in `text`, -1 when absent.
int FindMarker(std::string_view text, std::string_view marker, int start1) {
  // The marker is searched with its placeholder turned back into a double quote.
  const Text m = ReplaceText(marker, kQuotePlaceholder, "\"");
  if (text.empty()) return -1;
  // FindText takes a 1-based start and gives a 1-based position; a result of 0 or less means
  // absent. A hit at position 1 is therefore byte 0.
  const int a = FindText(text, m, start1, false);
  return a > 0 ? a - 1 : -1;
}

// The UTF-8 offset of a CP936 byte offset of `text`.
size_t Utf8Offset(std::string_view text, size_t gbkOffset) {
  // The offset is clamped to the text's length. For example, "ab中" in CP936 is 4 bytes, and offset
  // 4 becomes UTF-8 offset 5 (2 + 3).
  return GbkToUtf8(text.substr(0, std::min(gbkOffset, text.size()))).size();
}

// The markers and the body between them in a chapter page, for the source view.
void MarkChapterPage(std::string_view text, std::string_view left, std::string_view right,
                     int leftAt, std::vector<SourceMark>& marks) {
  // Without a left marker on the page there is nothing to mark.
  if (leftAt < 0) return;
  const Text l = ReplaceText(left, kQuotePlaceholder, "\"");
  const Text r = ReplaceText(right, kQuotePlaceholder, "\"");
  const size_t leftStart = static_cast<size_t>(leftAt);
  const size_t leftEnd = leftStart + l.size();
  const size_t leftStart8 = Utf8Offset(text, leftStart);
  const size_t leftEnd8 = Utf8Offset(text, leftEnd);
  // An empty left marker spans nothing and gets no mark.
  if (leftEnd8 > leftStart8) marks.push_back({leftStart8, leftEnd8, SourceMark::kLeftMarker});
  // The right marker is looked for only after the left marker's end. A left marker that reaches
  // the text's end leaves only the left mark.
  if (r.empty() || leftEnd >= text.size()) return;
  const int a = FindText(text, r, static_cast<int>(leftEnd) + 1, false);
  if (a <= 0) return;
  const size_t rightStart8 = Utf8Offset(text, static_cast<size_t>(a - 1));
  const size_t rightEnd8 = Utf8Offset(text, static_cast<size_t>(a - 1) + r.size());
  // The body gets a mark only when it is non-empty; the right marker is marked even when it
  // directly follows the left one.
  if (rightStart8 > leftEnd8) marks.push_back({leftEnd8, rightStart8, SourceMark::kBody});
  marks.push_back({rightStart8, rightEnd8, SourceMark::kRightMarker});
}

// The parts of step 4 that come from the chapter page's text (where the markers are, and their
// marks for the source view), the same for a fetched and a captured page.
void CutChapter(RuleCheckResult& r, const SiteRule& rule, const Text& text) {
  r.chapterPage = text;
  r.leftMarkerAt = FindMarker(text, rule.leftMarker, 1);
  if (r.leftMarkerAt >= 0) {
    const size_t leftLen = ReplaceText(rule.leftMarker, kQuotePlaceholder, "\"").size();
    const size_t after = static_cast<size_t>(r.leftMarkerAt) + leftLen;
    const Text right = ReplaceText(rule.rightMarker, kQuotePlaceholder, "\"");
    // The right marker counts only when it comes after the left marker's end. This matches the
    // "after the left marker" sentence in MarkerProblems.
    if (!right.empty() && after < text.size()) {
      r.rightMarkerFound = FindMarker(text, rule.rightMarker, static_cast<int>(after) + 1) >= 0;
    }
  }
  MarkChapterPage(text, rule.leftMarker, rule.rightMarker, r.leftMarkerAt, r.chapterMarks);
}

// The sentence of step 4 for a chapter whose markers were looked for; true when there is none.
bool MarkerProblems(RuleCheckResult& r, const Text& content) {
  // Only one sentence is added, for the first check that fails: left marker, then right marker,
  // then empty body.
  if (r.leftMarkerAt < 0) {
    r.problems.push_back(G("左侧标记在页面中未找到：页面可能已改版，或需要勾选页面抓取"));
  } else if (!r.rightMarkerFound) {
    r.problems.push_back(G("右侧标记在左侧标记之后未找到：页面可能已改版，请对照页面源码检查章节内容右侧"));
  } else if (CleanChapterText(content).find_first_not_of(" \t\r\n") == Text::npos) {
    // As the download judges it: nothing but blanks once cleaned is no chapter.
    r.problems.push_back(G("两个标记之间没有正文：下载会放弃这一章（未找到正文），请检查两个标记"));
  } else {
    // True only when both markers were found and the body keeps non-blank text after cleaning.
    return true;
  }
  return false;
}

// The chapter step 4 tries: "第一章", or "第n行章节" for another row.
Text ChapterName(long long row) {
  // The row is 0-based, so row 4 gives "第5行章节".
  return row == 0 ? G("第一章") : G("第") + Decimal(row + 1) + G("行章节");
}

// The further pages of the chapter as the download reads them (`read`, whose pages' answers are
// in `pages`): their addresses into r.chapterPages, the first problem on the way into r.problems.
void ReportChapterPages(const ChapterRead& read, const std::map<int, Page>& pages,
                        RuleCheckResult& r) {
  // The page addresses are copied whatever the outcome; a problem is only reported for a read that
  // was given up.
  r.chapterPages = read.pages;
  if (read.outcome != ChapterRead::kGivenUp) return;
  const ChapterState& s = read.givenUp;
  if (read.failure == ChapterRead::kTooManyPages) {
    r.problems.push_back(ChapterName(r.chapterRow) + G("超过") + Decimal(kMaxChapterPages) +
                         G("页仍有下一页，下载会放弃此章：章节分页正则表达式可能找到的是下一章的链接，"
                           "请对照页面源码检查"));
    return;
  }
  if (read.failure == ChapterRead::kPatternCutOff) {
    r.problems.push_back(G("章节分页正则表达式运行超出限制，不知道是否还有下一页：请简化该正则表达式"));
    return;
  }
  // Page 1's answer was already judged by CheckRule, so only later pages are reported here.
  if (s.page <= 1) return;  // the first page is reported by itself
  const Text which = ChapterName(r.chapterRow) + G("第") + Decimal(s.page) + G("页");
  // A page number past the recorded addresses gives an empty address in the sentence.
  const Text address = static_cast<size_t>(s.page) <= read.pages.size()
                           ? read.pages[static_cast<size_t>(s.page) - 1] : Text();
  const auto page = pages.find(s.page);
  if (page != pages.end()) {
    // A page whose answer was usable falls through to the sentence about an empty body between the
    // markers.
    if (Text p = PageProblem(page->second, GbkToUtf8(which)); !p.empty()) {
      r.problems.push_back(p + G("（地址：") + address + G("）"));
      return;
    }
  }
  r.problems.push_back(which + G("中两个标记之间没有正文，下载会放弃此章：请检查章节分页正则表达式找到的链接（") +
                       address + G("）"));
}

}  // namespace

// A byte in 0x81..0xFE that has a following byte counts as one two-byte character. For example,
// "a中b" with count 2 keeps 3 bytes. A lead byte in the last place counts as one byte, so the cut
// never runs past the end.
Text LeadingCharacters(std::string_view text, size_t count) {
  size_t i = 0;
  for (size_t n = 0; n < count && i < text.size(); ++n) {
    const auto c = static_cast<unsigned char>(text[i]);
    i += (c >= 0x81 && c <= 0xFE && i + 1 < text.size()) ? 2 : 1;
  }
  return Text(text.substr(0, i));
}

RuleCheckResult CheckRule(const SiteRule& siteRule, std::string_view address,
                          const std::atomic<bool>* cancel, const RuleCheckOptions& options) {
  const Rule rule = RuleOf(siteRule);
  RuleCheckResult r;
  r.address = Text(address);
  // cancel may be null, which means the check is never stopped.
  auto stopped = [cancel] { return cancel != nullptr && cancel->load(std::memory_order_acquire); };

  // 1. The chapter-list page, fetched as the chapter-list fetch fetches it.
  auto t0 = Clock::now();
  const PaceLimits pace = RulePaceOf(rule.settings).limits;
  // This is built as the list fetch builds it. The same request is handed to FollowListPages, so
  // the further pages use the same pace, flags and check phrases.
  PageRequest request;
  request.address = r.address;
  request.pace = pace;
  request.flags = PaceFlags{cancel};
  request.cancel = cancel;
  request.checkPhrases = rule.CheckPhrases();
  FetchedPage fetched = FetchPage(request);
  fetched.ReportOutcome();
  const Page list = PageOf(fetched);
  r.listStatus = list.status;
  r.listBytes = list.bytes;
  r.gzip = list.gzip;
  r.utf8 = list.utf8;
  r.finalAddress = list.finalAddress;
  r.listMs = MsSince(t0);
  r.listPage = list.text;
  // An unusable list page ends the check, because there is nothing to parse.
  if (Text p = PageProblem(list, "章节列表页"); !p.empty()) {
    r.problems.push_back(p);
    return r;
  }
  // A stop is checked between steps and returns what was found so far.
  if (stopped()) return r;

  // 2 and 3. Title, author and chapters, read as the chapter-list fetch reads them.
  t0 = Clock::now();
  ChapterListParse withMarks;
  withMarks.marks = true;
  const ParsedChapterList parsed = ParseChapterList(rule, address, list.text, withMarks);
  r.listMarks = parsed.marks;
  r.listMarksCut = parsed.marksCut;
  // A pattern that does not compile is reported instead of "no match", because it could never have
  // matched.
  if (Text p = CompileProblem("小说名称正则表达式", rule.titlePattern); !p.empty()) {
    r.problems.push_back(p);
  } else {
    r.title = parsed.title;
    if (r.title.empty()) {
      r.problems.push_back(G("小说名称正则表达式没有匹配：页面中找不到书名，获取章节列表会因此失败；"
                             "请对照页面源码检查书名所在的标签"));
    }
  }
  if (Text p = CompileProblem("小说作者正则表达式", rule.authorPattern); !p.empty()) {
    r.problems.push_back(p);
  } else {
    r.author = parsed.author;
    if (r.author.empty()) {
      r.problems.push_back(G("小说作者正则表达式没有匹配：页面中找不到作者；请对照页面源码检查作者所在的标签"));
    }
  }
  r.bookMs = MsSince(t0);
  if (stopped()) return r;

  // 3. The chapters: group 2j-1 of each match is a link, group 2j its title.
  t0 = Clock::now();
  // A list pattern that does not compile yields no chapters, so the check ends here.
  if (Text p = CompileProblem("章节列表正则表达式", rule.listPattern); !p.empty()) {
    r.problems.push_back(p);
    r.listPatternMs = MsSince(t0);
    return r;
  }
  // The list's further pages, its repeats and its order, as the list fetch reads them.
  const Text pageAddress = r.finalAddress.empty() ? r.address : r.finalAddress;
  ListPages listPages =
      FollowListPages(rule, request, pageAddress, list.text, parsed.chapters, cancel);
  // Pages are listed only for a rule with a list-page pattern.
  if (!rule.settings.listPagePattern.empty()) r.listPages = listPages.addresses;
  if (!listPages.ok) r.problems.push_back(listPages.reason);
  // Repeats are removed across all the pages together, before any reversal.
  DedupedList deduped = DedupChapters(listPages.chapters);
  r.repeatsDropped = deduped.dropped;
  // The reversal comes after dedup, so step 4's row numbers count in the reversed order.
  if (rule.settings.reverseList == TrueText()) {
    std::reverse(deduped.chapters.begin(), deduped.chapters.end());
    r.reversed = true;
  }
  const std::vector<ListedChapter>& chapters = deduped.chapters;
  r.chapterCount = static_cast<long long>(chapters.size());
  r.baseAddress = parsed.baseAddress;
  // Callers keep k within 0..chapterCount-1.
  auto chapterAt = [&](long long k) {  // 0-based row
    const ListedChapter& c = chapters[static_cast<size_t>(k)];
    return RuleCheckChapter{c.title, c.link, c.address};
  };
  const long long shownFirst = std::min<long long>(r.chapterCount, kShownChapters);
  for (long long k = 0; k < shownFirst; ++k) r.firstChapters.push_back(chapterAt(k));
  // The tail starts no earlier than where the head ended, so no row is shown twice. With 7
  // chapters the head is rows 0..4 and the tail is rows 5..6; with 3 chapters the tail is empty.
  for (long long k = std::max<long long>(shownFirst, r.chapterCount - kShownChapters);
       k < r.chapterCount; ++k) {
    r.lastChapters.push_back(chapterAt(k));
  }
  r.listPatternMs = MsSince(t0);
  if (parsed.matches == 0) {
    r.problems.push_back(G("章节列表正则表达式没有匹配：页面中找不到章节链接；页面可能已改版，"
                           "请对照页面源码检查章节链接的写法"));
    return r;
  }
  if (parsed.pairs == 0) {
    r.problems.push_back(G("章节列表正则表达式有匹配，但没有成对的分组：每章需要两个分组，"
                           "先是链接，后是章节名"));
    return r;
  }
  // The limit is only a warning: the partial list is still checked.
  if (parsed.limitReached) {
    r.problems.push_back(G("章节列表正则表达式运行超出限制，只得到部分章节：请简化该正则表达式"));
  }
  if (stopped()) return r;

  // 4. The picked chapter, read, cut and cleaned as the download saves it: each page tried once.
  if (options.chapterRow < 0 || options.chapterRow >= r.chapterCount) {
    r.problems.push_back(G("测试章节超出章节列表：共 ") + Decimal(r.chapterCount) +
                         G(" 章，请选择 1 到 ") + Decimal(r.chapterCount) + G(" 之间的行"));
    return r;
  }
  r.chapterRow = options.chapterRow;
  r.chapter = chapterAt(options.chapterRow);
  // chapterFetched stays false here, so ChapterAwaitsCapture holds and the caller goes on with
  // CheckCapturedChapter.
  if (!options.fetchChapter) return r;  // the caller captures the page
  t0 = Clock::now();
  Text pagePattern = rule.PagePattern();
  // A bad page pattern is cleared so that only the first page is read. Its sentence is added after
  // the first page's check, so a failing first page is reported alone.
  if (Text p = CompileProblem("章节分页正则表达式", pagePattern); !pagePattern.empty() && !p.empty()) {
    pagePattern.clear();  // said once here; the first page is still tried
  }
  HttpChapterRules rules;
  rules.leftMarker = rule.leftMarker;
  rules.rightMarker = rule.rightMarker;
  rules.blockPhrases = rule.BlockPhrases();
  rules.checkPhrases = rule.CheckPhrases();
  rules.pace = pace;
  rules.referer = r.address;
  rules.flags = PaceFlags{cancel};
  // One attempt and one refusal make each page tried only once.
  rules.attempts = 1;
  rules.maxRefusals = 1;
  HttpChapterSource source(rules);
  std::map<int, Page> pages;  // the last answer of each page, by page number
  // A page fetched again overwrites its entry, so each page number keeps its last answer.
  source.OnFetched([&](int n, const FetchedPage& f) { pages[n] = PageOf(f); });
  ReadProgress quiet;
  const ChapterRead read = ReadChapter(r.chapter.address, pagePattern, source, quiet);
  r.chapterFetched = true;
  // With no answer for page 1, for example when stopped before the fetch, the default Page gives
  // status 0 and 0 bytes and is reported as no answer.
  const Page first = pages.count(1) ? pages[1] : Page{};
  r.chapterStatus = first.status;
  r.chapterBytes = first.bytes;
  if (Text p = PageProblem(first, GbkToUtf8(ChapterName(r.chapterRow) + G("页面"))); !p.empty()) {
    r.problems.push_back(p + G("（章节地址：") + r.chapter.address + G("）"));
    r.chapterMs = MsSince(t0);
    return r;
  }
  if (!rule.PagePattern().empty() && pagePattern.empty()) {
    r.problems.push_back(CompileProblem("章节分页正则表达式", rule.PagePattern()));
  }
  // The markers are judged on the first page only; cutLength also stays the first page's length.
  CutChapter(r, siteRule, first.text);
  Text content = ExtractBetween(first.text, rule.leftMarker, rule.rightMarker);
  r.cutLength = content.size();
  // Further pages are reported and their content used only when the first page's markers and body
  // pass and a usable page pattern remains.
  if (MarkerProblems(r, content) && !pagePattern.empty()) {
    ReportChapterPages(read, pages, r);
    content = read.content;
  }
  // The title line, CRLF and content are cleaned together, as the capture saves a chapter.
  r.savedText = CleanChapterText(r.chapter.title + "\r\n" + content);
  r.chapterMs = MsSince(t0);
  CheckReplacements(r, ReplacementLinesFor(options.sharedReplacements, siteRule.ruleName,
                                           siteRule.settings.replacements));
  return r;
}

void CheckReplacements(RuleCheckResult& r, const std::vector<ReplacementLine>& lines) {
  if (lines.empty() || r.savedText.empty()) return;
  ReplacementSet set(lines);
  // The text is split at the first CRLF. For "T\r\nbody", titleEnd is 1, end is "\r\n" and the
  // body starts at 3. With no CRLF the whole text is the title, and end and body are empty.
  const size_t titleEnd = std::min(r.savedText.find("\r\n"), r.savedText.size());
  const Text end = r.savedText.substr(titleEnd, 2);
  ReplacementResult title = set.ApplyToTitle(r.savedText.substr(0, titleEnd));
  ReplacementResult body = set.ApplyToText(r.savedText.substr(std::min(titleEnd + 2, r.savedText.size())));
  r.replacedText = title.text + end + body.text;
  for (const ReplacementResult* part : {&title, &body}) {
    for (const ReplacementEffect& e : part->effects) {
      // e.line is an index into the set's lines.
      const ReplacementLine& line = set.Lines()[e.line];
      Text said = Utf8ToGbk(line.origin + " 第" + std::to_string(line.lineNumber) + "行 “" + line.text + "”：");
      for (const ReplacementEffect::Change& c : e.changes) {
        // CRLFs are removed from the matched text so each effect stays on one report line; an
        // empty replacement is reported as a deletion.
        said += G("“") + RemoveText(c.matched, "\r\n") + G("”") +
                (c.putIn.empty() ? G("删去") : G(" → “") + c.putIn + G("”")) + G("；");
      }
      r.replacementEffects.push_back(std::move(said));
    }
  }
  for (const ReplacementProblem& p : set.Problems()) r.problems.push_back(Utf8ToGbk(p.Describe()));
}

// A row was picked but neither fetched nor captured yet.
bool ChapterAwaitsCapture(const RuleCheckResult& r) {
  return r.chapterRow >= 0 && !r.chapterFetched;
}

void CheckCapturedChapter(RuleCheckResult& r, const SiteRule& rule, const Text& pageText,
                          const Text& problem, long long ms) {
  r.chapterFetched = true;
  r.chapterCaptured = true;
  // The captured test loads only the first page; this is flagged whenever the rule has a page
  // pattern.
  r.capturePagesNotFollowed = !rule.settings.pagePattern.empty();
  r.chapterMs = ms;
  r.chapterBytes = pageText.size();
  // A page that did not load well ends step 4 with only the load problem.
  if (!problem.empty()) {
    r.problems.push_back(ChapterName(r.chapterRow) + G("页面在浏览器中载入失败：") + problem +
                         G("，请在浏览器中打开此网址核对（章节地址：") + r.chapter.address + G("）"));
    return;
  }
  CutChapter(r, rule, pageText);
  const Text content = ExtractBetween(pageText, rule.leftMarker, rule.rightMarker);
  r.cutLength = content.size();
  // The capture saves the page only when enough text lies between the markers.
  if (r.leftMarkerAt >= 0 && r.rightMarkerFound &&
      RemoveSpaces(content).size() < kMinCapturedBodyBytes) {
    r.problems.push_back(G("两个标记之间的文字不足 ") + Decimal(static_cast<long long>(kMinCapturedBodyBytes)) +
                         G(" 字节：页面抓取会放弃这一章，请检查两个标记"));
    return;
  }
  // The saved text is set before MarkerProblems, which only adds a sentence when the body turns
  // out blank.
  r.savedText = CleanChapterText(r.chapter.title + "\r\n" + content);
  MarkerProblems(r, content);
}

Text FormatRuleCheck(const RuleCheckResult& r) {
  const EngineTexts& texts = DownloadTexts();
  const Text nl = "\r\n";
  const Text arrow = G(" → ");
  auto ms = [](long long v) { return G("（") + Decimal(v) + G(" 毫秒）"); };
  auto yesNo = [](bool b) { return G(b ? "是" : "否"); };
  auto orMissing = [](const Text& t, std::string_view name) {
    return t.empty() ? G("未找到（") + G(name) + G("）") : t;
  };
  Text out;
  out += G("1. 章节列表页") + ms(r.listMs) + nl;
  out += G("   地址：") + r.address + nl;
  if (!r.finalAddress.empty() && r.finalAddress != r.address) {
    out += G("   最终地址（重定向后）：") + r.finalAddress + nl;
  }
  out += G("   HTTP 状态：") + (r.listStatus > 0 ? Decimal(r.listStatus) : G("无应答")) + nl;
  out += G("   字节数：") + Decimal(static_cast<long long>(r.listBytes)) + G("，gzip：") + yesNo(r.gzip) +
         G("，编码：") + G(r.utf8 ? "UTF-8（已转换）" : "GBK") + nl;
  // Steps 2 and 3 are shown only when the list page got some answer.
  const bool listUsable = r.listStatus > 0 || r.listBytes > 0;
  if (listUsable) {
    out += G("2. 书名与作者") + ms(r.bookMs) + nl;
    out += G("   书名：") + orMissing(r.title, "小说名称正则表达式") + nl;
    out += G("   作者：") + orMissing(r.author, "小说作者正则表达式") + nl;
    out += G("3. 章节列表") + ms(r.listPatternMs) + nl;
    out += G("   章节数：") + Decimal(r.chapterCount) + nl;
    if (!r.listPages.empty()) {
      out += G("   目录分页：") + texts.pagesPrefix + Decimal(static_cast<long long>(r.listPages.size())) +
             texts.pagesSuffix + nl;
      for (size_t k = 0; k < r.listPages.size(); ++k) {
        out += G("   第") + Decimal(static_cast<long long>(k + 1)) + G("页：") + r.listPages[k] + nl;
      }
    }
    if (r.repeatsDropped > 0) {
      out += G("   ") + texts.repeatsPrefix + Decimal(r.repeatsDropped) + texts.repeatsSuffix + nl;
    }
    if (r.reversed) out += G("   目录倒序：章节已按倒序排列") + nl;
    out += G("   基础地址：") + r.baseAddress + nl;
    auto rows = [&](const std::vector<RuleCheckChapter>& v) {
      for (const RuleCheckChapter& c : v) out += G("   ") + c.title + arrow + c.link + arrow + c.address + nl;
    };
    if (!r.firstChapters.empty()) {
      out += G("   前五章：") + nl;
      rows(r.firstChapters);
    }
    if (!r.lastChapters.empty()) {
      out += G("   后五章：") + nl;
      rows(r.lastChapters);
    }
  }
  // Step 4 appears once the chapter was fetched or captured.
  if (r.chapterFetched) {
    out += G("4. ") + ChapterName(r.chapterRow) + G("：") + r.chapter.title + ms(r.chapterMs) + nl;
    out += G("   地址：") + r.chapter.address + nl;
    if (r.chapterCaptured) {
      out += G("   通过浏览器载入（页面抓取），文字字节数：") +
             Decimal(static_cast<long long>(r.chapterBytes)) + nl;
    } else {
      out += G("   HTTP 状态：") + (r.chapterStatus > 0 ? Decimal(r.chapterStatus) : G("无应答")) +
             G("，字节数：") + Decimal(static_cast<long long>(r.chapterBytes)) + nl;
    }
    out += G("   左侧标记：") +
           (r.leftMarkerAt >= 0 ? G("找到，第 ") + Decimal(r.leftMarkerAt) + G(" 字节") : G("未找到")) + nl;
    out += G("   右侧标记：") + G(r.rightMarkerFound ? "在左侧标记之后找到" : "未找到") + nl;
    out += G("   截取长度：") + Decimal(static_cast<long long>(r.cutLength)) + G(" 字节") + nl;
    if (r.capturePagesNotFollowed) {
      out += G("   分页：页面抓取的测试只载入了第一页，没有跟随下一页（下载时会跟随）") + nl;
    }
    if (!r.chapterPages.empty()) {
      out += G("   分页：共 ") + Decimal(static_cast<long long>(r.chapterPages.size())) + G(" 页") + nl;
      for (size_t k = 0; k < r.chapterPages.size(); ++k) {
        out += G("   第") + Decimal(static_cast<long long>(k + 1)) + G("页：") + r.chapterPages[k] + nl;
      }
    }
    out += G("   保存的内容（前 500 字）：") + nl + LeadingCharacters(r.savedText, kPreviewCharacters) + nl;
    if (!r.replacedText.empty()) {
      out += G("   替换规则：") + nl;
      for (const Text& e : r.replacementEffects) out += G("   ") + e + nl;
      if (r.replacementEffects.empty()) out += G("   （没有替换）") + nl;
      out += G("   替换后的内容（前 500 字）：") + nl + LeadingCharacters(r.replacedText, kPreviewCharacters) + nl;
    }
  }
  // With no problems collected, the rule is reported as usable.
  if (r.problems.empty()) {
    out += G("结果：规则可用") + nl;
  } else {
    out += G("问题：") + nl;
    for (const Text& p : r.problems) out += G("   ") + p + nl;
  }
  return out;
}

}  // namespace qv
