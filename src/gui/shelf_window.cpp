#include "gui/shelf_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QScreen>
#include <QShowEvent>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "gui/box_text.h"
#include "gui/notices.h"
#include "text/encoding.h"

namespace qv {
namespace {

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }
QString Q(const Text& gbk) { return QStringFromGbk(gbk); }

QPushButton* MakeButton(const char* name, const char* caption, const char* description) {
  auto* b = new QPushButton(Q(caption));
  b->setObjectName(Q(name));
  b->setAccessibleName(Q(caption));
  b->setAccessibleDescription(Q(description));
  b->setAutoDefault(false);
  return b;
}

}  // namespace

struct ShelfWindow::Run {
  explicit Run(bool check) : checkOnly(check) {}
  const bool checkOnly;
  std::vector<ShelfBook> books;  // the books in the update's order
  std::unique_ptr<ShelfUpdate> update;
  std::thread waiter;  // waits for the update to end, then tells the window

  // What the update told since the last draw, from its threads.
  struct Told {
    std::map<size_t, Text> statuses;  // the latest per book
    std::vector<std::pair<size_t, ShelfResult>> finished;
    int started = 0;           // books whose turn came
    size_t lastStarted = 0;    // the latest of them
    bool ended = false;        // every book has ended
  };
  std::mutex mu;  // guards told and posted
  Told told;
  bool posted = false;  // a draw is queued to the window thread
};

ShelfWindow::ShelfWindow(std::filesystem::path shelfPath, Actions actions, QWidget* parent)
    : QWidget(parent, Qt::Window), shelfPath_(std::move(shelfPath)), actions_(std::move(actions)) {
  setObjectName(Q("书架窗口"));
  setWindowTitle(Q("书架"));
  setAccessibleName(Q("书架"));
  Build();
  Reload();
  // Wide enough for the columns as they fit the books, within the screen.
  int width = 0;
  for (int c = 0; c < kColumns; ++c) width += list_->columnWidth(c);
  const QRect screen = this->screen() != nullptr ? this->screen()->availableGeometry() : QRect(0, 0, 1280, 800);
  resize(std::clamp(width + 60, 720, std::max(720, screen.width() * 9 / 10)), 420);
}

void ShelfWindow::FitColumns() {
  int before[kColumns];
  for (int c = 0; c < kColumns; ++c) before[c] = list_->columnWidth(c);
  list_->resizeColumnsToContents();
  // A very long title is shortened in its cell (the whole title is its tooltip).
  const int titleMax = list_->fontMetrics().horizontalAdvance(QString(18, QChar(0x4E00))) + 16;
  if (list_->columnWidth(kTitle) > titleMax) list_->setColumnWidth(kTitle, titleMax);
  const int statusMin = list_->fontMetrics().horizontalAdvance(Q("共 9999 章，已下载 9999 章，新增 999 章")) + 16;
  if (list_->columnWidth(kStatus) < statusMin) list_->setColumnWidth(kStatus, statusMin);
  // Later fits only widen: the user may have made a column wider.
  if (columnsFitted_) {
    for (int c = 0; c < kColumns; ++c) list_->setColumnWidth(c, std::max(before[c], list_->columnWidth(c)));
  }
  columnsFitted_ = true;
}

ShelfWindow::~ShelfWindow() {
  // Draws still queued go with the window.
  if (run_ == nullptr) return;
  run_->update->Stop();
  if (run_->waiter.joinable()) run_->waiter.join();
  run_.reset();
}

bool ShelfWindow::CheckUnderWay() const { return run_ != nullptr && run_->checkOnly; }
bool ShelfWindow::UpdateUnderWay() const { return run_ != nullptr && !run_->checkOnly; }

