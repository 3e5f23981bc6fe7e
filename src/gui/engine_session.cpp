#include "gui/engine_session.h"
#include "gui/text_options_box.h"
#include "text/replacements.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QInputDialog>
#include <QLineEdit>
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
#include "gui/failure_list.h"
#include "gui/main_window.h"
#include "gui/notices.h"
#include "gui/rule_window/rule_search_panel.h"
#include "gui/rule_window/rule_window.h"
#include "gui/rule_window/rule_window_hooks.h"
#include "gui/check_browser.h"
#include "gui/search_window.h"
#include "gui/shelf_window.h"
#include "gui/web_page_browser.h"
#include "library/book_files.h"
#include "rules/rule_store.h"
#include "text/address.h"
#include "text/encoding.h"

namespace qv {
namespace {

// 设置.ini key of the shelf window's 同时更新.
constexpr std::string_view kBooksAtOnceKey = "同时更新书数";

template <class F>
void OnClick(MainWindow& window, const char* name, F&& handler) {
  if (auto* button = window.Find<QAbstractButton>(name)) {
    QObject::connect(button, &QAbstractButton::clicked, button, std::forward<F>(handler));
  }
}

bool OnThreadOf(const QObject& object) { return QThread::currentThread() == object.thread(); }

}  // namespace

EngineSession::EngineSession(MainWindow& window) : window_(window) {
  // Sites behind a browser check are passed in the embedded browser, which sends the HTTP
  // side's User-Agent; the cookies of earlier passes and logins count from the start.
  checks_ = std::make_unique<BrowserChecks>(&window);
  checks_->Start(CookiePath());
  // 登录网站 of the rule window opens the rule's site in the same browser.
  RuleSearchPanel::SetLoginAction([this](const Text& site) { return checks_->OpenLogin(site); });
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
  OnClick(window, "按钮_搜索", [this] { StartSearch(); });
  // Esc in the search box ends the search under way.
  if (QWidget* searchBox = Find("编辑框_搜索")) {
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), searchBox);
    esc->setContext(Qt::WidgetShortcut);
    QObject::connect(esc, &QShortcut::activated, searchBox, [this] {
      if (search_ != nullptr) search_->Cancel();
    });
  }
  OnClick(window, "按钮_失败章节", [this] { ShowFailures(); });
  DrawActivity();
}

EngineSession::~EngineSession() {
  // The book's chapters under way finish (the session's own shutdown); the program's close
  // (OnClose) has ended every other session already when the program is the one ending.
  closing_ = true;
  if (shelf_ != nullptr) shelf_->StopAll();
  book_->Shutdown();
  delete shelf_;
  shelf_ = nullptr;
  delete search_;  // ends a search under way
  search_ = nullptr;
  RuleSearchPanel::SetLoginAction({});
  checks_.reset();  // a check still open is given up
  window_.chapterModel()->SetUserHandlers({}, {});
  // The session first: nothing tells the events once it is gone, nothing loads a page once
  // the loader is gone, and work still queued for the browser goes with its queue.
  book_.reset();
  events_.reset();
  loader_.reset();
  browser_.reset();
}

std::filesystem::path EngineSession::CookiePath() {
  return RuleStore().FilePath().parent_path() / "cookies.txt";
}

std::filesystem::path EngineSession::ShelfPath() { return ShelfPathBeside(RuleStore().FilePath()); }

QWidget* EngineSession::Find(const char* name) const { return window_.Find(name); }

bool EngineSession::Settled() const {
  return book_->Quiet() && !events_->Pending() && *openNotices_ == 0;
}

void EngineSession::OnClose() {
  if (closing_) return;
  closing_ = true;
  if (shelf_ != nullptr) shelf_->StopAll();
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
  const bool started = book_->FetchList();
  events_->DrawNow();
  // A refused fetch has emptied the book: nothing is left armed for the previous address.
  if (!started) DrawActivity();
}

void EngineSession::DownloadClicked() {
  undo_.reset();
  if (closing_ || book_->Busy()) return;
  // The run takes the rule as it stands now: edits since the fetch count.
  if (std::optional<Rule> rule = ShownRule()) book_->SetRule(std::move(rule));
  book_->SetOptions(Options());
  const bool started = book_->Download();
  events_->DrawNow();
  // Keys go to the table while the run works: Space pauses, not types into the address.
  if (started) window_.chapterView()->setFocus(Qt::OtherFocusReason);
}

void EngineSession::ShowFailures() {
  if (failures_ == nullptr) {
    failures_ = new FailureList([this](const std::vector<int>& rows) { RetryRows(rows); }, &window_);
  }
  failures_->Fill(book_->Rows());
  failures_->show();
  failures_->raise();
  failures_->activateWindow();
}

