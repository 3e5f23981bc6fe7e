#include "download/shelf_runs.h"

#include <chrono>
#include <thread>

#include "download/download_state.h"
#include "download/engine_texts.h"
#include "shell/memory_ports.h"
#include "text/encoding.h"

namespace qv {
namespace {

int SavedRows(ChapterTable& table) {
  const Text& saved = DownloadTexts().saved;
  int n = 0;
  for (int r = 0, rows = table.RowCount(); r < rows; ++r) n += table.CellText(r, kColStatus) == saved;
  return n;
}

int CheckedRows(ChapterTable& table) {
  int n = 0;
  for (int r = 0, rows = table.RowCount(); r < rows; ++r) n += table.CheckState(r) == kChecked;
  return n;
}

// A fetch that succeeded leaves the title and the rows; a failed one empties both.
bool ListFetched(ChapterTable& table, Controls& controls) {
  return table.RowCount() > 0 && !controls.GetText(Ctl::TitleLabel).empty();
}

}  // namespace

void ShowRuleInControls(Controls& controls, const RuleReading& rule) {
  controls.SetText(Ctl::SiteBox, rule.site);
  controls.SetText(Ctl::ListPatternBox, rule.listPattern);
  controls.SetText(Ctl::TitlePatternBox, rule.titlePattern);
  controls.SetText(Ctl::AuthorPatternBox, rule.authorPattern);
  controls.SetText(Ctl::LeftMarkerBox, rule.leftMarker);
  controls.SetText(Ctl::RightMarkerBox, rule.rightMarker);
  controls.SetText(Ctl::PagePatternBox, rule.settings.pagePattern);
  controls.SetText(Ctl::MaxConnectionsBox, rule.settings.maxConnections);
  controls.SetText(Ctl::RequestGapBox, rule.settings.requestGap);
  controls.SetText(Ctl::BlockPhrasesBox, rule.settings.blockPhrases);
  controls.SetChecked(Ctl::CaptureCheck, rule.pageCapture);
}

Text SaveFolderOf(const Text& bookFolder) {
  const size_t slash = bookFolder.find_last_of('/');
  if (slash == Text::npos) return {};
  if (slash == 0) return "/";
  return bookFolder.substr(0, slash);
}

Text DescribeShelfResult(const ShelfResult& r) {
  auto count = [&] {
    return Utf8ToGbk("共 ") + Decimal(r.total) + Utf8ToGbk(" 章，已下载 ") + Decimal(r.saved) +
           Utf8ToGbk(" 章，新增 ") + Decimal(r.fresh) + Utf8ToGbk(" 章");
  };
  switch (r.outcome) {
    case ShelfOutcome::kChecked:
      return count();
    case ShelfOutcome::kUpToDate:
      return Utf8ToGbk("已是最新：") + count();
    case ShelfOutcome::kSaved:
      return Utf8ToGbk("已更新 ") + Decimal(r.downloaded) + Utf8ToGbk(" 章，全书已合并：") + count();
    case ShelfOutcome::kSomeFailed:
      return Utf8ToGbk("已下载 ") + Decimal(r.downloaded) + Utf8ToGbk(" 章，失败 ") +
             Decimal(r.failed) + Utf8ToGbk(" 章，未合并") +
             (r.reason.empty() ? Text{} : Utf8ToGbk("：") + r.reason);
    case ShelfOutcome::kStopped:
      return Utf8ToGbk("已停止：已下载 ") + Decimal(r.downloaded) + Utf8ToGbk(" 章");
    case ShelfOutcome::kNoRule:
    case ShelfOutcome::kNeedsBrowser:
    case ShelfOutcome::kListFailed:
      return r.reason;
  }
  return r.reason;
}

ShelfResult CheckShelfBook(const ShelfBook& book, const RuleLookup& rules,
                           const std::filesystem::path& shelfPath,
                           const std::atomic<bool>* cancel) {
  ShelfResult result;
  result.title = book.title;
  const std::optional<BookRule> rule = rules ? rules(book.address) : std::nullopt;
  if (!rule) {
    result.outcome = ShelfOutcome::kNoRule;
    result.reason = Utf8ToGbk("没有此网站的下载规则");
    return result;
  }
  MemoryTable table;
  MemoryControls controls;
  controls.SetText(Ctl::AddressBox, book.address);
  ShowRuleInControls(controls, rule->fields);
  ChapterListFetch fetch(table, controls);
  fetch.SetSaveFolder(SaveFolderOf(book.folder));
  fetch.SetShelf(shelfPath, [name = rule->name] { return name; });
  fetch.Start();
  bool cancelled = false;
  while (fetch.Running()) {
    if (cancel != nullptr && cancel->load() && !cancelled) {
      fetch.Cancel();
      cancelled = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  fetch.Shutdown();
  if (cancelled) {
    result.outcome = ShelfOutcome::kStopped;
    result.reason = Utf8ToGbk("已取消");
    return result;
  }
  if (!ListFetched(table, controls)) {
    result.outcome = ShelfOutcome::kListFailed;
    result.reason = controls.GetText(Ctl::StatusLabel);
    return result;
  }
  const BookSummary summary = fetch.Summary();
  result.outcome = ShelfOutcome::kChecked;
  result.title = controls.GetText(Ctl::TitleLabel);
  result.total = summary.total;
  result.saved = summary.saved;
  result.fresh = summary.fresh;
  return result;
}

ShelfResult ShelfUpdater::UpdateBook(const ShelfBook& book, const RuleShower& showRule) {
  ShelfResult result;
  result.title = book.title;
  if (engine_.IsRunning() || fetch_.Running()) {
    result.reason = Utf8ToGbk("正在下载或获取章节，请稍后再试");
    return result;
  }
  controls_.SetText(Ctl::AddressBox, book.address);
  const std::optional<Text> rule = showRule(book, result.outcome, result.reason);
  if (!rule) return result;

  const Text saveFolder = SaveFolderOf(book.folder);
  fetch_.SetSaveFolder(saveFolder);
  fetch_.Start();
  while (fetch_.Running()) controls_.Wait(kPollMs, WaitUnit::kMilliseconds);
  if (!ListFetched(table_, controls_)) {
    result.outcome = ShelfOutcome::kListFailed;
    result.reason = controls_.GetText(Ctl::StatusLabel);
    return result;
  }
  result.title = controls_.GetText(Ctl::TitleLabel);
  const BookSummary summary = fetch_.Summary();
  result.fresh = summary.fresh;
  result.total = table_.RowCount();
  if (CheckedRows(table_) == 0) {
    result.outcome = ShelfOutcome::kUpToDate;
    result.saved = SavedRows(table_);
    return result;
  }

  const int savedBefore = SavedRows(table_);
  const bool mergeWas = controls_.IsChecked(Ctl::MergeCheck);
  controls_.SetChecked(Ctl::MergeCheck, true);
  engine_.SetSaveFolder(saveFolder);
  engine_.SetRuleName(*rule);
  engine_.StartDownload();
  controls_.SetChecked(Ctl::MergeCheck, mergeWas);
  controls_.SetEnabled(Ctl::MergeButton, !mergeWas);

  DownloadState& s = TheDownloadState();
  result.saved = SavedRows(table_);
  result.downloaded = result.saved - savedBefore;
  result.failed = CheckedRows(table_);
  if (s.stopRequested != 0) {
    result.outcome = ShelfOutcome::kStopped;
  } else if (result.failed > 0) {
    result.outcome = ShelfOutcome::kSomeFailed;
  } else if (controls_.GetText(Ctl::StatusLabel) != DownloadTexts().bookDone) {
    // Every chapter saved, but no book: the merge failed, or no format was chosen.
    result.outcome = ShelfOutcome::kSomeFailed;
    result.reason = controls_.GetText(Ctl::StatusLabel);
  } else {
    result.outcome = ShelfOutcome::kSaved;
  }
  if (result.fresh > result.total - result.saved) result.fresh = result.total - result.saved;
  return result;
}

}  // namespace qv
