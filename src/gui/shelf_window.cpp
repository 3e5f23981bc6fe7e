#include "gui/shelf_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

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
  cancelCheck_.store(true);
  if (checker_.joinable()) checker_.join();
}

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
    if (updating_) {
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

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(open_);
  buttons->addWidget(check_);
  buttons->addWidget(updateAll_);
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
  if (!checking_ && !updating_) Reload();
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
  const bool idle = !checking_ && !updating_;
  open_->setEnabled(any && idle);
  check_->setEnabled(any && idle);
  // While it works, 全部更新 is the way to stop it.
  updateAll_->setEnabled(any && (idle || (updating_ && !endUpdate_)));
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
  updateAll_->setEnabled(!books_.empty() && (!busy || (updating_ && !endUpdate_)));
}

void ShelfWindow::StopUpdate() {
  if (!updating_ || endUpdate_) return;
  endUpdate_ = true;
  updateAll_->setEnabled(false);
  SetStatus(Utf8ToGbk("正在停止全部更新…"));
  if (actions_.stop) actions_.stop();
}

void ShelfWindow::OpenSelected() {
  const int row = SelectedRow();
  if (row < 0 || static_cast<size_t>(row) >= books_.size() || checking_ || updating_) return;
  if (actions_.busy && actions_.busy()) {
    SetStatus(Utf8ToGbk("主窗口正在下载或获取章节，请稍后再打开"));
    return;
  }
  if (actions_.open) actions_.open(books_[static_cast<size_t>(row)]);
}

void ShelfWindow::CheckForUpdates() {
  if (checking_ || updating_ || books_.empty()) return;
  if (checker_.joinable()) checker_.join();
  Reload();
  // The rules are read here, on the window thread; the fetches run on the checker's thread.
  struct Job {
    ShelfBook book;
    std::optional<Rule> rule;
  };
  std::vector<Job> jobs;
  checked_.clear();
  for (const ShelfBook& b : books_) {
    jobs.push_back({b, actions_.rules ? actions_.rules(b.address) : std::nullopt});
    statuses_[b.folder] = Utf8ToGbk("等待检查");
  }
  Reload();
  checking_ = true;
  cancelCheck_.store(false);
  SetBusy(true);
  SetStatus(Utf8ToGbk("正在检查更新…"));
  checker_ = std::thread([this, jobs = std::move(jobs)] {
    for (size_t i = 0; i < jobs.size() && !cancelCheck_.load(); ++i) {
      const Job& job = jobs[i];
      QMetaObject::invokeMethod(this, [this, i, n = jobs.size(), folder = job.book.folder, title = job.book.title] {
        statuses_[folder] = Utf8ToGbk("正在检查");
        Reload();
        SetStatus(Utf8ToGbk("正在检查 ") + Decimal(static_cast<long long>(i + 1)) + "/" +
                  Decimal(static_cast<long long>(n)) + Utf8ToGbk("：") + title);
      }, Qt::QueuedConnection);
      const ShelfResult r = CheckShelfBook(
          job.book, [rule = job.rule](const Text&) { return rule; }, shelfPath_, &cancelCheck_);
      QMetaObject::invokeMethod(this, [this, i, folder = job.book.folder, r] { ShowResult(i, folder, r); },
                                Qt::QueuedConnection);
    }
    QMetaObject::invokeMethod(this, [this] { EndCheck(); }, Qt::QueuedConnection);
  });
}

void ShelfWindow::ShowResult(size_t, const Text& folder, const ShelfResult& result) {
  statuses_[folder] = DescribeShelfResult(result);
  checked_[folder] = result.outcome;
  Reload();
}

void ShelfWindow::EndCheck() {
  if (checker_.joinable()) checker_.join();
  checking_ = false;
  Reload();
  // Only what this check found counts: a book whose check failed keeps its old figures.
  int fresh = 0, missing = 0, failed = 0;
  for (const ShelfBook& b : books_) {
    const auto o = checked_.find(b.folder);
    if (o == checked_.end()) continue;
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
}

void ShelfWindow::UpdateAll() {
  if (checking_ || updating_ || !actions_.update) return;
  if (actions_.busy && actions_.busy()) {
    SetStatus(Utf8ToGbk("主窗口正在下载或获取章节，请稍后再更新"));
    return;
  }
  Reload();
  // Every book: its list is fetched anew, so chapters the site added since the last check are
  // found as well; a book with nothing new or missing downloads nothing.
  const std::vector<ShelfBook> targets = books_;
  if (targets.empty()) {
    SetStatus(Utf8ToGbk("书架上还没有书"));
    return;
  }
  updating_ = true;
  endUpdate_ = false;
  updateAll_->setText(Q("停止更新"));
  updateAll_->setAccessibleName(Q("停止更新"));
  SetBusy(true);
  int saved = 0, failed = 0;
  bool stopped = false;
  for (size_t i = 0; i < targets.size() && !endUpdate_; ++i) {
    const ShelfBook& b = targets[i];
    statuses_[b.folder] = Utf8ToGbk("正在更新");
    Reload();
    SetBusy(true);
    SetStatus(Utf8ToGbk("正在更新 ") + Decimal(static_cast<long long>(i + 1)) + "/" +
              Decimal(static_cast<long long>(targets.size())) + Utf8ToGbk("：") + b.title);
    const ShelfResult r = actions_.update(b);
    statuses_[b.folder] = DescribeShelfResult(r);
    if (r.outcome == ShelfOutcome::kSaved || r.outcome == ShelfOutcome::kUpToDate) {
      ++saved;
    } else {
      ++failed;
    }
    if (r.outcome == ShelfOutcome::kStopped || endUpdate_) stopped = true;
    if (stopped) break;
  }
  updating_ = false;
  updateAll_->setText(Q("全部更新"));
  updateAll_->setAccessibleName(Q("全部更新"));
  Reload();
  Text text = stopped ? Utf8ToGbk("全部更新已停止：") : Utf8ToGbk("全部更新完毕：");
  text += Decimal(saved) + Utf8ToGbk(" 本书已是最新");
  if (failed > 0) text += Utf8ToGbk("，") + Decimal(failed) + Utf8ToGbk(" 本书未完成（见状态）");
  SetStatus(text);
}

void ShelfWindow::RemoveSelected() {
  const int row = SelectedRow();
  if (row < 0 || static_cast<size_t>(row) >= books_.size() || checking_ || updating_) return;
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