void EngineSession::RetryRows(const std::vector<int>& rows) {
  if (closing_ || book_->Busy()) return;
  for (int row : rows) {
    if (book_->Row(row).state.IsGivenUp()) book_->SetChecked(row, true);
  }
  DownloadClicked();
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
    if (b.run->autoMergeTakenBack) {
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
  bar->setToolTip(total > 0 ? text : QString());
  // The running book's progress in the window title, where a glance at the task bar sees it.
  const SessionActivity a = book_->Activity();
  const bool running = a == SessionActivity::kDownloading || a == SessionActivity::kStopping;
  window_.ShowRunInTitle(running && total > 0 ? std::clamp(progress.saved, 0, total) * 100 / total : -1,
                         QStringFromGbk(book_->Title()));
  // After a run with failures, their list is at hand beside the status line.
  Find("按钮_失败章节")->setVisible(progress.failed > 0 && a == SessionActivity::kIdle);
}

void EngineSession::ShowSessionNotice(const SessionNotice& n) {
  // The closing window shows nothing more.
  if (closing_) return;
  ++*openNotices_;
  Text text = n.text;
  std::vector<NoticeAction> actions;
  if (!n.bookFile.empty()) {
    // A merged book: where it is, and the way to it.
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::absolute(FsPath(n.bookFile), ec);
    const std::filesystem::path shown = ec ? FsPath(n.bookFile) : file;
    text += "\r\n" + Utf8ToGbk(shown.string());
    auto open = [](const std::filesystem::path& path) {
      QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path.string())));
    };
    actions.push_back({Utf8ToGbk("打开文件夹"), [open, shown] { open(shown.parent_path()); }});
    actions.push_back({Utf8ToGbk("打开小说"), [open, shown] { open(shown); }});
  }
  ShowNotice(&window_, n.title, text, n.timeoutMs, n.style, [open = openNotices_](NoticeAnswer) { --*open; },
             std::move(actions));
}

// ---- The bookshelf ----

void EngineSession::ShowShelf() {
  if (shelf_ == nullptr) {
    ShelfWindow::Actions actions;
    actions.open = [this](const ShelfBook& book) { OpenShelfBook(book); };
    actions.formats = [this] { return Options().formats; };
    actions.loader = loader_.get();
    actions.busy = [this] { return closing_ || book_->Busy(); };
    actions.rules = [](const Text& address) { return FindRuleFor(RuleStore(), address); };
    // 同时更新 is kept in 设置.ini with the window's other settings.
    actions.booksAtOnce = window_.settings().GetInt(kBooksAtOnceKey, ShelfUpdateOptions{}.books);
    actions.booksChanged = [this](int n) { window_.settings().SetInt(kBooksAtOnceKey, n); };
    shelf_ = new ShelfWindow(ShelfPath(), std::move(actions), &window_);
    // Esc closes it, as it closes a dialog.
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), shelf_);
    esc->setContext(Qt::WindowShortcut);
    QObject::connect(esc, &QShortcut::activated, shelf_, &QWidget::close);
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
  OpenAddress(book.address);
}

void EngineSession::OpenAddress(const Text& address) {
  if (closing_ || book_->Busy()) return;
  SetWidgetText(Find("编辑框_章节列表网址"), address);
  window_.raise();
  window_.activateWindow();
  FetchButtonClicked();
}

// ---- The search ----

bool EngineSession::StartSearch() {
  if (closing_) return false;
  auto* box = window_.Find<QLineEdit>("编辑框_搜索");
  // Every character the user typed, those CP936 lacks included: the site's encoding decides.
  const Text keyword = Utf16ToGb18030(box->text().trimmed().toStdU16String());
  if (search_ == nullptr) {
    SearchWindow::Actions actions;
    actions.rules = [] { return SearchRules(RuleStore()); };
    actions.open = [this](const SearchHit& hit) {
      if (closing_) return;
      if (book_->Busy()) {
        SetWidgetText(Find("标签4"), Utf8ToGbk("正在下载或获取章节，请稍后再打开这本书"));
        return;
      }
      OpenAddress(hit.address);
    };
    actions.addToShelf = [this](const SearchHit& hit) { return PutFoundBookOnShelf(hit); };
    search_ = new SearchWindow(std::move(actions), &window_);
    search_->move(window_.geometry().topLeft() + QPoint(60, 80));
  }
  const SearchStart start = search_->Search(keyword);
  switch (start) {
    case SearchStart::kStarted:
      return true;
    case SearchStart::kNoKeyword:
      SetWidgetText(Find("标签4"), Utf8ToGbk("请输入要搜索的书名或作者"));
      box->setFocus(Qt::OtherFocusReason);
      break;
    case SearchStart::kNoRule:
      SetWidgetText(Find("标签4"),
                    Utf8ToGbk("没有能搜索的规则：在规则设定里给网站的规则填上“搜索网址”和"
                              "“搜索结果正则表达式”"));
      break;
    case SearchStart::kBusy:
      SetWidgetText(Find("标签4"), Utf8ToGbk("上一次搜索还没有结束，请稍后再试"));
      break;
  }
  return false;
}

Text EngineSession::PutFoundBookOnShelf(const SearchHit& hit) {
  // The book's folder where a download of it now would save it: its key on the shelf.
  ShelfBook book;
  book.title = Gb18030ToGbk(hit.title);
  book.author = Gb18030ToGbk(hit.author);
  book.rule = hit.rule;
  book.address = hit.address;
  book.folder = AbsoluteFolder(BookFolderIn(window_.SaveFolderText(), book.title));
  Shelf shelf(ShelfPath());
  if (std::optional<ShelfBook> there = shelf.Find(book.folder)) {
    return Utf8ToGbk("《") + book.title + Utf8ToGbk("》已经在书架上");
  }
  if (!shelf.Put(book)) {
    return Utf8ToGbk("无法写入书架文件“") + Utf8ToGbk(ShelfPath().filename().string()) +
           Utf8ToGbk("”，这本书没有加入书架");
  }
  if (shelf_ != nullptr) shelf_->Reload();
  return Utf8ToGbk("《") + book.title + Utf8ToGbk("》已加入书架");
}
}  // namespace qv
