/*
 * Runs the search-results window. Search starts a BookSearch with the rules from actions_, and the
 * search's threads report through Relay, which queues each report to the window thread. There Draw
 * rebuilds the tree of books, the failed-site list and the status line. current_ names the search
 * on show, so reports of an earlier search are dropped, and running_ says whether reports are
 * still awaited; it drives 取消 and Esc. A selected line is read back through its group and hit
 * roles into shown_, and that hit is handed to the Actions callbacks.
 */
#include "gui/search_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <utility>

#include "gui/box_text.h"
#include "text/encoding.h"

namespace qv {
namespace {

QString Caption(const char* utf8) { return QString::fromUtf8(utf8); }
// Texts of the sites (CP936, or GB18030 beyond it) as shown.
QString Display(const Text& text) { return QString::fromStdU16String(Gb18030ToUtf16(text)); }

// Item data: which group, and which hit of it (-1: the group's line).
constexpr int kGroupRole = Qt::UserRole;
constexpr int kHitRole = Qt::UserRole + 1;

// The button never becomes the default on Enter. With `keys`, a window-wide shortcut clicks it and
// its tooltip shows the keys in the platform's notation.
QPushButton* MakeButton(const char* name, const char* caption, const char* keys) {
  auto* b = new QPushButton(Caption(caption));
  b->setObjectName(Caption(name));
  b->setAccessibleName(Caption(caption));
  b->setAutoDefault(false);
  if (keys != nullptr) {
    auto* s = new QShortcut(QKeySequence(QString::fromLatin1(keys)), b);
    s->setContext(Qt::WindowShortcut);
    QObject::connect(s, &QShortcut::activated, b, [b] { b->click(); });
    b->setToolTip(QKeySequence(QString::fromLatin1(keys)).toString(QKeySequence::NativeText));
  }
  return b;
}

}  // namespace

// Tells the window what the search reports, queued to the window thread: the search's threads
// never wait for the window.
class SearchWindow::Relay : public SearchObserver {
 public:
  explicit Relay(SearchWindow* window) : window_(window) {}
  // Each report's results are copied into the queued call, so the window draws a snapshot while
  // the search goes on.
  void SearchChanged(const SearchResults& results) override { Post(results, false); }
  void SearchFinished(const SearchResults& results) override { Post(results, true); }

 private:
  void Post(const SearchResults& results, bool finished) {
    // The window outlives the search (it ends the search first), so it is there to post to.
    QMetaObject::invokeMethod(
        window_, [w = window_, results, finished] { w->Draw(results, finished); },
        Qt::QueuedConnection);
  }
  SearchWindow* window_;
};

SearchWindow::SearchWindow(Actions actions, QWidget* parent)
    : QWidget(parent, Qt::Window), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("SearchWindow"));
  // Closing this window does not count towards quitting the application.
  setAttribute(Qt::WA_QuitOnClose, false);
  setWindowTitle(Caption("搜索结果"));
  Build();
  resize(760, 420);
  // The relay is made before the search it is handed to; the destructor resets the search first,
  // so its threads are gone before the relay they report to is freed.
  relay_ = std::make_unique<Relay>(this);
  search_ = std::make_unique<BookSearch>(relay_.get());
}

SearchWindow::~SearchWindow() {
  search_.reset();
  relay_.reset();
}