void ShelfWindow::Build() {
  list_ = new QTableWidget(0, kColumns);
  list_->setObjectName(Q("书架列表"));
  list_->setAccessibleName(Q("书架上的书"));
  list_->setHorizontalHeaderLabels(
      {Q("书名"), Q("作者"), Q("规则"), Q("已下载/共"), Q("最后检查"), Q("新增"), Q("状态")});
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setWordWrap(false);
  list_->verticalHeader()->hide();
  QHeaderView* header = list_->horizontalHeader();
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setHighlightSections(false);
  // The columns fit what they show (see FitColumns); the status column takes the rest.
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setStretchLastSection(true);
  header->setMinimumSectionSize(40);
  list_->setMinimumSize(520, 160);
  connect(list_, &QTableWidget::cellDoubleClicked, this, [this] { OpenSelected(); });

  open_ = MakeButton("按钮_打开", "打开", "把这本书的网址放入主窗口并获取章节");
  check_ = MakeButton("按钮_检查更新", "检查更新", "获取每本书的章节列表，看有多少新章节");
  updateAll_ = MakeButton("按钮_全部更新", "全部更新", "下载每本书的新章节和缺少的章节");
  remove_ = MakeButton("按钮_移除", "移除", "把这本书从书架上拿走，文件保留");
  connect(open_, &QPushButton::clicked, this, [this] { OpenSelected(); });
  connect(check_, &QPushButton::clicked, this, [this] { CheckForUpdates(); });
  connect(updateAll_, &QPushButton::clicked, this, [this] {
    if (UpdateUnderWay()) {
      StopUpdate();
    } else {
      UpdateAll();
    }
  });
  connect(remove_, &QPushButton::clicked, this, [this] { RemoveSelected(); });

  status_ = new QLabel;
  status_->setObjectName(Q("标签_书架状态"));
  status_->setAccessibleName(Q("书架状态"));
  status_->setTextFormat(Qt::PlainText);
  status_->setWordWrap(true);
  status_->setMinimumHeight(status_->fontMetrics().height() + 4);

  // How many books 全部更新 runs side by side (each still at its own site's pace).
  booksAtOnce_ = new QSpinBox;
  booksAtOnce_->setObjectName(Q("数字框_同时更新"));
  booksAtOnce_->setAccessibleName(Q("同时更新的书数"));
  booksAtOnce_->setRange(1, kMostBooksAtOnce);
  booksAtOnce_->setValue(std::clamp(actions_.booksAtOnce, 1, kMostBooksAtOnce));
  booksAtOnce_->setToolTip(Q("全部更新时同时下载几本书；同一网站的书仍按它的连接数和请求间隔下载"));
  connect(booksAtOnce_, &QSpinBox::valueChanged, this, [this](int n) {
    if (actions_.booksChanged) actions_.booksChanged(n);
  });
  auto* booksLabel = new QLabel(Q("同时更新"));
  booksLabel->setBuddy(booksAtOnce_);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(open_);
  buttons->addWidget(check_);
  buttons->addWidget(updateAll_);
  buttons->addWidget(booksLabel);
  buttons->addWidget(booksAtOnce_);
  buttons->addStretch(1);
  buttons->addWidget(remove_);

  auto* root = new QVBoxLayout(this);
  root->addWidget(list_, 1);
  root->addWidget(status_);
  root->addLayout(buttons);
  setTabOrder(list_, open_);
  setTabOrder(open_, check_);
  setTabOrder(check_, updateAll_);
  setTabOrder(updateAll_, remove_);
}

void ShelfWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Books downloaded since the window was last shown.
  if (run_ == nullptr) Reload();
}

void ShelfWindow::Reload() {
  bool readable = true;
  books_ = Shelf(shelfPath_).Books(&readable);
  const QString selected =
      SelectedRow() >= 0 && list_->item(SelectedRow(), kTitle) != nullptr
          ? list_->item(SelectedRow(), kTitle)->data(Qt::UserRole).toString()
          : QString();
  list_->setRowCount(static_cast<int>(books_.size()));
  for (size_t i = 0; i < books_.size(); ++i) {
    const ShelfBook& b = books_[i];
    const int row = static_cast<int>(i);
    const std::string checked = ShelfTimeText(b.lastChecked);
    const auto status = statuses_.find(b.folder);
    const QString cells[kColumns] = {
        Q(b.title),
        Q(b.author),
        Q(b.rule),
        QString::number(b.saved) + QStringLiteral("/") + QString::number(b.total),
        checked.empty() ? Q("未检查") : QString::fromStdString(checked),
        QString::number(b.fresh),
        status == statuses_.end() ? QString() : Q(status->second),
    };
    for (int c = 0; c < kColumns; ++c) {
      auto* item = new QTableWidgetItem(cells[c]);
      if (c == kCount || c == kNew) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      item->setToolTip(c == kTitle ? cells[c] + QStringLiteral("\n") + Q(b.folder) : cells[c]);
      list_->setItem(row, c, item);
    }
    // The folder, the book's key, goes with the row.
    list_->item(row, kTitle)->setData(Qt::UserRole, Q(b.folder));
    if (Q(b.folder) == selected) list_->selectRow(row);
  }
  if (SelectedRow() < 0 && !books_.empty()) list_->selectRow(0);
  FitColumns();
  const bool any = !books_.empty();
  const bool idle = run_ == nullptr;
  open_->setEnabled(any && idle);
  check_->setEnabled(any && idle);
  // While it works, 全部更新 is the way to stop it.
  updateAll_->setEnabled(any && (idle || (UpdateUnderWay() && !stopAsked_)));
  remove_->setEnabled(any && idle);
  if (!readable) {
    SetStatus(Utf8ToGbk("书架文件“书架.tsv”无法读取，书架上的改动不会保存"));
  } else if (!any && idle) {
    SetStatus(Utf8ToGbk("书架上还没有书：下载过的书会自动放上书架"));
  }
}

