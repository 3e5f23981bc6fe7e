// The book session's chapter-list fetch: the list page fetched at its site's pace and read with
// the rule, matched against the book folder's state (checked on a helper thread while the list
// is read), and the rows set in one step.
#include <functional>
#include <future>
#include <system_error>

#include "download/book_session.h"
#include "download/engine_texts.h"
#include "download/list_pages.h"
#include "download/session_internal.h"
#include "library/book_files.h"
#include "library/shelf.h"
#include "pacing/rule_pace.h"
#include "toc/chapter_list.h"
#include "toc/page_fetch.h"

namespace qv {
namespace {

constexpr int kListNoticeMs = 3000;

// The folder a book at `address` was downloaded to inside `saveFolder`, as the shelf has it;
// empty when the shelf does not have the book.
Text ShelfFolderOf(const std::filesystem::path& shelf, const Text& address, const Text& saveFolder) {
  if (shelf.empty() || address.empty()) return {};
  Text inside = AbsoluteFolder(saveFolder.empty() ? Text(".") : saveFolder);
  if (!inside.ends_with('/')) inside += '/';
  for (const ShelfBook& book : Shelf(shelf).Books()) {
    if (NormalAddress(book.address) == address && book.folder.starts_with(inside)) {
      return book.folder;
    }
  }
  return {};
}

// A check of a book folder, with the helper thread that works on it.
struct CheckUnderWay {
  std::shared_ptr<FolderCheck> check;
  std::future<void> helper;

  void Start(Text folder) {
    check = std::make_shared<FolderCheck>(std::move(folder));
    try {
      helper = std::async(std::launch::async, [c = check] { c->Work(); });
    } catch (const std::system_error&) {
      // No thread for it: the fetch's own thread does it all when it takes the result.
    }
  }
};

// The status line while the list waits for its site's browser check to be passed.
class StatusWhileChecking : public CheckObserver {
 public:
  explicit StatusWhileChecking(std::function<void(bool waiting)> tell) : tell_(std::move(tell)) {}
  bool WaitForCheck() override {
    tell_(true);
    return true;
  }
  void CheckWaitEnded() override { tell_(false); }

 private:
  std::function<void(bool)> tell_;
};

}  // namespace

// A chapter-list address as typed: an http or https address. Without a scheme, what comes
// before the path is a host with an optional port: "htp:/site/1/" is a mistyped scheme, not
// the host "htp".
bool ListAddressValid(std::string_view typed) {
  if (!ParseAddress(typed)) return false;
  const size_t start = typed.find_first_not_of(" \t\r\n");
  const std::string_view text = typed.substr(start);
  if (text.find("://") != std::string_view::npos) return true;
  const std::string_view authority = text.substr(0, text.find_first_of("/?#"));
  const size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return true;
  const std::string_view port = authority.substr(colon + 1);
  return !port.empty() && port.find_first_not_of("0123456789") == std::string_view::npos;
}

bool BookSession::FetchList() {
  const EngineTexts& t = DownloadTexts();
  Text address;
  std::optional<Rule> rule;
  SessionOptions options;
  {
    std::lock_guard lock(mu_);
    if (activity_ != SessionActivity::kIdle || shutDown_) return false;
    rule = rule_;
    address = address_;
    options = options_;
  }
  // The book of the previous address goes in any case: what is shown belongs to this one.
  auto emptyBook = [this](bool fetching) {
    std::lock_guard lock(mu_);
    rows_.clear();
    title_.clear();
    author_.clear();
    baseAddress_.clear();
    // The progress bar belongs to the book in the table: a new chapter list starts it again.
    bookSaved_ = bookFailed_ = runDone_ = runTotal_ = 0;
    lastList_ = ListResult{};
    if (fetching) activity_ = SessionActivity::kFetchingList;
  };
  auto tellEmptied = [this] {
    Tell([](SessionObserver& o) { o.RowsReset(); });
    Tell([](SessionObserver& o) { o.BookChanged(); });
    TellProgress();
  };
  Text refusal;
  if (address.find_first_not_of(" \t\r\n") == Text::npos) {
    refusal = t.noAddress;
  } else if (!ListAddressValid(address)) {
    refusal = t.badAddress + address;
  } else if (!rule) {
    refusal = t.noRule;
  }
  if (!refusal.empty()) {
    emptyBook(false);
    tellEmptied();
    SetStatus(refusal);
    TellNotice(refusal, NoticeStyle::kError);
    return false;
  }
  // The previous fetch has finished its last step; collect its thread.
  Collect(listThread_);
  emptyBook(true);
  listCancelled_.store(false);
  tellEmptied();
  SetStatus(t.listBusy);
  Tell([](SessionObserver& o) { o.ActivityChanged(SessionActivity::kFetchingList, false); });
  try {
    listThread_ = std::thread([this, address, r = std::move(*rule), options] {
      ListWork(address, r, options);
    });
  } catch (...) {
    ListResult failed;
    failed.address = address;
    {
      std::lock_guard lock(mu_);
      lastList_ = failed;
      activity_ = SessionActivity::kIdle;
    }
    idle_.notify_all();
    SetStatus(t.listFailed);
    SetActivity(SessionActivity::kIdle);
    Tell([&](SessionObserver& o) { o.ListFetched(failed); });
    return false;
  }
  return true;
}

void BookSession::CancelFetch() {
  std::lock_guard lock(mu_);
  if (activity_ == SessionActivity::kFetchingList) listCancelled_.store(true);
}

ListResult BookSession::WaitForList() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return activity_ != SessionActivity::kFetchingList && finishing_ == 0; });
  return lastList_;
}