void SearchWindow::Build() {
  status_ = new QLabel;
  status_->setObjectName(Caption("标签_搜索状态"));
  status_->setTextFormat(Qt::PlainText);
  status_->setWordWrap(true);

  list_ = new QTreeWidget;
  list_->setObjectName(Caption("搜索结果列表"));
  list_->setAccessibleName(Caption("搜索结果"));
  list_->setColumnCount(kColumns);
  list_->setHeaderLabels({Caption("书名"), Caption("作者"), Caption("最新章节"), Caption("网站"),
                          Caption("网址")});
  list_->setRootIsDecorated(true);
  list_->setUniformRowHeights(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setAllColumnsShowFocus(true);
  list_->header()->setStretchLastSection(true);
  list_->setColumnWidth(kTitle, 160);
  list_->setColumnWidth(kAuthor, 90);
  list_->setColumnWidth(kLatest, 150);
  list_->setColumnWidth(kSites, 110);
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { OpenSelected(); });
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { DrawButtons(); });

  failuresCaption_ = new QLabel(Caption("未能搜索的网站："));
  failuresCaption_->setObjectName(Caption("标签_失败网站"));
  failures_ = new QListWidget;
  failures_->setObjectName(Caption("失败网站列表"));
  failures_->setAccessibleName(Caption("未能搜索的网站"));
  // About five text lines high, plus 8 pixels.
  failures_->setMaximumHeight(failures_->fontMetrics().height() * 5 + 8);
  failuresCaption_->setBuddy(failures_);

  open_ = MakeButton("按钮_打开结果", "打开", "Alt+O");
  shelf_ = MakeButton("按钮_加入书架", "加入书架", "Alt+B");
  cancel_ = MakeButton("按钮_取消搜索", "取消", nullptr);
  open_->setAccessibleDescription(Caption("把这本书的网址填入章节列表网址并获取章节标题"));
  connect(open_, &QPushButton::clicked, this, [this] { OpenSelected(); });
  connect(shelf_, &QPushButton::clicked, this, [this] { AddSelectedToShelf(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { Cancel(); });
  // Enter on a line opens it, as a double-click does.
  auto* enter = new QShortcut(QKeySequence(Qt::Key_Return), list_);
  enter->setContext(Qt::WidgetShortcut);
  connect(enter, &QShortcut::activated, this, [this] { OpenSelected(); });

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(open_);
  buttons->addWidget(shelf_);
  buttons->addStretch(1);
  buttons->addWidget(cancel_);

  auto* root = new QVBoxLayout(this);
  root->addWidget(status_);
  root->addWidget(list_, 1);
  root->addWidget(failuresCaption_);
  root->addWidget(failures_);
  root->addLayout(buttons);
  setTabOrder(list_, open_);
  setTabOrder(open_, shelf_);
  setTabOrder(shelf_, cancel_);
  setTabOrder(cancel_, failures_);
  failuresCaption_->hide();
  failures_->hide();
  // Nothing is selected and nothing runs yet, so all three buttons start disabled.
  DrawButtons();
}

SearchStart SearchWindow::Search(const Text& keyword) {
  // The earlier search is cancelled first; its reports still queued carry its old number and Draw
  // drops them.
  if (search_->Running()) Cancel();
  const std::vector<Rule> rules = actions_.rules ? actions_.rules() : std::vector<Rule>{};
  const SearchStart start = search_->Start(keyword, rules);
  // When nothing started, current_, shown_, the list and the window are left as they were.
  if (start != SearchStart::kStarted) return start;
  // shown_ becomes an empty report of the new search and is drawn at once, so the status line
  // reads 0 of N sites answered before any site replies.
  current_ = search_->Results().search;
  running_ = true;
  shown_ = SearchResults{};
  shown_.search = current_;
  shown_.keyword = keyword;
  shown_.sites = search_->Results().sites;
  list_->clear();
  failures_->clear();
  failuresCaption_->hide();
  failures_->hide();
  Draw(shown_, false);
  show();
  raise();
  activateWindow();
  list_->setFocus(Qt::OtherFocusReason);
  return start;
}

void SearchWindow::Cancel() {
  // Its end is told before Cancel returns and drawn from the queue; the buttons rest now.
  if (search_->Running()) search_->Cancel();
  running_ = false;
  DrawButtons();
}

bool SearchWindow::Running() const { return running_; }

// Esc cancels a running search; only when nothing runs does it close the window, so a second press
// closes it.
void SearchWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    if (running_) {
      Cancel();
    } else {
      close();
    }
    return;
  }
  QWidget::keyPressEvent(event);
}