int ShelfWindow::SelectedRow() const {
  const QList<QTableWidgetSelectionRange> ranges = list_->selectedRanges();
  return ranges.isEmpty() ? -1 : ranges.front().topRow();
}

void ShelfWindow::SetStatus(const Text& text) { status_->setText(Q(text)); }

void ShelfWindow::SetBusy(bool busy) {
  for (QPushButton* b : {open_, check_, remove_}) b->setEnabled(!busy && !books_.empty());
  updateAll_->setEnabled(!books_.empty() && (!busy || (UpdateUnderWay() && !stopAsked_)));
}

void ShelfWindow::StopUpdate() {
  if (!UpdateUnderWay() || stopAsked_) return;
  StopAll();
  updateAll_->setEnabled(false);
  SetStatus(Utf8ToGbk("正在停止全部更新…"));
}

void ShelfWindow::StopAll() {
  if (run_ == nullptr) return;
  stopAsked_ = true;
  run_->update->Stop();
}

void ShelfWindow::OpenSelected() {
  const int row = SelectedRow();
  if (row < 0 || static_cast<size_t>(row) >= books_.size() || run_ != nullptr) return;
  if (actions_.busy && actions_.busy()) {
    SetStatus(Utf8ToGbk("主窗口正在下载或获取章节，请稍后再打开"));
    return;
  }
  if (actions_.open) actions_.open(books_[static_cast<size_t>(row)]);
}

void ShelfWindow::CheckForUpdates() {
  if (run_ != nullptr || books_.empty()) return;
  StartRun(true);
}

void ShelfWindow::UpdateAll() {
  if (run_ != nullptr) return;
  if (actions_.busy && actions_.busy()) {
    SetStatus(Utf8ToGbk("主窗口正在下载或获取章节，请稍后再更新"));
    return;
  }
  StartRun(false);
}

void ShelfWindow::StartRun(bool checkOnly) {
  Reload();
  // Every book: its list is fetched anew, so chapters the site added since the last check are
  // found as well; a book with nothing new or missing downloads nothing.
  if (books_.empty()) {
    if (!checkOnly) SetStatus(Utf8ToGbk("书架上还没有书"));
    return;
  }
  auto run = std::make_shared<Run>(checkOnly);
  run->books = books_;
  outcomes_.clear();
  for (const ShelfBook& b : books_) statuses_[b.folder] = Utf8ToGbk(checkOnly ? "等待检查" : "等待更新");

  // Each event is gathered into the run's batch; the first after a draw queues the next draw.
  // The queued call goes with the window; it draws only the run it was queued for.
  Run* r = run.get();
  auto tell = [this, r, weak = std::weak_ptr<Run>(run)](auto&& change) {
    bool post = false;
    {
      std::lock_guard lock(r->mu);
      change(r->told);
      post = !r->posted;
      r->posted = true;
    }
    if (post) {
      QMetaObject::invokeMethod(this, [this, weak] {
        if (std::shared_ptr<Run> now = weak.lock(); now != nullptr && now == run_) DrawRun();
      }, Qt::QueuedConnection);
    }
  };
  const Text working = Utf8ToGbk(checkOnly ? "正在检查" : "正在更新");
  ShelfUpdateEvents events;
  events.started = [tell, working](size_t i, const ShelfBook&) {
    tell([&](Run::Told& t) {
      t.statuses[i] = working;
      ++t.started;
      t.lastStarted = i;
    });
  };
  if (!checkOnly) {
    // Each running book's figures, as its progress bar would show them.
    events.progress = [tell, working](size_t i, const BookProgress& p) {
      if (p.runTotal == 0) return;
      tell([&](Run::Told& t) { t.statuses[i] = working + Utf8ToGbk("：") + BookProgressText(p); });
    };
  }
  // The engine's notices are not shown: each book's outcome is its status, and no box waits
  // for an answer while the other books go on.
  events.finished = [tell](size_t i, const ShelfResult& result) {
    tell([&](Run::Told& t) { t.finished.emplace_back(i, result); });
  };

  ShelfUpdateOptions options;
  options.books = booksAtOnce_->value();
  options.rules = actions_.rules;
  options.shelf = shelfPath_;
  if (actions_.formats) options.formats = actions_.formats();
  options.loader = actions_.loader;
  options.checkOnly = checkOnly;
  run->update = std::make_unique<ShelfUpdate>(books_, std::move(options), std::move(events));

  run_ = run;
  stopAsked_ = false;
  if (!checkOnly) {
    updateAll_->setText(Q("停止更新"));
    updateAll_->setAccessibleName(Q("停止更新"));
  }
  Reload();
  SetBusy(true);
  SetStatus(Utf8ToGbk(checkOnly ? "正在检查更新…" : "正在更新…"));
  // The rules are looked up here, on the window thread; the books run on the update's threads.
  run->update->Start();
  run->waiter = std::thread([r, tell] {
    r->update->Wait();
    tell([](Run::Told& t) { t.ended = true; });
  });
}

