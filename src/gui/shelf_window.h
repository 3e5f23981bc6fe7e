// The bookshelf window (书架): the books of the shelf file with their figures, and 打开,
// 检查更新, 全部更新 and 移除. 检查更新 and 全部更新 run the engine's shelf update (shelf_runs.h):
// one book session per book, several books side by side; what the update tells comes from its
// threads and is gathered and drawn on the window thread, one queued call per batch. 打开 acts
// through the main window, given as an action by the engine session.
#pragma once

#include <QWidget>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "download/shelf_runs.h"
#include "library/shelf.h"

class QLabel;
class QSpinBox;
class QPushButton;
class QTableWidget;

namespace qv {

class ShelfWindow : public QWidget {
  Q_OBJECT

 public:
  // Columns of 书架列表.
  enum Column : int { kTitle, kAuthor, kRule, kCount, kChecked, kNew, kStatus, kColumns };

  struct Actions {
    // 打开: the book's address into the main window, and its list fetched.
    std::function<void(const ShelfBook&)> open;
    // Whether the main window is busy (a fetch or a run): 打开 and 全部更新 wait for it.
    std::function<bool()> busy;
    // The rule of an address, read on the window thread.
    RuleLookup rules;
    // What a merged book is written as (the main window's boxes when 全部更新 starts).
    std::function<BookFormats()> formats;
    // Page capture's browser for books whose rule needs it; null: such books are not updated.
    PageLoader* loader = nullptr;
    // Books updated at once, as the window starts; the user's change is told to `booksChanged`.
    int booksAtOnce = ShelfUpdateOptions{}.books;
    std::function<void(int)> booksChanged;
  };

  // The most books 全部更新 may run at once.
  static constexpr int kMostBooksAtOnce = 32;

  ShelfWindow(std::filesystem::path shelfPath, Actions actions, QWidget* parent = nullptr);
  // Stops a check or an update under way and waits for it.
  ~ShelfWindow() override;

  // The books as the shelf file holds them now.
  void Reload();
  void OpenSelected();
  void CheckForUpdates();
  void UpdateAll();
  void RemoveSelected();

  bool CheckUnderWay() const;
  bool UpdateUnderWay() const;
  // 停止更新 (the caption of 按钮_全部更新 while it works): every book under way stopped as 停止
  // stops a run, and no further book started.
  void StopUpdate();
  // Ends a check or an update under way without a word (the program is closing); does not wait.
  void StopAll();
  const std::vector<ShelfBook>& Books() const { return books_; }
  QTableWidget* List() const { return list_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // A check or an update under way, and what it told since the window last drew it.
  struct Run;

  void Build();
  void SetBusy(bool busy);
  // Every column as wide as its content, the title column at most about 18 characters.
  void FitColumns();
  void SetStatus(const Text& text);
  int SelectedRow() const;
  // Starts a check (checkOnly) or an update of every book on the shelf.
  void StartRun(bool checkOnly);
  // Draws what the run told (window thread); ends it once it has ended.
  void DrawRun();
  void EndRun();

  std::filesystem::path shelfPath_;
  Actions actions_;
  std::vector<ShelfBook> books_;
  // What the status column says of the books this window last checked or updated, by folder.
  std::map<Text, Text> statuses_;
  // How each book's part of the last check or update ended, by folder.
  std::map<Text, ShelfOutcome> outcomes_;
  QLabel* status_ = nullptr;
  QTableWidget* list_ = nullptr;
  QPushButton* open_ = nullptr;
  QPushButton* check_ = nullptr;
  QPushButton* updateAll_ = nullptr;
  QPushButton* remove_ = nullptr;
  QSpinBox* booksAtOnce_ = nullptr;  // 同时更新: books updated side by side
  bool stopAsked_ = false;
  int started_ = 0;  // books of the run under way whose turn came
  bool columnsFitted_ = false;
  std::shared_ptr<Run> run_;
};

}  // namespace qv
