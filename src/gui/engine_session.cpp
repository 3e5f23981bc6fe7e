#include "gui/engine_session.h"
#include "gui/text_options_box.h"
#include "text/replacements.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QShortcut>
#include <QTableView>
#include <QThread>
#include <QUrl>

#include <algorithm>

#include "download/download_state.h"
#include "download/engine_texts.h"
#include "gui/box_text.h"
#include "gui/main_window.h"
#include "gui/notices.h"
#include "gui/rule_window/rule_window.h"
#include "gui/rule_window/rule_window_hooks.h"
#include "gui/shelf_window.h"
#include "gui/web_page_browser.h"
#include "library/book_files.h"
#include "rules/rule_store.h"
#include "text/address.h"
#include "text/encoding.h"

namespace qv {
namespace {

template <class F>
void OnClick(MainWindow& window, const char* name, F&& handler) {
  if (auto* button = window.Find<QAbstractButton>(name)) {
    QObject::connect(button, &QAbstractButton::clicked, button, std::forward<F>(handler));
  }
}

bool OnThreadOf(const QObject& object) { return QThread::currentThread() == object.thread(); }

int CountChecked(const std::vector<BookRow>& rows) {
  return static_cast<int>(std::count_if(rows.begin(), rows.end(), [](const BookRow& r) { return r.checked; }));
}

int CountSaved(const std::vector<BookRow>& rows) {
  return static_cast<int>(
      std::count_if(rows.begin(), rows.end(), [](const BookRow& r) { return r.state.IsSaved(); }));
}

}  // namespace

EngineSession::EngineSession(MainWindow& window) : window_(window) {
  browser_ = std::make_unique<WebEnginePageBrowser>(window.browserHost());
  // The capture thread's work for the browser is queued to the window thread; on the window
  // thread itself (making and ending the loader) it runs at once.
  loader_ = std::make_unique<BrowserPageLoader>(*browser_, [this](std::function<void()> work) {
    if (OnThreadOf(browserQueue_)) {
      work();
    } else {
      QMetaObject::invokeMethod(&browserQueue_, std::move(work), Qt::QueuedConnection);
    }
  });
  events_ = std::make_unique<SessionEvents>([this](SessionBatch batch) { Draw(std::move(batch)); });
  book_ = std::make_unique<BookSession>(loader_.get());
  book_->AddObserver(events_.get());

  // The table's own input: check boxes and the selection go to the session.
  ChapterModel* model = window.chapterModel();
  model->SetUserHandlers([this](int row, bool on) { book_->SetChecked(row, on); },
                         [this](const std::vector<int>& rows) { book_->SetHighlighted(rows); });
  model->Reset(book_->Rows());

  OnClick(window, "按钮_全选", [this] { ShowToolOutcome(book_->CheckAll()); });
  OnClick(window, "按钮_反选", [this] { ShowToolOutcome(book_->InvertAll()); });
  OnClick(window, "按钮_间选", [this] {
    ShowToolOutcome(book_->HighlightAtInterval(WidgetText(Find("编辑框_首行")),
                                               WidgetText(Find("编辑框_间隔")),
                                               WidgetText(Find("编辑框_尾行"))));
  });
  OnClick(window, "按钮_取消选择",
          [this] { ShowToolOutcome(book_->ActOnHighlighted(HighlightedRowsAction::kFlipChecks)); });
  OnClick(window, "按钮_删除选择", [this] {
    UndoableRowEdit([this] { return book_->ActOnHighlighted(HighlightedRowsAction::kDelete); });
  });
  OnClick(window, "按钮_上移", [this] { MoveClicked(MoveDirection::Up); });
  OnClick(window, "按钮_下移", [this] { MoveClicked(MoveDirection::Down); });
  OnClick(window, "按钮_获取章节标题", [this] { FetchButtonClicked(); });
  OnClick(window, "按钮_下载章节内容", [this] { DownloadClicked(); });
  OnClick(window, "按钮_暂停继续", [this] { PauseClicked(); });
  OnClick(window, "按钮_停止", [this] { StopClicked(); });
  OnClick(window, "按钮_合并", [this] { MergeClicked(); });
  if (QTableView* view = window.chapterView()) {
    QObject::connect(view, &QTableView::doubleClicked, view,
                     [this](const QModelIndex& i) { OpenChapterFile(i.row(), i.column()); });
  }
  auto* undo = new QShortcut(QKeySequence::Undo, &window);
  QObject::connect(undo, &QShortcut::activated, &window, [this] { UndoRowEdit(); });
  OnClick(window, "按钮_书架", [this] { ShowShelf(); });
  DrawActivity();
}

EngineSession::~EngineSession() {
  // The book's chapters under way finish (the session's own shutdown); the program's close
  // (OnClose) has ended every other session already when the program is the one ending.
  closing_ = true;
  if (shelf_ != nullptr) shelf_->EndUpdateAfterThisBook();
  book_->Shutdown();
  delete shelf_;
  shelf_ = nullptr;
  window_.chapterModel()->SetUserHandlers({}, {});
  // The session first: nothing tells the events once it is gone, nothing loads a page once
  // the loader is gone, and work still queued for the browser goes with its queue.
  book_.reset();
  events_.reset();
  loader_.reset();
  browser_.reset();
}

std::filesystem::path EngineSession::ShelfPath() { return ShelfPathBeside(RuleStore().FilePath()); }

QWidget* EngineSession::Find(const char* name) const { return window_.Find(name); }

bool EngineSession::Settled() const {
  return book_->Quiet() && !events_->Pending() && *openNotices_ == 0;
}

void EngineSession::OnClose() {
  if (closing_) return;
  closing_ = true;
  if (shelf_ != nullptr) shelf_->EndUpdateAfterThisBook();
  // The chapters under way finish; those not taken on are dropped. Every session of the
  // program, the shelf's included.
  ShutDownAllSessions();
  if (ProcessObjectsExist()) DownloadPool().Stop(ThreadPool::kDropAndWait);
  // What the last chapters came to shows in the table (no notice: the window is going).
  events_->DrawNow();
}

std::optional<Rule> EngineSession::ShownRule() {
  RuleWindow* rules = RuleWindowOf(window_);
  if (rules == nullptr) return FindRuleFor(RuleStore(), WidgetText(Find("编辑框_章节列表网址")));
  return rules->ShownRule();
}

std::optional<Rule> EngineSession::RuleForAddress() {
  RuleWindow* rules = RuleWindowOf(window_);
  if (rules == nullptr) return FindRuleFor(RuleStore(), WidgetText(Find("编辑框_章节列表网址")));
  // The rule shown, when the address's site has one (the lookup has shown it).
  if (!rules->HasRuleForAddress()) return std::nullopt;
  return rules->ShownRule();
}

SessionOptions EngineSession::Options() {
  SessionOptions o;
  o.saveFolder = window_.SaveFolderText();
  o.shelf = ShelfPath();
  o.formats.txt = window_.Find<QCheckBox>("选择框_生成TXT")->isChecked();
  o.formats.epub = window_.Find<QCheckBox>("选择框_生成EPUB")->isChecked();
  o.autoMerge = window_.Find<QCheckBox>("选择框_合并")->isChecked();
  if (const auto* text = window_.findChild<TextOptionsBox*>()) o.text = text->Options();
  o.sharedReplacements = SharedReplacementsBeside(RuleStore().FilePath());
  return o;
}

void EngineSession::FetchButtonClicked() {
  if (book_->Activity() == SessionActivity::kFetchingList) {
    book_->CancelFetch();
    cancelAsked_ = true;
    Find("按钮_获取章节标题")->setEnabled(false);  // until the fetch has ended
    return;
  }
  if (closing_ || book_->Busy()) return;
  undo_.reset();
  downloadReady_ = false;
  cancelAsked_ = false;
  book_->SetAddress(WidgetText(Find("编辑框_章节列表网址")));
  book_->SetRule(RuleForAddress());
  book_->SetOptions(Options());
  book_->FetchList();
  events_->DrawNow();
}

void EngineSession::DownloadClicked() {
  undo_.reset();
  if (closing_ || book_->Busy()) return;
  // The run takes the rule as it stands now: edits since the fetch count.
  if (std::optional<Rule> rule = ShownRule()) book_->SetRule(std::move(rule));
  book_->SetOptions(Options());
  book_->Download();
  events_->DrawNow();
}

void EngineSession::PauseClicked() {
  if (book_->Paused()) {
    book_->Resume();
  } else {
    book_->Pause();
  }
  events_->DrawNow();
}

void EngineSession::StopClicked() {
  book_->Stop();
  events_->DrawNow();
}

void EngineSession::MergeClicked() {
  if (closing_ || book_->Busy()) return;
  book_->SetOptions(Options());
  book_->StartMerge();
  events_->DrawNow();
}

void EngineSession::OpenChapterFile(int row, int column) {
  if (column < 1) return;
  if (!book_->Busy()) book_->SetOptions(Options());
  // The file the row's own chapter was saved in; none for a row without one.
  const Text path = book_->ChapterFile(row);
  if (path.empty() || !RegularFileExists(path)) return;
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(FsPath(path), ec);
  if (!ec && QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(full.string())))) {
    return;
  }
  // The desktop has no program for it: say where the file is, so it can be opened by hand.
  const Text shown = ec ? path : Utf8ToGbk(full.string());
  const EngineTexts& t = DownloadTexts();
  TimedNotice(t.noticeTitle, t.openFailed + shown, 0, NoticeStyle::kError);
}

