#include "gui/engine_session.h"

#include <QAbstractButton>
#include <QListWidget>
#include <QProgressBar>
#include <QShortcut>
#include <QTableView>
#include <QTimer>

#include "gui/box_text.h"
#include "gui/main_window.h"
#include "gui/shelf_window.h"
#include "gui/rule_window/rule_window.h"
#include "gui/rule_window/rule_window_hooks.h"
#include "gui/web_page_browser.h"
#include "gui/window_bridge.h"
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

bool SameRows(const std::vector<ChapterModel::Row>& a, const std::vector<ChapterModel::Row>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].check != b[i].check) return false;
    for (int c = 0; c < 4; ++c) {
      if (a[i].cells[c] != b[i].cells[c]) return false;
    }
  }
  return true;
}

}  // namespace

EngineSession::EngineSession(MainWindow& window)
    : window_(window),
      gate_(window.controls()),
      tools_{window.table(), window.controls()},
      browser_(MakeLazyPageBrowser(window.browserHost())),
      engine_(std::make_unique<DownloadEngine>(window.table(), gate_, browser_.get())),
      fetch_(std::make_unique<ChapterListFetch>(window.table(), gate_)) {
  OnClick(window, "按钮_全选", [this] { tools_.CheckAllRows(); });
  OnClick(window, "按钮_反选", [this] { tools_.InvertAllRows(); });
  OnClick(window, "按钮_间选", [this] { tools_.HighlightAtInterval(); });
  OnClick(window, "按钮_取消选择", [this] { tools_.ActOnHighlightedRows(HighlightedRowsAction::kFlipChecks); });
  OnClick(window, "按钮_删除选择",
          [this] { UndoableRowEdit([this] { tools_.ActOnHighlightedRows(HighlightedRowsAction::kDelete); }); });
  OnClick(window, "按钮_上移",
          [this] { UndoableRowEdit([this] { tools_.MoveHighlightedRows(MoveDirection::Up); }); });
  OnClick(window, "按钮_下移", [this] {
    UndoableRowEdit([this] { tools_.MoveHighlightedRows(MoveDirection::Down); });
  });
  fetch_->SetRuleCheck([&window] {
    RuleWindow* rules = RuleWindowOf(window);
    return rules == nullptr || rules->HasRuleForAddress();
  });
  OnClick(window, "按钮_获取章节标题", [this] { FetchButtonClicked(); });
  OnClick(window, "按钮_下载章节内容", [this] {
    undo_.reset();
    if (fetchWatch_->isActive()) WatchFetch();
    if (!engine_->IsRunning()) {
      engine_->SetSaveFolder(window_.SaveFolderText());
      engine_->SetRuleName(ShownRuleName());
    }
    engine_->StartDownload();
  });
  OnClick(window, "按钮_暂停继续", [this] { engine_->TogglePause(); });
  OnClick(window, "按钮_停止", [this] { engine_->StopDownload(); });
  OnClick(window, "按钮_合并", [this] {
    if (!engine_->IsRunning()) engine_->SetSaveFolder(window_.SaveFolderText());
    engine_->MergeButtonHandler();
  });
  if (QTableView* view = window.chapterView()) {
    QObject::connect(view, &QTableView::doubleClicked, view, [this, view](const QModelIndex& i) {
      const QPoint p = view->visualRect(i).center();
      if (!engine_->IsRunning()) engine_->SetSaveFolder(window_.SaveFolderText());
      engine_->OpenChapterFile(p.x(), p.y());
    });
  }
  auto* undo = new QShortcut(QKeySequence::Undo, &window);
  QObject::connect(undo, &QShortcut::activated, &window, [this] { UndoRowEdit(); });
  fetchWatch_ = new QTimer(&window);
  fetchWatch_->setInterval(50);
  QObject::connect(fetchWatch_, &QTimer::timeout, &window, [this] { WatchFetch(); });

  // Every book fetched and downloaded goes on the shelf beside the rule file.
  fetch_->SetShelf(ShelfPath(), [this] { return ShownRuleName(); });
  engine_->SetShelf(ShelfPath());
  OnClick(window, "按钮_书架", [this] { ShowShelf(); });
}

std::filesystem::path EngineSession::ShelfPath() { return ShelfPathBeside(RuleStore().FilePath()); }

