// Trying a download rule on a real site, step by step, without touching any window or file.
//
// CheckRule fetches the chapter-list page, runs the title, author and chapter-list patterns on
// it as the chapter-list fetch does, derives the base address, fetches the first chapter (with
// its further pages when the rule follows next-page links) and cuts and cleans it as the
// download does before saving. It is a pure function of the rule and
// the address (safe on any thread); FormatRuleCheck turns its result into the text the rule
// window's result view shows.
#pragma once

#include "text/replacements.h"

#include <filesystem>

#include <atomic>
#include <string_view>
#include <vector>

#include "rules/site_rule.h"
#include "toc/chapter_list.h"
#include "text/gbk_text.h"

namespace qv {

struct RuleCheckChapter;
struct RuleCheckResult;

// The replacement lines run over the result's saved chapter: its replacedText and
// replacementEffects, and a problem for each line that was skipped. Nothing without lines.
void CheckReplacements(RuleCheckResult& r, const std::vector<ReplacementLine>& lines);

struct RuleCheckChapter {
  Text title;
  Text link;
  Text address;  // base address + link
};

// What the check is asked to do beside the steps every check runs.
struct RuleCheckOptions {
  long long chapterRow = 0;  // 0-based row of the chapter list that step 4 tries
  bool fetchChapter = true;  // false: step 4 is left to the caller (page capture)
  // The shared replacement file ("替换规则.txt" beside the rule file); empty: none.
  std::filesystem::path sharedReplacements{};
};

struct RuleCheckResult {
  // 1. The chapter-list page.
  Text address;
  Text finalAddress;        // where the page came from after redirects; empty without answer
  int listStatus = 0;       // HTTP status of the final response; 0: no answer
  size_t listBytes = 0;     // body bytes as received
  bool gzip = false;
  bool utf8 = false;        // true: UTF-8 converted; false: taken as GBK
  long long listMs = 0;
  // 2. Title and author.
  Text title;
  Text author;
  long long bookMs = 0;
  // 3. The chapters.
  long long chapterCount = 0;
  std::vector<RuleCheckChapter> firstChapters;  // up to five
  std::vector<RuleCheckChapter> lastChapters;   // up to five, in list order
  Text baseAddress;
  long long listPatternMs = 0;
  // With 目录分页正则表达式: the addresses of the list's pages read, the first one first; the
  // repeats left out and whether the rows were reversed (目录倒序), as the list fetch does it.
  std::vector<Text> listPages;
  int repeatsDropped = 0;
  bool reversed = false;
  // 4. The chapter of the picked row (the first by default).
  long long chapterRow = -1;    // its 0-based row; -1 when the list gave no such row
  RuleCheckChapter chapter;     // its title, link and address
  bool chapterCaptured = false; // its page came through the browser (page capture)
  bool capturePagesNotFollowed = false;  // captured with 章节分页正则表达式: first page only
  bool chapterFetched = false;  // a chapter page was asked for
  int chapterStatus = 0;
  size_t chapterBytes = 0;
  int leftMarkerAt = -1;      // 0-based byte position of the left marker; -1: not found
  bool rightMarkerFound = false;
  size_t cutLength = 0;       // bytes between the markers (of the first page)
  // With 章节分页正则表达式: the addresses of the chapter's pages followed, the first one first.
  std::vector<Text> chapterPages;
  Text savedText;             // exactly what the download would save for this chapter
  // The chapter after the replacement lines (the shared file's, then the rule's), as the books
  // would show it, and per line that changed something what it took out and put in.
  Text replacedText;
  std::vector<Text> replacementEffects;
  long long chapterMs = 0;
  // 5. One sentence per failing step, in step order: why, and what to look at.
  std::vector<Text> problems;
  // For the source view: the text of each page as the patterns and markers saw it, and what of
  // it they matched.
  Text listPage;
  std::vector<SourceMark> listMarks;
  bool listMarksCut = false;  // more chapters matched than kMaxMarkedChapters
  Text chapterPage;
  std::vector<SourceMark> chapterMarks;

  bool Ok() const { return problems.empty(); }
};

// Runs the rule (fields in plain CP936 form) against the chapter-list page at `address`.
// `cancel`, when set to true, ends a transfer under way; the result is then incomplete.
RuleCheckResult CheckRule(const SiteRule& rule, std::string_view address,
                          const std::atomic<bool>* cancel = nullptr,
                          const RuleCheckOptions& options = {});

// Whether step 4 still waits for its page: the check ran with fetchChapter false and the list
// gave the row a chapter.
bool ChapterAwaitsCapture(const RuleCheckResult& result);

// Step 4 of a page-capture rule from the page the browser loaded for result.chapter, cut as
// the capture cuts it: `problem` is why the page did not load (empty when it did), `pageText`
// its rendered text in CP936.
void CheckCapturedChapter(RuleCheckResult& result, const SiteRule& rule, const Text& pageText,
                          const Text& problem, long long ms);

// The result as the text of the result view (CP936, lines ended by "\r\n").
Text FormatRuleCheck(const RuleCheckResult& result);

// The first `count` characters of a CP936 text (a double-byte character counts as one).
Text LeadingCharacters(std::string_view text, size_t count);

}  // namespace qv