void EngineSession::ShowToolOutcome(const ToolOutcome& outcome) {
  events_->DrawNow();
  ChapterModel* model = window_.chapterModel();
  if (outcome.lastRowBox) SetWidgetText(Find("编辑框_尾行"), *outcome.lastRowBox);
  if (outcome.scrollTo) model->FollowRow(*outcome.scrollTo);
  if (!outcome.notice.empty()) {
    TimedNotice(ToolNoticeTitle(), outcome.notice, kToolNoticeMs, NoticeStyle::kInfo);
  }
}

void EngineSession::MoveClicked(MoveDirection direction) {
  if (!book_->RowsEditable()) return;
  const Text notice = MoveNotice(book_->Rows());
  if (!notice.empty()) {
    TimedNotice(ToolNoticeTitle(), notice, kToolNoticeMs, NoticeStyle::kInfo);
    return;
  }
  // Owned by the main window: an engine notice, which may be the active window, deletes itself
  // once answered and would take the box with it.
  QInputDialog dialog(&window_);
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setWindowTitle(CaptionFromGbk(MoveTitle()));
  dialog.setLabelText(CaptionFromGbk(MovePrompt()));
  dialog.setTextValue(QStringLiteral("1"));
  if (dialog.exec() != QDialog::Accepted) return;
  const Text entered = dialog.textValue() == QStringLiteral("1") ? Text("1") : GbkFromQString(dialog.textValue());
  UndoableRowEdit([&] { return book_->MoveHighlighted(direction, entered); });
}

