#include "toc/chapter_list_fetch.h"

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "library/book_files.h"
#include "library/book_state.h"
#include "library/shelf.h"
#include "pacing/rule_pace.h"
#include "pacing/site_pacing.h"
#include "shell/chapter_tools.h"
#include "text/encoding.h"
#include "text/regex_object.h"
#include "toc/base_address.h"
#include "web/http_fetch.h"
#include "web/response_decoder.h"

namespace qv {
namespace {

constexpr int kNoticeMs = 3000;

struct Texts {
  Text busy = Utf8ToGbk("正在获取小说章节名，请稍等...");
  Text failed = Utf8ToGbk("章节获取失败，请重试！");
  Text failedWith = Utf8ToGbk("章节获取失败：");
  Text noChapter = Utf8ToGbk("未找到章节，请检查规则");
  Text noRule = Utf8ToGbk("没有此网站的下载规则：请在规则设定中增加规则");
  Text done = Utf8ToGbk("小说章节名获取成功，请点击下载章节内容！");
  Text noticeTitle = Utf8ToGbk("提示");
  Text failedNotice = Utf8ToGbk("章节获取失败\r\n(3秒后自动关闭)");
  Text doneNotice = Utf8ToGbk("小说章节名获取完毕\r\n(3秒后自动关闭)");
  Text waiting = Utf8ToGbk("等待下载");
  Text saved = Utf8ToGbk("下载完毕");
  Text countPrefix = Utf8ToGbk("共 ");
  Text countSaved = Utf8ToGbk(" 章，已下载 ");
  Text countFresh = Utf8ToGbk(" 章，新增 ");
  Text countSuffix = Utf8ToGbk(" 章");
  Text cancelled = Utf8ToGbk("已取消获取章节列表");
};

const Texts& T() {
  static const Texts texts;
  return texts;
}

// The folder a book at `address` was downloaded to inside `saveFolder`, as the shelf has it;
// empty when the shelf does not have the book.
Text ShelfFolderOf(const std::filesystem::path& shelf, const Text& address, const Text& saveFolder) {
  if (shelf.empty() || address.empty()) return {};
  Text inside = AbsoluteFolder(saveFolder.empty() ? Text(".") : saveFolder);
  if (!inside.ends_with('/')) inside += '/';
  for (const ShelfBook& book : Shelf(shelf).Books()) {
    if (book.address == address && book.folder.starts_with(inside)) return book.folder;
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

// Ends the page transfer under way when the program closes, so the worker does not wait for a
// slow server. Every fetch of the process ends with it, which is what closing wants.
void AbortFetchForShutdown() { AbortAllFetches(); }

}  // namespace

ChapterListFetch::ChapterListFetch(ChapterTable& table, Controls& controls)
    : table_(table), controls_(controls) {}

ChapterListFetch::~ChapterListFetch() { Shutdown(); }

bool ChapterListFetch::Running() const { return running_.load(std::memory_order_acquire); }

void ChapterListFetch::Start() {
  std::lock_guard lock(mu_);
  if (Running() || Stopping()) return;
  if (hasRule_ && !hasRule_()) {
    controls_.SetText(Ctl::StatusLabel, T().noRule);
    controls_.Notice(T().noticeTitle, T().noRule, 0, NoticeStyle::kError);
    return;
  }
  // The previous worker has finished its last step; collect its thread.
  if (worker_.joinable()) worker_.join();

  table_.DeleteAllRows();
  // The progress bar belongs to the book in the table: a new chapter list starts it again.
  controls_.SetProgress(BookProgress{});
  controls_.SetText(Ctl::TitleLabel, {});
  controls_.SetText(Ctl::AuthorLabel, {});
  controls_.SetText(Ctl::BaseAddressBox, {});
  controls_.SetText(Ctl::StatusLabel, T().busy);
  controls_.SetEnabled(Ctl::FetchButton, false);
  controls_.SetEnabled(Ctl::DownloadButton, false);
  controls_.SetEnabled(Ctl::RuleWindow, false);
  controls_.SetEnabled(Ctl::PauseButton, false);
  controls_.SetEnabled(Ctl::StopButton, false);
  // Rows must keep their indexes while they are being appended.
  SetRowEditToolsEnabled(controls_, false);

  cancelled_.store(false, std::memory_order_release);
  paceStop_.store(false, std::memory_order_release);
  running_.store(true, std::memory_order_release);
  shelfRuleName_ = !shelf_.empty() && shelfRule_ ? shelfRule_() : Text();
  try {
    worker_ = std::thread([this, folder = saveFolder_] { Work(folder); });
  } catch (...) {
    running_.store(false, std::memory_order_release);
    Finish(false);
  }
}

void ChapterListFetch::Cancel() {
  if (Running()) {
    cancelled_.store(true, std::memory_order_release);
    paceStop_.store(true, std::memory_order_release);
  }
}

void ChapterListFetch::Shutdown() {
  std::lock_guard lock(mu_);
  stopping_.store(true, std::memory_order_release);
  paceStop_.store(true, std::memory_order_release);
  if (Running()) AbortFetchForShutdown();
  if (worker_.joinable()) worker_.join();
}

BookSummary ChapterListFetch::Summary() const {
  std::lock_guard lock(summaryMu_);
  return summary_;
}

bool ChapterListFetch::HadState() const {
  std::lock_guard lock(summaryMu_);
  return hadState_;
}

void ChapterListFetch::Work(const Text& saveFolder) {
  {
    std::lock_guard lock(summaryMu_);
    summary_ = {};
    hadState_ = false;
  }
  bool ok = false;
  Text doneText = T().done;
  Text reason;
  std::optional<ShelfBook> shelfBook;  // what the shelf learns from a fetched list
  bool shelfAdds = false;
  try {
    RegexObject re;

    Text headers;
    FetchOutcome outcome;
    FetchArgs args;
    args.responseHeaders = &headers;
    args.cancel = &cancelled_;
    args.outcome = &outcome;
    const Text address = controls_.GetText(Ctl::AddressBox);
    CheckUnderWay early;
    // The list waits for its turn at the site like every chapter.
    const RulePace pace = RulePaceInControls(controls_);
    std::string body;
    PaceSlot slot;
    if (SitePacing::Shared().Acquire(address, pace.limits, PaceFlags{&paceStop_}, slot)) {
      // A book on the shelf has its folder checked while its page is fetched and read (not
      // sooner: a wait for the site's turn would leave the check that much older).
      if (const Text known = ShelfFolderOf(shelf_, address, saveFolder); !known.empty()) {
        early.Start(known);
      }
      Text sent = BrowserHeaders();
      args.requestHeaders = &sent;
      body = HttpFetch(address, args);
      slot.Report(outcome, headers);
    } else {
      outcome = FetchOutcome{0, FetchFailure::kAborted, {}};
    }
    // An error page is no chapter list, whatever its title says.
    if (!outcome.Succeeded()) {
      reason = FetchFailureReason(outcome);
      body.clear();
    }
    Text page = ResponseDecoder::DecodeBody(body, headers);
    if (ResponseDecoder::LooksLikeUtf8(body)) page = ResponseDecoder::Utf8ToLocal(page);

    re.Run(controls_.GetText(Ctl::TitlePatternBox), page);
    const Text title = TrimSpaces(re.GetSubmatch(1, 1));
    ok = reason.empty() && !title.empty();
    if (ok) controls_.SetText(Ctl::TitleLabel, title);

    // The book's folder and its state: read and its chapter files checked on a helper thread
    // while the list is read from the page (unless the shelf knew the folder already).
    const Text folder = BookFolderIn(saveFolder, title);
    CheckUnderWay late;
    CheckUnderWay* check = nullptr;
    if (ok) {
      if (early.check && early.check->Folder() == AbsoluteFolder(folder)) {
        check = &early;
      } else {
        late.Start(folder);
        check = &late;
      }
    }

    if (ok && !Stopping() && !Cancelled()) {
      re.Run(controls_.GetText(Ctl::AuthorPatternBox), page);
      controls_.SetText(Ctl::AuthorLabel, RemoveSpaces(re.GetSubmatch(1, 1)));

      re.Run(controls_.GetText(Ctl::ListPatternBox), page);
      const int matches = re.GetMatchCount();
      const int pairs = re.GetGroupCount() / 2;
      // The address is read again: one edited during the fetch is the one links are joined to.
      const Text base = DeriveBaseAddress(controls_.GetText(Ctl::AddressBox), re.GetSubmatch(1, 1));

      // Chapters saved earlier with their files intact come up done and unchecked, every
      // other one checked.
      std::vector<Text> addresses;
      if (matches > 0 && pairs > 0) addresses.reserve(static_cast<size_t>(matches) * pairs);
      for (int i = 1; i <= matches; ++i) {
        for (int j = 1; j <= pairs; ++j) addresses.push_back(base + re.GetSubmatch(i, 2 * j - 1));
      }
      // This thread helps with the files left, then has the result.
      const auto [state, intact] = check->check->Take();
      const ListMatch match = MatchChapterList(state ? &*state : nullptr, intact, addresses);

      size_t index = 0;
      for (int i = 1; i <= matches && !Stopping() && !Cancelled(); ++i) {
        for (int j = 1; j <= pairs; ++j, ++index) {
          const long long row = static_cast<long long>(i - 1) * pairs + j;
          const bool saved = match.saved[index];
          table_.AppendChapter(Decimal(row), re.GetSubmatch(i, 2 * j),
                               re.GetSubmatch(i, 2 * j - 1), saved ? T().saved : T().waiting,
                               saved ? qv::kUnchecked : qv::kChecked);
        }
        controls_.Pump();
      }
      controls_.SetText(Ctl::BaseAddressBox, base);
      if (match.hasState) {
        const BookSummary& c = match.summary;
        doneText = T().countPrefix + Decimal(c.total) + T().countSaved + Decimal(c.saved) +
                   T().countFresh + Decimal(c.fresh) + T().countSuffix;
      }
      {
        std::lock_guard lock(summaryMu_);
        summary_ = match.summary;
        hadState_ = match.hasState;
      }
      controls_.SetText(Ctl::LastRowBox, Decimal(table_.RowCount()));
      if (table_.RowCount() == 0 && !Stopping()) {
        // A title without a chapter: the rule does not fit the page. No book to download.
        ok = false;
        reason = T().noChapter;
        controls_.SetText(Ctl::TitleLabel, {});
        controls_.SetText(Ctl::AuthorLabel, {});
        controls_.SetText(Ctl::BaseAddressBox, {});
      } else if (!shelf_.empty()) {
        ShelfBook b;
        b.title = title;
        b.author = controls_.GetText(Ctl::AuthorLabel);
        b.rule = shelfRuleName_;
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
    ok = false;
  }
  if (ok && shelfBook && !Stopping() && !Cancelled()) {
    NoteBookOnShelf(shelf_, std::move(*shelfBook), shelfAdds, true);
  }
  if (Stopping()) {
  } else if (Cancelled()) {
    FinishCancelled();
  } else {
    Finish(ok, reason, doneText);
  }
  running_.store(false, std::memory_order_release);
}

void ChapterListFetch::FinishCancelled() {
  table_.DeleteAllRows();
  controls_.SetProgress(BookProgress{});
  controls_.SetText(Ctl::TitleLabel, {});
  controls_.SetText(Ctl::AuthorLabel, {});
  controls_.SetText(Ctl::BaseAddressBox, {});
  controls_.SetText(Ctl::StatusLabel, T().cancelled);
  controls_.SetEnabled(Ctl::FetchButton, true);
  controls_.SetEnabled(Ctl::DownloadButton, true);
  controls_.SetEnabled(Ctl::RuleWindow, true);
  SetRowEditToolsEnabled(controls_, true);
}

void ChapterListFetch::Finish(bool ok, const Text& reason, const Text& doneText) {
  // Of the new book, the rows saved before (by the book state) are saved already.
  controls_.SetProgress(
      BookProgress{.saved = ok ? Summary().saved : 0, .total = ok ? table_.RowCount() : 0});
  if (ok) {
    controls_.SetText(Ctl::StatusLabel, doneText.empty() ? T().done : doneText);
    controls_.Notice(T().noticeTitle, T().doneNotice, kNoticeMs, NoticeStyle::kInfo);
  } else {
    controls_.SetText(Ctl::StatusLabel, reason.empty() ? T().failed : T().failedWith + reason);
    controls_.Notice(T().noticeTitle, T().failedNotice, kNoticeMs, NoticeStyle::kError);
  }
  controls_.SetEnabled(Ctl::FetchButton, true);
  // Only a fetched chapter list can be downloaded.
  controls_.SetEnabled(Ctl::DownloadButton, ok);
  controls_.SetEnabled(Ctl::RuleWindow, true);
  SetRowEditToolsEnabled(controls_, true);
}

}  // namespace qv