void BookSession::ListWork(Text address, Rule rule, SessionOptions options) {
  const EngineTexts& t = DownloadTexts();
  ListResult result;
  result.address = address;
  std::vector<BookRow> rows;
  Text baseAddress;
  Text doneText = t.listDone;
  std::optional<ShelfBook> shelfBook;  // what the shelf learns from a fetched list
  bool shelfAdds = false;
  try {
    CheckUnderWay early;
    PageRequest request;
    request.address = address;
    request.pace = RulePaceOf(rule.settings).limits;
    // The list waits for its turn at the site like every chapter; 取消 ends the wait and the
    // transfer.
    request.flags = PaceFlags{&listCancelled_};
    request.cancel = &listCancelled_;
    request.checkPhrases = rule.CheckPhrases();
    StatusWhileChecking checking(
        [&](bool waiting) { SetStatus(waiting ? t.checkWaiting : t.listBusy); });
    request.checkObserver = &checking;
    // A book on the shelf has its folder checked while its page is fetched and read (not sooner:
    // a wait for the site's turn would leave the check that much older).
    request.started = [&] {
      if (const Text known = ShelfFolderOf(options.shelf, address, options.saveFolder);
          !known.empty()) {
        early.Start(known);
      }
    };
    FetchedPage page = FetchPage(request);
    page.ReportOutcome();
    // An error page is no chapter list, whatever its title says.
    if (page.check != BrowserCheckEnd::kNone) {
      result.reason = StatusText(BrowserCheckState(page.check));
      page.text.clear();
    } else if (page.TooLarge()) {
      // "页面超过16MB", as a chapter page that large is refused.
      result.reason = StatusText(ChapterState::GivenUp(GiveUpKind::kPageTooLarge));
      page.text.clear();
    } else if (page.noRoom) {
      result.reason = t.noRoom;
      page.text.clear();
    } else if (!page.Succeeded()) {
      result.reason = FetchFailureReason(page.outcome);
      page.text.clear();
    }

    // The book's folder and its state: read and its chapter files checked on a helper thread
    // while the list is read from the page (unless the shelf knew the folder already).
    CheckUnderWay late;
    CheckUnderWay* check = nullptr;
    Text folder;
    ChapterListParse what;
    what.titleRead = [&](const Text& title) {
      folder = BookFolderIn(options.saveFolder, title);
      if (early.check && early.check->Folder() == AbsoluteFolder(folder)) {
        check = &early;
      } else {
        late.Start(folder);
        check = &late;
      }
    };
    // Links resolve against the page's final address, after redirects.
    const Text pageAddress =
        page.outcome.finalAddress.empty() ? address : page.outcome.finalAddress;
    ParsedChapterList list = result.reason.empty()
                                 ? ParseChapterList(rule, pageAddress, page.text, what)
                                 : ParsedChapterList{};
    result.ok = result.reason.empty() && !list.title.empty() && check != nullptr;
    // The list's further pages, each at the site's pace, while the rule names their link.
    std::vector<std::vector<ListedChapter>> pages;
    bool rowsCut = list.rowsCut;
    if (result.ok) {
      ListPages more = FollowListPages(rule, request, pageAddress, std::move(page.text),
                                       std::move(list.chapters), &listCancelled_);
      pages = std::move(more.chapters);
      rowsCut = rowsCut || more.rowsCut;
      if (!more.ok) {
        result.ok = false;
        result.reason = more.reason;
      }
    }
    DedupedList deduped = DedupChapters(pages);
    if (rule.settings.reverseList == TrueText()) {
      std::reverse(deduped.chapters.begin(), deduped.chapters.end());
    }
    if (deduped.chapters.size() > static_cast<size_t>(kMaxListRows)) {
      deduped.chapters.resize(static_cast<size_t>(kMaxListRows));
      rowsCut = true;
    }
    if (result.ok && !listCancelled_.load()) {
      result.title = list.title;
      result.author = list.author;
      result.pages = static_cast<int>(pages.size());
      result.repeatsDropped = deduped.dropped;
      result.rowsCut = rowsCut;
      baseAddress = list.baseAddress;
      const std::vector<ListedChapter>& chapters = deduped.chapters;
      std::vector<Text> addresses;
      addresses.reserve(chapters.size());
      for (const ListedChapter& c : chapters) addresses.push_back(c.address);
      // This thread helps with the files left, then has the result. Chapters saved earlier
      // with their files intact come up done and unchecked, every other one checked.
      const auto [state, intact] = check->check->Take();
      const ListMatch match = MatchChapterList(state ? &*state : nullptr, intact, addresses);
      rows.reserve(chapters.size());
      for (size_t i = 0; i < chapters.size(); ++i) {
        const bool saved = match.saved[i];
        BookRow row;
        row.number = RowNumberText(static_cast<int>(i));
        row.title = chapters[i].title;
        row.link = chapters[i].link;
        row.address = chapters[i].address;
        row.checked = !saved;
        row.state = saved ? ChapterState::Saved() : ChapterState::Waiting();
        rows.push_back(std::move(row));
      }
      result.rows = static_cast<int>(rows.size());
      result.summary = match.summary;
      result.hadState = match.hasState;
      if (match.hasState) {
        const BookSummary& c = match.summary;
        doneText = t.countPrefix + Decimal(c.total) + t.countSaved + Decimal(c.saved) +
                   t.countFresh + Decimal(c.fresh) + t.countSuffix;
      }
      // What the fetch did beside reading one page: further pages, repeats, a cut list.
      if (result.pages > 1) {
        doneText += t.listNoteSeparator + t.pagesPrefix + Decimal(result.pages) + t.pagesSuffix;
      }
      if (result.repeatsDropped > 0) {
        doneText += t.listNoteSeparator + t.repeatsPrefix + Decimal(result.repeatsDropped) +
                    t.repeatsSuffix;
      }
      if (result.rowsCut) {
        doneText += t.listNoteSeparator + t.rowsCutPrefix + Decimal(kMaxListRows) + t.rowsCutSuffix;
      }
      if (rows.empty()) {
        // A title without a chapter: the rule does not fit the page. No book to download.
        result.ok = false;
        result.reason = t.noChapter;
        result.title.clear();
        result.author.clear();
        baseAddress.clear();
      } else if (!options.shelf.empty()) {
        ShelfBook b;
        b.title = result.title;
        b.author = result.author;
        b.rule = rule.name;
        b.address = address;
        b.folder = folder;
        b.total = match.summary.total;
        b.saved = match.summary.saved;
        b.fresh = match.summary.fresh;
        shelfBook = std::move(b);
        // A book whose folder has a state was downloaded before: it belongs on the shelf.
        shelfAdds = match.hasState;
      }
    }
  } catch (...) {
    // Out of memory on a huge page, or the like: reported as a failed fetch.
    result.ok = false;
    rows.clear();
  }
  const bool cancelled = listCancelled_.load();
  const bool closing = listStop_.load();
  if (result.ok && shelfBook && !cancelled) {
    NoteBookOnShelf(options.shelf, std::move(*shelfBook), shelfAdds, true);
  }
  if (cancelled || !result.ok) {
    rows.clear();
    result.title.clear();
    result.author.clear();
    baseAddress.clear();
    result.rows = 0;
    result.summary = {};
    result.ok = false;
  }
  result.cancelled = cancelled;
  const Text status = cancelled   ? t.listCancelled
                      : result.ok ? doneText
                                  : (result.reason.empty() ? t.listFailed
                                                           : t.listFailedWith + result.reason);
  {
    std::lock_guard lock(mu_);
    rows_ = std::move(rows);
    title_ = result.title;
    author_ = result.author;
    baseAddress_ = baseAddress;
    // Of the new book, the rows saved before (by the book state) are saved already.
    bookSaved_ = result.summary.saved;
    bookFailed_ = 0;
    lastList_ = result;
    if (!closing) status_ = status;
    activity_ = SessionActivity::kIdle;
    // Until the last word below is said, WaitForList waits: what follows it comes after.
    ++finishing_;
  }
  struct Said {
    BookSession& session;
    ~Said() {
      std::lock_guard lock(session.mu_);
      --session.finishing_;
      session.idle_.notify_all();
    }
  } said{*this};
  if (closing) return;  // the window is going: nothing to show
  Tell([](SessionObserver& o) { o.RowsReset(); });
  Tell([](SessionObserver& o) { o.BookChanged(); });
  TellProgress();
  Tell([&](SessionObserver& o) { o.StatusChanged(status); });
  Tell([](SessionObserver& o) { o.ActivityChanged(SessionActivity::kIdle, false); });
  Tell([&](SessionObserver& o) { o.ListFetched(result); });
  if (!cancelled) {
    TellNotice(result.ok ? t.listDoneNotice : t.listFailedNotice,
               result.ok ? NoticeStyle::kInfo : NoticeStyle::kError, kListNoticeMs);
  }
}

}  // namespace qv