void EngineSession::UndoableRowEdit(const std::function<ToolOutcome()>& edit) {
  std::vector<BookRow> before = book_->Rows();
  const ToolOutcome outcome = edit();
  if (outcome.changed) undo_ = std::move(before);
  ShowToolOutcome(outcome);
}

bool EngineSession::UndoRowEdit() {
  // Same rule as the tools it undoes: not while a fetch or a download uses the row indexes.
  if (!undo_ || !book_->RowsEditable()) return false;
  book_->SetRows(std::move(*undo_));
  undo_.reset();
  events_->DrawNow();
  return true;
}

// ---- Drawing what the session reported ----

void EngineSession::Draw(SessionBatch b) {
  ChapterModel* model = window_.chapterModel();
  if (b.rowsReset) {
    model->Reset(book_->Rows());
  } else {
    for (int r : b.rows) model->Update(r, book_->Row(r));
  }
  if (b.book) DrawBook();
  if (b.status) SetWidgetText(Find("标签4"), *b.status);
  if (b.list) {
    // Only a fetched chapter list can be downloaded.
    downloadReady_ = b.list->ok || b.list->cancelled;
    if (b.list->ok) SetWidgetText(Find("编辑框_尾行"), Decimal(b.list->rows));
  }
  if (b.taken >= 0) model->FollowRow(b.taken);
  if (b.run) {
    downloadReady_ = true;
    // The status keeps naming the failures; the table shows where the first one is.
    if (b.run->failed > 0 && b.run->firstFailedRow >= 0) model->ShowRow(b.run->firstFailedRow);
    if (b.run->autoMergeTakenBack && !holdNotices_) {
      // The run could not merge: 合并全本 is at hand.
      window_.Find<QCheckBox>("选择框_合并")->setChecked(false);
    }
  }
  if (b.activity || b.list || b.run) DrawActivity();
  if (b.progress || b.activity) DrawProgress();
  model->SyncSelection();
  for (const SessionNotice& n : b.notices) ShowSessionNotice(n);
}

