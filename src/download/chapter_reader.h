// Reading one chapter: its pages, each through a page source (HTTP at the site's pace with its
// retries and refusals, or the embedded browser for page capture), cut between the rule's
// markers and joined, following the rule's next-page links. The download and the rule check both
// read chapters through it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "download/page_loader.h"
#include "pacing/site_pacing.h"
#include "shell/book_rows.h"
#include "text/gbk_text.h"
#include "toc/page_fetch.h"

namespace qv {

// How a chapter's reading is going, for its row. Called on the reading thread. A browser check
// of the site is waited for unless WaitForCheck says otherwise.
class ReadProgress : public CheckObserver {
 public:
  virtual ~ReadProgress() = default;
  // A try for the page starts (attempt 1 the first).
  virtual void Attempt(int /*attempt*/, int /*page*/) {}
  // Waiting before the next try: the whole seconds left (once at the start, then each second).
  virtual void WaitingRetry(int /*secondsLeft*/) {}
  // The run was paused during a wait: the chapter waits for the run to go on.
  virtual void Held() {}
  // A refusal of the site changed its pace.
  virtual void SitePaced() {}
};

// One page of a chapter as read and judged.
struct ChapterPage {
  Text cut;     // the chapter body on the page, between the markers
  Text source;  // where the next-page link is looked for: the page, or its markup
  Text reason;  // why the page is no chapter page
  // Gives the chapter up as it stands instead of "失败3次：" and the reason.
  std::optional<ChapterState> final;
  // The run stopped while the page waited: the chapter was not tried to its end.
  bool interrupted = false;
  // The site's browser check holds the page and the chapter did not wait for it (WaitForCheck):
  // it is to be read again later, nothing of it used up.
  bool held = false;
};

class ChapterPageSource {
 public:
  virtual ~ChapterPageSource() = default;
  // Reads page `pageNumber` (1-based) of a chapter from `address` into `page`; false when it is
  // no chapter page (with page.reason, page.final or page.interrupted saying why).
  virtual bool ReadPage(const Text& address, int pageNumber, ReadProgress& progress,
                        ChapterPage& page) = 0;
};

struct ChapterRead {
  enum Outcome { kRead, kGivenUp, kInterrupted, kHeld };
  Outcome outcome = kGivenUp;
  Text content;             // the cut texts of its pages read, joined in order
  ChapterState givenUp;     // kGivenUp: the state it is given up with
  // kGivenUp: what ended it.
  enum Failure { kPageFailed, kPatternInvalid, kPatternCutOff, kTooManyPages };
  Failure failure = kPageFailed;
  std::vector<Text> pages;  // the addresses of the pages followed, the first one first
};

// Reads the chapter whose first page is at `firstAddress`. With a next-page pattern, each next
// page is the link its group 1 finds on the page before, as long as the PageChain follows it. A
// page that fails fails the chapter; so do a pattern that cannot be used and a chain that would
// go on past kMaxChapterPages pages.
ChapterRead ReadChapter(const Text& firstAddress, const Text& pagePattern,
                        ChapterPageSource& source, ReadProgress& progress);

// The chapter body of `page` between the markers into `body`: false when the left marker is set
// and not in the page, the right one does not follow it, or nothing but blanks is left once the
// body is cleaned.
bool CutChapterBody(const Text& page, const Text& leftMarker, const Text& rightMarker, Text& body);

// The text a chapter file holds for a chapter read: its title line, then the cleaned body.
Text ChapterFileText(const Text& title, const Text& content);

// What the HTTP page source works with: the rule's markers and refusal phrases, the site's pace,
// the request's Referer, the run's flags, and how often a page is tried.
struct HttpChapterRules {
  Text leftMarker;
  Text rightMarker;
  std::vector<Text> blockPhrases;
  std::vector<Text> checkPhrases;  // the rule's 验证文字
  PaceLimits pace;
  Text referer;
  PaceFlags flags;
  int attempts = 3;      // tries that fail before the page is given up
  int maxRefusals = 10;  // refusals of the site in a row before the page is given up
};

// The largest chapter page, packed or unpacked: a larger one is no chapter page and is not
// fetched again. A chapter's text joined from its pages may not pass it either.
inline constexpr size_t kMaxChapterPageBytes = size_t{16} << 20;
inline constexpr size_t kMaxChapterBytes = kMaxChapterPageBytes;

// Pages over HTTP: each try waits for the site's turn. A try fails when the transfer did not
// complete, the status is not 2xx, the page is empty or has no chapter body; a refusal of the
// site (429, 503, a page with a refusal phrase) is tried again after the site's Retry-After or
// the refusal back-off without using up a try. Failed transfers and 5xx answers wait the failure
// back-off before the next try. A browser check is waited for (FetchPage) without using up a try
// or slowing the site down; one that cannot be passed gives the chapter up ("需要浏览器验证"),
// and so does a page that asks the reader to log in (IsLoginWall: "需要登录网站"), at once.
class HttpChapterSource : public ChapterPageSource {
 public:
  explicit HttpChapterSource(HttpChapterRules rules) : rules_(std::move(rules)) {}
  bool ReadPage(const Text& address, int pageNumber, ReadProgress& progress,
                ChapterPage& page) override;
  // Called with every page fetched (any try), before it is judged: the rule check reports from it.
  void OnFetched(std::function<void(int pageNumber, const FetchedPage&)> f) { onFetched_ = std::move(f); }

 private:
  // Waits before the next try; false when the run stopped meanwhile.
  bool WaitBeforeRetry(std::chrono::milliseconds wait, ReadProgress& progress);

  HttpChapterRules rules_;
  std::function<void(int, const FetchedPage&)> onFetched_;
};

// What the capture page source works with: the rule's markers, refusal phrases and request gap,
// whether the markup is wanted (to find next-page links in), the run's flags and how long a page
// may take to load.
struct CaptureChapterRules {
  Text leftMarker;
  Text rightMarker;
  std::vector<Text> blockPhrases;
  int gapMs = 0;            // the rule's 请求间隔 between two page loads
  bool wantMarkup = false;  // the rule follows next-page links
  PaceFlags flags;
  std::chrono::milliseconds pageWaitLimit{60000};
  int attempts = 5;
};

// Pages through the browser: up to five tries each. A try counts when the page loaded with at
// least kMinCapturedBodyBytes besides spaces between the markers and no refusal phrase; a page
// still loading when its time is up, or when the run stops, is a failed try. Without a loader
// every try fails at once.
class CaptureChapterSource : public ChapterPageSource {
 public:
  CaptureChapterSource(PageLoader* loader, CaptureChapterRules rules)
      : loader_(loader), rules_(std::move(rules)) {}
  bool ReadPage(const Text& address, int pageNumber, ReadProgress& progress,
                ChapterPage& page) override;

 private:
  PageLoader* loader_;
  CaptureChapterRules rules_;
  // When the last page load started: the next one keeps the rule's gap after it.
  std::chrono::steady_clock::time_point lastStart_{};
};

}  // namespace qv
