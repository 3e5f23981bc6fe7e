// The main window and its book: the window works on one book at a time, the book session of the
// address box. The buttons call the session (the chapter list, the download, pause, stop, the
// merge, the table tools), and what the session reports is queued to the window thread and
// drawn there (SessionEvents): the chapter table, the book's labels, the status line, the
// progress bar, the buttons, the notices. Page capture loads its pages in the window's browser
// through BrowserPageLoader: the capture thread waits for a page, the window thread never waits
// for the capture.
#pragma once

#include <QObject>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "download/book_session.h"
#include "download/page_loader.h"
#include "download/shelf_runs.h"
#include "gui/session_events.h"
#include "toc/site_search.h"

namespace qv {

class FailureList;
class MainWindow;
class BrowserChecks;
class SearchWindow;
class ShelfWindow;
class WebEnginePageBrowser;

class EngineSession {
 public:
  // Connects every button of the window's engine; the window must outlive the session.
  explicit EngineSession(MainWindow& window);
  ~EngineSession();
  EngineSession(const EngineSession&) = delete;
  EngineSession& operator=(const EngineSession&) = delete;

  // The first step of the window's about-to-be-destroyed handling: every session's queued
  // chapters are dropped and the running ones finish (waited for), a chapter-list fetch under
  // way ends, and what the chapters came to is drawn.
  void OnClose();

  // Ctrl+Z: puts back the rows as they were before the last 删除选中部分 or move, once; a
  // fetch or a download forgets it. False when there is nothing to undo.
  bool UndoRowEdit();
  bool CanUndo() const { return undo_.has_value(); }

  // 按钮_书架: shows the bookshelf window (made the first time).
  void ShowShelf();
  // 按钮_失败章节: the list of the chapters given up, with 重试失败章节.
  void ShowFailures();
  FailureList* failureList() const { return failures_; }
  // The bookshelf window; null before 按钮_书架 was first pressed.
  ShelfWindow* shelfWindow() const { return shelf_; }
  // "书架.tsv" beside the rule file.
  static std::filesystem::path ShelfPath();

  // 按钮_搜索: the keyword of 编辑框_搜索 looked for on every rule's site, in the search
  // window (made the first time). Whether a search started.
  bool StartSearch();
  // The search window; null before the first search.
  SearchWindow* searchWindow() const { return search_; }

  // The embedded browser's check and login windows (the engine's check passer).
  BrowserChecks& browserChecks() { return *checks_; }
  // "cookies.txt" beside the rule file.
  static std::filesystem::path CookiePath();

  // The book of the window.
  BookSession& book() { return *book_; }
  // Nothing under way or left to report, everything reported drawn, and no notice of the
  // engine open: what a user waiting for the window to come to rest sees.
  bool Settled() const;

 private:
  // The session's rule, address and options as the windows hold them now.
  std::optional<Rule> ShownRule();
  std::optional<Rule> RuleForAddress();
  SessionOptions Options();
  // A control of the main window by name.
  QWidget* Find(const char* name) const;

  void FetchButtonClicked();
  void DownloadClicked();
  void PauseClicked();
  void StopClicked();
  void MergeClicked();
  void OpenChapterFile(int row, int column);
  // A table tool's outcome: its notice, the last-row box, the row it brings into view.
  void ShowToolOutcome(const ToolOutcome& outcome);
  void MoveClicked(MoveDirection direction);
  // Runs a tool that deletes or moves rows, keeping the rows before it for one undo.
  void UndoableRowEdit(const std::function<ToolOutcome()>& edit);

  // Draws a batch of what the session reported (window thread).
  void Draw(SessionBatch batch);
  void DrawActivity();
  void DrawProgress();
  void DrawBook();
  void ShowSessionNotice(const SessionNotice& notice);
  // 重试失败章节: the rows listed checked again and downloaded.
  void RetryRows(const std::vector<int>& rows);

  // The shelf's 打开: the book into the main window.
  void OpenShelfBook(const ShelfBook& book);
  // A book's address into 编辑框_章节列表网址, the window raised, and its list fetched.
  void OpenAddress(const Text& address);
  // 加入书架 of the search window: what the status line says of it.
  Text PutFoundBookOnShelf(const SearchHit& hit);

  MainWindow& window_;
  ShelfWindow* shelf_ = nullptr;  // owned here, parented to the main window
  SearchWindow* search_ = nullptr;  // the same
  FailureList* failures_ = nullptr;  // parented to the main window
  bool closing_ = false;
  // Only a fetched list can be downloaded (until the next fetch starts).
  bool downloadReady_ = false;
  // 取消 was pressed: the fetch button rests until the fetch has ended.
  bool cancelAsked_ = false;
  std::shared_ptr<int> openNotices_ = std::make_shared<int>(0);
  std::optional<std::vector<BookRow>> undo_;
  // Work for the page-capture browser, queued to the window thread.
  QObject browserQueue_;
  std::unique_ptr<WebEnginePageBrowser> browser_;
  std::unique_ptr<BrowserChecks> checks_;
  std::unique_ptr<BrowserPageLoader> loader_;
  std::unique_ptr<SessionEvents> events_;
  std::unique_ptr<BookSession> book_;
};

}  // namespace qv