void EngineSession::DrawBook() {
  SetWidgetText(Find("标签_书名"), book_->Title());
  SetWidgetText(Find("标签_作者"), book_->Author());
  SetWidgetText(Find("编辑框_相对网址"), book_->BaseAddress());
}

void EngineSession::DrawActivity() {
  const SessionActivity a = book_->Activity();
  const bool paused = book_->Paused();
  const bool idle = a == SessionActivity::kIdle;
  const bool fetching = a == SessionActivity::kFetchingList;
  const bool running = a == SessionActivity::kDownloading;
  const bool merging = a == SessionActivity::kMerging;
  const EngineTexts& t = DownloadTexts();
  // While a fetch runs the fetch button cancels it.
  QWidget* fetch = Find("按钮_获取章节标题");
  SetWidgetText(fetch, Utf8ToGbk(fetching ? "取消" : "获取章节标题"));
  fetch->setEnabled(fetching ? !cancelAsked_ : idle);
  Find("按钮_下载章节内容")->setEnabled(idle && downloadReady_);
  QWidget* pause = Find("按钮_暂停继续");
  SetWidgetText(pause, running && paused ? t.resume : t.pause);
  pause->setEnabled(running);
  Find("按钮_停止")->setEnabled(running);
  // The run keeps its rule and its page-capture flag; the rows keep their indexes.
  const bool runOn = a == SessionActivity::kDownloading || a == SessionActivity::kStopping;
  if (RuleWindow* rules = RuleWindowOf(window_)) rules->setEnabled(!fetching && !runOn);
  Find("选择框_页面抓取")->setEnabled(!runOn);
  for (const char* tool : {"按钮_删除选择", "按钮_上移", "按钮_下移"}) Find(tool)->setEnabled(idle);
  auto* mergeCheck = window_.Find<QCheckBox>("选择框_合并");
  mergeCheck->setEnabled(!merging);
  // The merge button follows the auto-merge box (see MainWindow), and rests while a merge runs.
  Find("按钮_合并")->setEnabled(!merging && !mergeCheck->isChecked());
}

void EngineSession::DrawProgress() {
  auto* bar = window_.Find<QProgressBar>("进度条1");
  if (book_->Activity() == SessionActivity::kFetchingList) {
    // Something happens: the busy look until the list is in.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    return;
  }
  const BookProgress progress = book_->Progress();
  const int total = progress.total;
  bar->setProperty("runDone", progress.runDone);
  bar->setProperty("runTotal", progress.runTotal);
  bar->setRange(0, std::max(total, 1));
  bar->setValue(total > 0 ? std::clamp(progress.saved, 0, total) : 0);
  // The text is shown as given: no "%" in it stands for a value.
  const QString text = QStringFromGbk(BookProgressText(progress));
  bar->setFormat(QString(text).replace('%', QStringLiteral("%%")));
  bar->setTextVisible(total > 0);
  bar->setAccessibleDescription(total > 0 ? text : QString());
}

void EngineSession::ShowSessionNotice(const SessionNotice& n) {
  // The closing window shows nothing more; 全部更新 shows each book's outcome itself.
  if (closing_ || holdNotices_) return;
  ++*openNotices_;
  ShowNotice(&window_, n.title, n.text, n.timeoutMs, n.style,
             [open = openNotices_](NoticeAnswer) { --*open; });
}

// ---- The bookshelf ----

