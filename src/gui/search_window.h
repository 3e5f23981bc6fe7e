// 搜索结果: the window of the main window's search. The keyword of 编辑框_搜索 is looked for on
// the site of every rule that can search (BookSearch, on its own threads); what the sites answer
// is queued to the window thread and drawn as it comes: the books ranked, one line per book with
// its sites beneath it when several sites have it, and the sites that failed with their reasons
// below. 打开 (or a double-click) puts a book's address into 章节列表网址 and fetches its list;
// 加入书架 puts it on the shelf; 取消 or Esc ends the search.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "rules/rule.h"
#include "toc/book_search.h"

class QLabel;
class QListWidget;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace qv {

class SearchWindow : public QWidget {
  Q_OBJECT

 public:
  // Columns of 搜索结果列表.
  enum Column : int { kTitle, kAuthor, kLatest, kSites, kAddress, kColumns };

  struct Actions {
    // The rules to search with, read when a search starts.
    std::function<std::vector<Rule>()> rules;
    // 打开: the address into the main window and its list fetched.
    std::function<void(const SearchHit&)> open;
    // 加入书架: the book put on the shelf; returns what the status line says of it.
    std::function<Text(const SearchHit&)> addToShelf;
  };

  // A top-level window of `parent`, hidden until a search starts.
  SearchWindow(Actions actions, QWidget* parent);
  // Ends the search under way (its threads are waited for).
  ~SearchWindow() override;

  // Starts a search for `keyword` (the program's text); one under way is cancelled first.
  // Shows the window unless nothing could start; returns what Start did.
  SearchStart Search(const Text& keyword);
  // 取消: ends the search under way; what came so far stays.
  void Cancel();
  bool Running() const;
  // The search as last drawn.
  const SearchResults& Shown() const { return shown_; }

  // The hit of the selected line: a book's line gives its first site's.
  std::optional<SearchHit> SelectedHit() const;
  void OpenSelected();
  void AddSelectedToShelf();

  QTreeWidget* List() const { return list_; }
  QListWidget* Failures() const { return failures_; }
  QLabel* Status() const { return status_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  class Relay;
  void Build();
  // Draws a report of the search (window thread); reports of an earlier search are dropped.
  void Draw(const SearchResults& results, bool finished);
  void DrawButtons();
  std::optional<SearchHit> HitOf(const QTreeWidgetItem* item) const;

  Actions actions_;
  SearchResults shown_;
  bool running_ = false;
  int current_ = 0;  // the search whose reports are drawn
  QLabel* status_ = nullptr;
  QTreeWidget* list_ = nullptr;
  QLabel* failuresCaption_ = nullptr;
  QListWidget* failures_ = nullptr;
  QPushButton* open_ = nullptr;
  QPushButton* shelf_ = nullptr;
  QPushButton* cancel_ = nullptr;
  // The observer before the search: the search tells it until its threads are gone.
  std::unique_ptr<Relay> relay_;
  std::unique_ptr<BookSearch> search_;
};

}  // namespace qv