void SearchWindow::Draw(const SearchResults& results, bool finished) {
  if (results.search != current_) return;
  // Reports come in order; a late change after the end would only repeat it.
  if (!running_ && !finished && shown_.finished) return;
  // The selection is read before shown_ changes, because HitOf resolves items against shown_.
  // After the rebuild the same address (and, on a site line, the same site) is selected again,
  // else the first book.
  const std::optional<SearchHit> selected = SelectedHit();
  shown_ = results;
  if (finished) running_ = false;

  list_->clear();
  QTreeWidgetItem* reselect = nullptr;
  for (size_t g = 0; g < results.groups.size(); ++g) {
    const SearchGroup& group = results.groups[g];
    QStringList sites;
    for (const Text& site : group.Sites()) sites << Display(site);
    auto* item = new QTreeWidgetItem(list_);
    item->setText(kTitle, Display(group.title));
    item->setText(kAuthor, Display(group.author));
    item->setText(kLatest, Display(group.latest));
    item->setText(kSites, sites.join(Caption("、")));
    item->setText(kAddress, group.hits.empty() ? QString() : Display(group.hits.front().address));
    item->setData(kTitle, kGroupRole, static_cast<int>(g));
    item->setData(kTitle, kHitRole, -1);
    // A book on one site gets a single line. With several sites, the book's line shows its first
    // hit's address and each site gets a child line.
    if (group.hits.size() > 1) {
      // Every site's own line, to open the book on the site of one's choice.
      for (size_t h = 0; h < group.hits.size(); ++h) {
        const SearchHit& hit = group.hits[h];
        auto* child = new QTreeWidgetItem(item);
        child->setText(kLatest, Display(hit.latest));
        child->setText(kSites, Display(hit.rule));
        child->setText(kAddress, Display(hit.address));
        child->setData(kTitle, kGroupRole, static_cast<int>(g));
        child->setData(kTitle, kHitRole, static_cast<int>(h));
        if (selected && selected->address == hit.address && selected->rule == hit.rule) reselect = child;
      }
      item->setExpanded(true);
    } else if (selected && !group.hits.empty() && selected->address == group.hits.front().address) {
      reselect = item;
    }
  }
  if (reselect == nullptr && list_->topLevelItemCount() > 0) reselect = list_->topLevelItem(0);
  if (reselect != nullptr) list_->setCurrentItem(reselect);

  failures_->clear();
  for (const FailedSite& f : results.failures) {
    auto* item = new QListWidgetItem(Display(f.rule) + Caption("：") + Display(f.reason), failures_);
    if (!f.detail.empty()) item->setToolTip(Display(f.detail));
  }
  failuresCaption_->setVisible(!results.failures.empty());
  failures_->setVisible(!results.failures.empty());

  const QString keyword = Display(results.keyword);
  QString line;
  // The status line shows progress while running, then cancelled, found, or found nowhere.
  if (running_) {
    line = Caption("正在搜索“%1”：%2/%3 个网站已回复，找到 %4 本书")
               .arg(keyword)
               .arg(results.answered)
               .arg(results.sites)
               .arg(results.groups.size());
  } else if (results.cancelled) {
    line = Caption("搜索“%1”已取消：找到 %2 本书").arg(keyword).arg(results.groups.size());
  } else if (results.Found()) {
    line = Caption("搜索“%1”：在 %2 个网站中找到 %3 本书")
               .arg(keyword)
               .arg(results.sites)
               .arg(results.groups.size());
  } else {
    line = Caption("搜索“%1”：%2 个网站都没有找到这本书").arg(keyword).arg(results.sites);
  }
  status_->setText(line);
  DrawButtons();
}

void SearchWindow::DrawButtons() {
  // 打开 and 加入书架 need a selected line that resolves to a hit; 取消 is enabled only while a search
  // runs.
  const bool chosen = SelectedHit().has_value();
  open_->setEnabled(chosen);
  shelf_->setEnabled(chosen);
  cancel_->setEnabled(running_);
}

// Maps an item back to shown_ through its roles. A group outside shown_, or a group with no hits,
// gives none.
std::optional<SearchHit> SearchWindow::HitOf(const QTreeWidgetItem* item) const {
  if (item == nullptr) return std::nullopt;
  const int g = item->data(kTitle, kGroupRole).toInt();
  const int h = item->data(kTitle, kHitRole).toInt();
  if (g < 0 || static_cast<size_t>(g) >= shown_.groups.size()) return std::nullopt;
  const SearchGroup& group = shown_.groups[static_cast<size_t>(g)];
  if (group.hits.empty()) return std::nullopt;
  // A hit role of -1 or out of range gives the group's first hit. Example: a book line (role -1)
  // gives hits[0]; role 2 on a three-site book gives hits[2].
  SearchHit hit = group.hits[h < 0 || static_cast<size_t>(h) >= group.hits.size() ? 0 : static_cast<size_t>(h)];
  // A site may show no author where another does: the book's line knows it.
  if (hit.author.empty()) hit.author = group.author;
  return hit;
}

std::optional<SearchHit> SearchWindow::SelectedHit() const {
  const QList<QTreeWidgetItem*> items = list_->selectedItems();
  // The list allows a single selection, so the first selected item is the only one.
  return items.isEmpty() ? std::nullopt : HitOf(items.front());
}

void SearchWindow::OpenSelected() {
  const std::optional<SearchHit> hit = SelectedHit();
  // With no selection or no open callback, nothing happens.
  if (hit && actions_.open) actions_.open(*hit);
}

void SearchWindow::AddSelectedToShelf() {
  const std::optional<SearchHit> hit = SelectedHit();
  if (!hit || !actions_.addToShelf) return;
  // The status line keeps the shelf callback's text until the next report redraws it.
  status_->setText(QStringFromGbk(actions_.addToShelf(*hit)));
}

}  // namespace qv