void EngineSession::ShowShelf() {
  if (shelf_ == nullptr) {
    ShelfWindow::Actions actions;
    actions.open = [this](const ShelfBook& book) { OpenShelfBook(book); };
    actions.update = [this](const ShelfBook& book) { return UpdateShelfBook(book); };
    actions.stop = [this] {
      if (fetch_->Running()) fetch_->Cancel();
      if (engine_->IsRunning()) engine_->StopDownload();
    };
    actions.busy = [this] { return closing_ || fetch_->Running() || engine_->IsRunning(); };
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
  if (closing_ || fetch_->Running() || engine_->IsRunning()) return;
  // The book's own save folder: its state is there, and so is its next download.
  window_.SetSaveFolder(QString::fromStdString(GbkToUtf8(SaveFolderOf(book.folder))));
  window_.controls().SetText(Ctl::AddressBox, book.address);
  window_.raise();
  window_.activateWindow();
  FetchButtonClicked();
}

ShelfResult EngineSession::UpdateShelfBook(const ShelfBook& book) {
  ShelfResult result;
  result.title = book.title;
  if (closing_) {
    result.outcome = ShelfOutcome::kStopped;
    return result;
  }
  undo_.reset();
  gate_.Hold(true);
  ShelfUpdater updater(window_.table(), gate_, *fetch_, *engine_);
  result = updater.UpdateBook(book, [this](const ShelfBook&, ShelfOutcome& why,
                                           Text& reason) -> std::optional<Text> {
    // Setting the address box has looked the rule up and shown it in the rule window.
    RuleWindow* rules = RuleWindowOf(window_);
    if (rules == nullptr || !rules->HasRuleForAddress()) {
      why = ShelfOutcome::kNoRule;
      reason = Utf8ToGbk("没有此网站的下载规则：请在规则设定中增加规则");
      return std::nullopt;
    }
    return ShownRuleName();
  });
  gate_.Hold(false);
  gate_.ForgetHeld();
  if (closing_) result.outcome = ShelfOutcome::kStopped;
  return result;
}

template <class F>
void EngineSession::UndoableRowEdit(F&& edit) {
  ChapterModel* model = window_.chapterModel();
  std::vector<ChapterModel::Row> before = model->Rows();
  edit();
  if (!SameRows(before, model->Rows())) undo_ = std::move(before);
  engine_->ShowBookProgress();  // rows may be gone
}

bool EngineSession::UndoRowEdit() {
  // Same rule as the tools it undoes: not while a fetch or a download uses the row indexes.
  QWidget* deleteButton = window_.Find("按钮_删除选择");
  if (!undo_ || deleteButton == nullptr || !deleteButton->isEnabled()) return false;
  window_.chapterModel()->Restore(std::move(*undo_));
  undo_.reset();
  engine_->ShowBookProgress();
  return true;
}

Text EngineSession::ShownRuleName() {
  RuleWindow* rules = RuleWindowOf(window_);
  QListWidget* list = rules != nullptr ? rules->RuleList() : nullptr;
  QListWidgetItem* item = list != nullptr ? list->currentItem() : nullptr;
  return item != nullptr ? GbkFromQString(item->text()) : Text();
}

void EngineSession::FetchButtonClicked() {
  auto* button = window_.Find<QAbstractButton>("按钮_获取章节标题");
  if (fetch_->Running()) {
    fetch_->Cancel();
    button->setEnabled(false);  // until the worker has ended
    return;
  }
  undo_.reset();
  fetch_->SetSaveFolder(window_.SaveFolderText());
  fetch_->Start();
  if (!fetch_->Running()) return;
  // While the worker runs the button cancels it, and the bar shows that something happens.
  SetWidgetText(button, Utf8ToGbk("取消"));
  button->setEnabled(true);
  if (auto* bar = window_.Find<QProgressBar>("进度条1")) bar->setRange(0, 0);
  fetchWatch_->start();
}

void EngineSession::WatchFetch() {
  if (fetch_->Running()) return;
  fetchWatch_->stop();
  if (auto* button = window_.Find<QAbstractButton>("按钮_获取章节标题")) {
    SetWidgetText(button, Utf8ToGbk("获取章节标题"));
  }
  // Back from the busy look to the empty bar, unless a run has set it meanwhile.
  auto* bar = window_.Find<QProgressBar>("进度条1");
  if (bar != nullptr && bar->maximum() == 0) {
    bar->setRange(0, 1);
    bar->setValue(0);
  }
}

EngineSession::~EngineSession() {
  OnClose();
  delete shelf_;
  shelf_ = nullptr;
  fetch_.reset();
  engine_.reset();
  browser_.reset();
}

void EngineSession::OnClose() {
  closing_ = true;
  if (shelf_ != nullptr) shelf_->EndUpdateAfterThisBook();
  // The closing window is left as it is.
  if (fetchWatch_ != nullptr) fetchWatch_->stop();
  if (engine_) engine_->StopPoolOnClose();
  if (fetch_ && fetch_->Running()) {
    // The worker may be waiting for the window thread: release it before waiting for it.
    CloseWindowBridge();
  }
  if (fetch_) fetch_->Shutdown();
}

}  // namespace qv
