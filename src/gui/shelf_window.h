// The bookshelf window (书架): the books of the shelf file with their figures, and 打开,
// 检查更新, 全部更新 and 移除. What the buttons do with a book is the engine's (shelf_runs.h);
// 打开 and 全部更新 act through the main window, given as actions by the engine session.
#pragma once

#include <QWidget>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "download/shelf_runs.h"
#include "library/shelf.h"

class QLabel;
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
    // One book of 全部更新, through the main window; returns when its run has ended.
    std::function<ShelfResult(const ShelfBook&)> update;
    // 停止更新: stops the run (or the list fetch) of the book being updated.
    std::function<void()> stop;
    // Whether the main window is busy (a fetch or a run): 打开 and 全部更新 wait for it.
    std::function<bool()> busy;
    // The rule of an address, read on the window thread.
    RuleLookup rules;
  };

  ShelfWindow(std::filesystem::path shelfPath, Actions actions, QWidget* parent = nullptr);
  // Ends a check under way and waits for it.
  ~ShelfWindow() override;

  // The books as the shelf file holds them now.
  void Reload();
  void OpenSelected();
  void CheckForUpdates();
  void UpdateAll();
  void RemoveSelected();

  bool CheckUnderWay() const { return checking_; }
  bool UpdateUnderWay() const { return updating_; }
  // Asks 全部更新 to go on to no further book (the run under way goes on).
  void EndUpdateAfterThisBook() { endUpdate_ = true; }
  // 停止更新 (the caption of 按钮_全部更新 while it works): no further book, and the book under
  // way stopped as 停止 stops a run.
  void StopUpdate();
  const std::vector<ShelfBook>& Books() const { return books_; }
  QTableWidget* List() const { return list_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Build();
  void SetBusy(bool busy);
  // Every column as wide as its content, the title column at most about 18 characters.
  void FitColumns();
  void ShowResult(size_t index, const Text& folder, const ShelfResult& result);
  void SetStatus(const Text& text);
  int SelectedRow() const;
  void EndCheck();

  std::filesystem::path shelfPath_;
  Actions actions_;
  std::vector<ShelfBook> books_;
  // What the status column says of the books this window last checked or updated, by folder.
  std::map<Text, Text> statuses_;
  // How each book's part of the last 检查更新 ended, by folder.
  std::map<Text, ShelfOutcome> checked_;
  QTableWidget* list_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* open_ = nullptr;
  QPushButton* check_ = nullptr;
  QPushButton* updateAll_ = nullptr;
  QPushButton* remove_ = nullptr;
  bool checking_ = false;
  bool updating_ = false;
  bool endUpdate_ = false;
  bool columnsFitted_ = false;
  std::atomic<bool> cancelCheck_{false};
  std::thread checker_;
};

}  // namespace qv