void ShelfWindow::DrawRun() {
  Run::Told told;
  {
    std::lock_guard lock(run_->mu);
    told = std::move(run_->told);
    run_->told = Run::Told{};
    run_->posted = false;
  }
  const std::vector<ShelfBook>& books = run_->books;
  for (const auto& [i, text] : told.statuses) statuses_[books[i].folder] = text;
  for (const auto& [i, result] : told.finished) {
    statuses_[books[i].folder] = DescribeShelfResult(result);
    outcomes_[books[i].folder] = result.outcome;
  }
  if (told.ended) {
    EndRun();
    return;
  }
  Reload();
  SetBusy(true);
  if (told.started > 0 && !stopAsked_) {
    started_ += told.started;
    SetStatus(Utf8ToGbk(run_->checkOnly ? "正在检查 " : "正在更新 ") +
              Decimal(static_cast<long long>(started_)) + "/" +
              Decimal(static_cast<long long>(books.size())) + Utf8ToGbk("：") +
              books[told.lastStarted].title);
  }
}

void ShelfWindow::EndRun() {
  std::shared_ptr<Run> run = std::move(run_);
  if (run->waiter.joinable()) run->waiter.join();
  const bool checkOnly = run->checkOnly;
  // A book that never started (the update was stopped first) says nothing.
  for (const ShelfBook& b : run->books) {
    if (outcomes_.count(b.folder) == 0) statuses_.erase(b.folder);
  }
  run.reset();
  started_ = 0;
  if (!checkOnly) {
    updateAll_->setText(Q("全部更新"));
    updateAll_->setAccessibleName(Q("全部更新"));
  }
  const bool stopped = stopAsked_;
  stopAsked_ = false;
  Reload();
  if (checkOnly) {
    // Only what this check found counts: a book whose check failed keeps its old figures.
    int fresh = 0, missing = 0, failed = 0;
    for (const ShelfBook& b : books_) {
      const auto o = outcomes_.find(b.folder);
      if (o == outcomes_.end()) continue;
      if (o->second != ShelfOutcome::kChecked) {
        ++failed;
        continue;
      }
      fresh += b.fresh > 0;
      missing += b.Missing() > 0;
    }
    Text text = Utf8ToGbk("检查完毕：") + Decimal(fresh) + Utf8ToGbk(" 本书有新章节，") +
                Decimal(missing) + Utf8ToGbk(" 本书有未下载的章节");
    if (failed > 0) text += Utf8ToGbk("，") + Decimal(failed) + Utf8ToGbk(" 本书检查失败（见状态）");
    SetStatus(text);
    return;
  }
  int saved = 0, failed = 0;
  bool anyStopped = stopped;
  for (const auto& [folder, outcome] : outcomes_) {
    if (outcome == ShelfOutcome::kSaved || outcome == ShelfOutcome::kUpToDate) {
      ++saved;
    } else {
      ++failed;
    }
    anyStopped = anyStopped || outcome == ShelfOutcome::kStopped;
  }
  Text text = anyStopped ? Utf8ToGbk("全部更新已停止：") : Utf8ToGbk("全部更新完毕：");
  text += Decimal(saved) + Utf8ToGbk(" 本书已是最新");
  if (failed > 0) text += Utf8ToGbk("，") + Decimal(failed) + Utf8ToGbk(" 本书未完成（见状态）");
  SetStatus(text);
}

void ShelfWindow::RemoveSelected() {
  const int row = SelectedRow();
  if (row < 0 || static_cast<size_t>(row) >= books_.size() || run_ != nullptr) return;
  const ShelfBook book = books_[static_cast<size_t>(row)];
  const NoticeAnswer answer =
      TimedNotice(Utf8ToGbk("提示"),
                  Utf8ToGbk("要把《") + book.title +
                      Utf8ToGbk("》从书架上移除吗？\r\n书籍文件夹和其中的文件都会保留。"),
                  0, NoticeStyle::kYesNoDefaultNo);
  if (answer != NoticeAnswer::kYes) return;
  if (Shelf(shelfPath_).Remove(book.folder)) {
    statuses_.erase(book.folder);
    Reload();
    SetStatus(Utf8ToGbk("已移除《") + book.title + Utf8ToGbk("》，文件保留在：") + book.folder);
  } else {
    Reload();
    SetStatus(Utf8ToGbk("无法移除：书架文件“书架.tsv”无法写入"));
  }
}

}  // namespace qv
