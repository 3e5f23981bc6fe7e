#include "download/chapter_reader.h"

#include "pacing/site_checks.h"
#include "text/encoding.h"
#include "text/markers.h"
#include "web/browser_check.h"
#include "web/page_chain.h"

namespace qv {
namespace {

struct ReaderTexts {
  Text noContent = Utf8ToGbk("未找到正文");
  Text emptyPage = Utf8ToGbk("页面为空");
  // A page holding one of the rule's 拦截文字.
  Text refused = Utf8ToGbk("访问受限");
  Text tooManyPages = Utf8ToGbk("章节超过50页");
  Text pagePatternInvalid = Utf8ToGbk("章节分页正则表达式有误");
  Text pagePatternCutOff = Utf8ToGbk("章节分页正则表达式超出匹配限制");
  Text pageNotLoaded = Utf8ToGbk("页面加载超时");
  Text stopped = Utf8ToGbk("已停止");
  Text noRoom = Utf8ToGbk("内存不足");
  Text chapterTooLarge = Utf8ToGbk("章节超过16MB");
  // Without a browser to log in with (quorvane-cli): what to do instead.
  Text loginElsewhere = Utf8ToGbk("在 quorvane 的规则设定中点登录网站，或用 --cookies");
};

const ReaderTexts& T() {
  static const ReaderTexts texts;
  return texts;
}

}  // namespace

bool CutChapterBody(const Text& page, const Text& leftMarker, const Text& rightMarker, Text& body) {
  if (!FindBetween(page, leftMarker, rightMarker, body)) return false;
  const Text cleaned = CleanChapterText(body);
  return cleaned.find_first_not_of(" \t\r\n") != Text::npos;
}

Text ChapterFileText(const Text& title, const Text& content) {
  return CleanChapterText(title + "\r\n" + content);
}

ChapterRead ReadChapter(const Text& firstAddress, const Text& pagePattern,
                        ChapterPageSource& source, ReadProgress& progress) {
  ChapterRead read;
  auto givenUp = [&](int pageNumber, const Text& reason,
                     ChapterRead::Failure failure = ChapterRead::kPageFailed) {
    read.outcome = ChapterRead::kGivenUp;
    read.failure = failure;
    read.givenUp = ChapterState::GivenUp(GiveUpKind::kAttempts, reason, pageNumber);
    return read;
  };
  PageChain chain(firstAddress);
  for (int pageNumber = 1;; ++pageNumber) {
    const Text address = chain.Addresses().back();
    read.pages = chain.Addresses();
    ChapterPage page;
    if (!source.ReadPage(address, pageNumber, progress, page)) {
      if (page.interrupted) {
        read.outcome = ChapterRead::kInterrupted;
        return read;
      }
      if (page.held) {
        read.outcome = ChapterRead::kHeld;
        return read;
      }
      if (page.final) {
        read.outcome = ChapterRead::kGivenUp;
        read.givenUp = *page.final;
        return read;
      }
      return givenUp(pageNumber, page.reason);
    }
    read.content += page.cut;
    // Page after page of text, more than any chapter: not saved as if it were one.
    if (read.content.size() > kMaxChapterBytes) return givenUp(pageNumber, T().chapterTooLarge);
    if (pagePattern.empty()) break;

    Text next;
    const NextPageFind found = FindNextPage(pagePattern, address, page.source, next);
    if (found == NextPageFind::kInvalid) return givenUp(pageNumber, T().pagePatternInvalid, ChapterRead::kPatternInvalid);
    if (found == NextPageFind::kCutOff) return givenUp(pageNumber, T().pagePatternCutOff, ChapterRead::kPatternCutOff);
    const PageChain::Step step = chain.Offer(next);
    if (step == PageChain::kEnd) break;
    if (step == PageChain::kTooLong) {
      // Fifty pages and still a next one: rather a pattern that walks on into other chapters
      // than a chapter, and in either case not the whole of one. Not saved as if it were.
      read.pages = chain.Addresses();
      return givenUp(0, T().tooManyPages, ChapterRead::kTooManyPages);
    }
  }
  read.pages = chain.Addresses();
  read.outcome = ChapterRead::kRead;
  return read;
}

bool HttpChapterSource::WaitBeforeRetry(std::chrono::milliseconds wait, ReadProgress& progress) {
  const PaceWaitEnd end =
      PacedWait(wait, rules_.flags, [&](int secondsLeft) { progress.WaitingRetry(secondsLeft); });
  if (end == PaceWaitEnd::kStopped) return false;
  // Paused: the wait ends here, and the next try waits for the run to go on.
  if (end == PaceWaitEnd::kPaused) progress.Held();
  return true;
}

bool HttpChapterSource::ReadPage(const Text& address, int pageNumber, ReadProgress& progress,
                                 ChapterPage& page) {
  int failures = 0;  // tries that failed
  int refusals = 0;  // refusals of the site in a row
  std::chrono::milliseconds wait{0};
  for (;;) {
    if (wait.count() > 0 && !WaitBeforeRetry(wait, progress)) {
      page.interrupted = true;
      return false;
    }
    wait = std::chrono::milliseconds(0);
    PageRequest request;
    request.address = address;
    request.referer = rules_.referer;
    request.pace = rules_.pace;
    request.flags = rules_.flags;
    request.maxBytes = kMaxChapterPageBytes;
    request.checkPhrases = rules_.checkPhrases;
    request.checkObserver = &progress;
    // The try is shown once its turn at the site has come and the request goes out, so a
    // chapter waiting for its turn still reads as waiting.
    request.started = [&] { progress.Attempt(failures + 1, pageNumber); };
    FetchedPage fetched = FetchPage(request);
    if (fetched.notSent) {
      page.interrupted = true;
      return false;
    }
    if (onFetched_) onFetched_(pageNumber, fetched);
    if (fetched.check == BrowserCheckEnd::kHeld) {
      page.held = true;
      return false;
    }
    if (fetched.check != BrowserCheckEnd::kNone) {
      page.final = BrowserCheckState(fetched.check);
      page.final->page = pageNumber;
      return false;
    }
    if (fetched.TooLarge()) {
      // No chapter page is that large; fetching it again would not change that.
      fetched.slot.Report(PaceResult::kFailed);
      page.final = ChapterState::GivenUp(GiveUpKind::kPageTooLarge);
      return false;
    }

    // The site refuses the reader: tried again once it had its rest, without using up a try,
    // and the site's pace slows down.
    auto refused = [&](const Text& reason, std::optional<std::chrono::milliseconds> retryAfter) {
      fetched.slot.Report(PaceResult::kRefused, retryAfter);
      page.reason = reason;
      // While the site answers its other pages, this one is broken, not refused: its tries are
      // failures, with the failure back-off, and it is given up after its three.
      if (SitePacing::Shared().Judge(address) == RefusalScope::kBrokenPage) {
        refusals = 0;
        if (++failures >= rules_.attempts) return false;
        wait = FailureBackOff(failures);
        return true;
      }
      progress.SitePaced();
      if (++refusals >= rules_.maxRefusals) return false;
      wait = retryAfter ? *retryAfter : RefusalBackOff(refusals);
      return true;
    };
    // A try that failed: tried again while tries are left, after a wait when the site or the
    // way to it is in trouble.
    auto failed = [&](const Text& reason, bool backOff) {
      fetched.slot.Report(PaceResult::kFailed);
      page.reason = reason;
      refusals = 0;
      if (++failures >= rules_.attempts) return false;
      if (backOff) wait = FailureBackOff(failures);
      return true;
    };

    if (fetched.noRoom) {
      // Other pages hold the memory now: a later try may find room.
      if (failed(T().noRoom, true)) continue;
      return false;
    }
    const FetchOutcome& outcome = fetched.outcome;
    if (!outcome.Completed()) {
      if (failed(FetchFailureReason(outcome), true)) continue;
      return false;
    }
    if (outcome.status == 429 || outcome.status == 503) {
      if (refused(FetchFailureReason(outcome), fetched.RetryAfter())) continue;
      return false;
    }
    // A page for members only: no try would fare better without the login.
    auto loginWall = [&] {
      if (!IsLoginWall(fetched.Status(), outcome.finalAddress, fetched.text)) return false;
      fetched.slot.Report(PaceResult::kFailed);
      page.final = ChapterState::GivenUp(
          GiveUpKind::kLogin, SiteChecks::Shared().HasPasser() ? Text() : T().loginElsewhere,
          pageNumber);
      return true;
    };
    if (!outcome.Succeeded()) {
      if (loginWall()) return false;
      if (failed(FetchFailureReason(outcome), outcome.status >= 500)) continue;
      return false;
    }
    if (fetched.text.empty()) {
      if (loginWall()) return false;
      if (failed(T().emptyPage, false)) continue;
      return false;
    }
    if (HoldsBlockPhrase(fetched.text, rules_.blockPhrases)) {
      if (refused(T().refused, std::nullopt)) continue;
      return false;
    }
    if (CutChapterBody(fetched.text, rules_.leftMarker, rules_.rightMarker, page.cut)) {
      fetched.slot.Report(PaceResult::kSucceeded);
      page.source = std::move(fetched.text);
      return true;
    }
    if (loginWall()) return false;
    if (failed(T().noContent, false)) continue;
    return false;
  }
}

bool CaptureChapterSource::ReadPage(const Text& address, int pageNumber, ReadProgress& progress,
                                    ChapterPage& page) {
  using Clock = std::chrono::steady_clock;
  Text text;
  Text markup;
  bool enough = false;
  for (int attempt = 1; attempt <= rules_.attempts && !enough; ++attempt) {
    progress.Attempt(attempt, pageNumber);
    text.clear();
    markup.clear();
    page.reason.clear();
    bool loaded = false;
    if (loader_ != nullptr) {
      // The rule's 请求间隔 between two page loads, cut short by a stop.
      const Clock::time_point free = lastStart_ + std::chrono::milliseconds(rules_.gapMs);
      const Clock::time_point now = Clock::now();
      if (now < free) {
        PacedWait(std::chrono::duration_cast<std::chrono::milliseconds>(free - now),
                  PaceFlags{rules_.flags.stop});
      }
      lastStart_ = Clock::now();
      if (!rules_.flags.Stopped()) {
        PageLoader::Page loadedPage =
            loader_->Load(address, rules_.wantMarkup, rules_.pageWaitLimit, rules_.flags);
        loaded = loadedPage.loaded;
        page.reason = std::move(loadedPage.problem);
        text = std::move(loadedPage.text);
        markup = std::move(loadedPage.markup);
      }
    }
    if (!loaded) page.reason = rules_.flags.Stopped() ? T().stopped : T().pageNotLoaded;
    page.cut = ExtractBetween(text, rules_.leftMarker, rules_.rightMarker);
    enough = RemoveSpaces(page.cut).size() >= kMinCapturedBodyBytes;
    if (!enough && page.reason.empty()) page.reason = T().noContent;
    // A page that says the reader is refused is no chapter, however long.
    if (enough && HoldsBlockPhrase(text, rules_.blockPhrases)) {
      enough = false;
      page.reason = T().refused;
    }
    // A stop that cut the wait short ends the chapter: it is given up and stays checked.
    if (!loaded && rules_.flags.Stopped()) break;
  }
  if (!enough) return false;
  page.source = markup.empty() ? std::move(text) : std::move(markup);
  return true;
}

}  // namespace qv