void EngineSession::ShowShelf() {
  if (shelf_ == nullptr) {
    ShelfWindow::Actions actions;
    actions.open = [this](const ShelfBook& book) { OpenShelfBook(book); };
    actions.update = [this](const ShelfBook& book) { return UpdateShelfBook(book); };
    actions.stop = [this] {
      book_->CancelFetch();
      book_->Stop();
    };
    actions.busy = [this] { return closing_ || book_->Busy(); };
    actions.rules = [](const Text& address) { return FindRuleFor(RuleStore(), address); };
    shelf_ = new ShelfWindow(ShelfPath(), std::move(actions), &window_);
    // Beside the main window, where it fits.
    shelf_->move(window_.geometry().topLeft() + QPoint(40, 60));
  }
  shelf_->Reload();
  shelf_->show();
  shelf_->raise();
  shelf_->activateWindow();
}

void EngineSession::OpenShelfBook(const ShelfBook& book) {
  if (closing_ || book_->Busy()) return;
  // The book's own save folder: its state is there, and so is its next download.
  window_.SetSaveFolder(QString::fromStdString(GbkToUtf8(SaveFolderOf(book.folder))));
  SetWidgetText(Find("编辑框_章节列表网址"), book.address);
  window_.raise();
  window_.activateWindow();
  FetchButtonClicked();
}

// One book of 全部更新 through the window's book: its list fetched anew, its new and missing
// chapters downloaded into its own folder and the book merged when nothing failed. It returns
// when the book is done, handling the window's events meanwhile.
ShelfResult EngineSession::UpdateShelfBook(const ShelfBook& shelfBook) {
  ShelfResult result;
  result.title = shelfBook.title;
  if (closing_) {
    result.outcome = ShelfOutcome::kStopped;
    return result;
  }
  if (book_->Busy()) {
    result.reason = Utf8ToGbk("正在下载或获取章节，请稍后再试");
    return result;
  }
  auto settle = [this] {
    while (!closing_ && !Settled()) ResponsiveWait(5);
  };
  undo_.reset();
  // Setting the address box looks the rule up and shows it in the rule window.
  SetWidgetText(Find("编辑框_章节列表网址"), shelfBook.address);
  std::optional<Rule> rule = RuleForAddress();
  if (!rule) {
    result.outcome = ShelfOutcome::kNoRule;
    result.reason = DownloadTexts().noRule;
    return result;
  }
  holdNotices_ = true;
  SessionOptions options = Options();
  options.saveFolder = SaveFolderOf(shelfBook.folder);
  options.autoMerge = true;
  downloadReady_ = false;
  book_->SetAddress(shelfBook.address);
  book_->SetRule(std::move(rule));
  book_->SetOptions(options);
  book_->FetchList();
  events_->DrawNow();
  settle();
  const ListResult list = book_->LastList();
  std::vector<BookRow> rows = book_->Rows();
  if (!list.ok || closing_) {
    holdNotices_ = false;
    result.outcome = closing_ || list.cancelled ? ShelfOutcome::kStopped : ShelfOutcome::kListFailed;
    result.reason = book_->StatusLine();
    return result;
  }
  result.title = list.title;
  result.fresh = list.summary.fresh;
  result.total = static_cast<int>(rows.size());
  if (CountChecked(rows) == 0) {
    holdNotices_ = false;
    result.outcome = ShelfOutcome::kUpToDate;
    result.saved = CountSaved(rows);
    return result;
  }
  const int savedBefore = CountSaved(rows);
  book_->Download();
  events_->DrawNow();
  settle();
  const RunResult run = book_->WaitForRun();  // ended: at once
  rows = book_->Rows();
  holdNotices_ = false;
  result.saved = CountSaved(rows);
  result.downloaded = result.saved - savedBefore;
  result.failed = CountChecked(rows);
  if (run.stopped || closing_) {
    result.outcome = ShelfOutcome::kStopped;
  } else if (result.failed > 0) {
    result.outcome = ShelfOutcome::kSomeFailed;
  } else if (!run.merged) {
    // Every chapter saved, but no book: the merge failed, or no format was chosen.
    result.outcome = ShelfOutcome::kSomeFailed;
    result.reason = book_->StatusLine();
  } else {
    result.outcome = ShelfOutcome::kSaved;
  }
  if (result.fresh > result.total - result.saved) result.fresh = result.total - result.saved;
  return result;
}

}  // namespace qv
