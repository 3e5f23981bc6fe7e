// What the engine tests share: each test runs in its own temporary current directory (two
// levels below a sandbox, so a path that climbs out shows up in the sandbox), with the process
// objects made anew, a book session with a recording observer, and the local test site.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "download/book_session.h"
#include "download/download_state.h"
#include "library/book_files.h"
#include "pacing/site_pacing.h"
#include "rules/default_rules.h"
#include "rules/rule.h"
#include "test_site.h"
#include "text/encoding.h"

namespace qvtest {

namespace fs = std::filesystem;
using qv::Text;

// UTF-8 literal to CP936.
inline Text G(const char* utf8) { return qv::Utf8ToGbk(utf8); }
inline std::vector<Text> Gs(std::initializer_list<const char*> list) {
  std::vector<Text> out;
  for (const char* s : list) out.push_back(G(s));
  return out;
}

// The texts of `utf8Format` with "%d" replaced by 1, 2, ... n, in CP936.
inline std::vector<std::string> Numbered(const char* utf8Format, int n) {
  std::vector<std::string> out;
  for (int k = 1; k <= n; ++k) {
    std::string s = utf8Format;
    s.replace(s.find("%d"), 2, std::to_string(k));
    out.push_back(qv::Utf8ToGbk(s));
  }
  return out;
}

// Every file and folder under `root`, as paths relative to it (UTF-8).
inline std::set<std::string> TreeOf(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out.insert(fs::relative(e.path(), root).generic_string());
  }
  return out;
}

// Waits until `done` holds, looking every few ms; false when it still does not after `limit`.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Records what a session reports, from whichever thread reports it. Hooks run on the reporting
// thread, without the recorder's lock held (a hook may act on the session: pause, stop).
class SessionRecorder : public qv::SessionObserver {
 public:
  explicit SessionRecorder(qv::BookSession& session) : session_(session) {
    session_.AddObserver(this);
  }
  ~SessionRecorder() override { session_.RemoveObserver(this); }

  // Every status text a row showed, in order (a new list or a row edit starts them again).
  std::vector<Text> StatusHistory(int row) {
    std::lock_guard lock(mu_);
    const auto it = rowHistory_.find(row);
    return it == rowHistory_.end() ? std::vector<Text>{} : it->second;
  }
  // Every status line, in order.
  std::vector<Text> StatusLines() {
    std::lock_guard lock(mu_);
    return statusLines_;
  }
  std::vector<qv::SessionNotice> Notices() {
    std::lock_guard lock(mu_);
    return notices_;
  }
  std::vector<Text> NoticeTexts() {
    std::lock_guard lock(mu_);
    std::vector<Text> out;
    for (const auto& n : notices_) out.push_back(n.text);
    return out;
  }
  // Every progress reported, in order.
  std::vector<qv::BookProgress> ProgressHistory() {
    std::lock_guard lock(mu_);
    return progress_;
  }
  std::vector<int> TakenRows() {
    std::lock_guard lock(mu_);
    return taken_;
  }
  std::vector<qv::RunResult> Runs() {
    std::lock_guard lock(mu_);
    return runs_;
  }
  std::vector<qv::ListResult> Lists() {
    std::lock_guard lock(mu_);
    return lists_;
  }
  std::vector<int> PacedConnections() {
    std::lock_guard lock(mu_);
    return paced_;
  }
  // The session's activity (and pause) at every change.
  std::vector<std::pair<qv::SessionActivity, bool>> Activities() {
    std::lock_guard lock(mu_);
    return activities_;
  }

  // Hooks, run after the event is recorded.
  std::function<void(int row, const Text& status)> onRowStatus;
  std::function<void(int row)> onRowTaken;
  std::function<void(const Text& status)> onStatus;
  std::function<void(const qv::SessionNotice&)> onNotice;

  void RowsReset() override {
    const std::vector<qv::BookRow> rows = session_.Rows();
    std::lock_guard lock(mu_);
    rowHistory_.clear();
    for (size_t i = 0; i < rows.size(); ++i) {
      rowHistory_[static_cast<int>(i)].push_back(qv::StatusText(rows[i].state));
    }
  }
  void RowsChanged(const std::vector<int>& rows) override {
    for (int r : rows) {
      const Text status = qv::StatusText(session_.Row(r).state);
      bool fresh = false;
      {
        std::lock_guard lock(mu_);
        std::vector<Text>& h = rowHistory_[r];
        if (h.empty() || h.back() != status) {
          h.push_back(status);
          fresh = true;
        }
      }
      if (fresh && onRowStatus) onRowStatus(r, status);
    }
  }
  void RowTaken(int row) override {
    {
      std::lock_guard lock(mu_);
      taken_.push_back(row);
    }
    if (onRowTaken) onRowTaken(row);
  }
  void ProgressChanged() override {
    const qv::BookProgress p = session_.Progress();
    std::lock_guard lock(mu_);
    progress_.push_back(p);
  }
  void StatusChanged(const Text& text) override {
    {
      std::lock_guard lock(mu_);
      statusLines_.push_back(text);
    }
    if (onStatus) onStatus(text);
  }
  void ActivityChanged(qv::SessionActivity activity, bool paused) override {
    std::lock_guard lock(mu_);
    activities_.emplace_back(activity, paused);
  }
  void Notice(const qv::SessionNotice& notice) override {
    {
      std::lock_guard lock(mu_);
      notices_.push_back(notice);
    }
    if (onNotice) onNotice(notice);
  }
  void SitePaced(int connections) override {
    std::lock_guard lock(mu_);
    paced_.push_back(connections);
  }
  void ListFetched(const qv::ListResult& result) override {
    std::lock_guard lock(mu_);
    lists_.push_back(result);
  }
  void RunFinished(const qv::RunResult& result) override {
    std::lock_guard lock(mu_);
    runs_.push_back(result);
  }

 private:
  qv::BookSession& session_;
  std::mutex mu_;
  std::map<int, std::vector<Text>> rowHistory_;
  std::vector<Text> statusLines_;
  std::vector<qv::SessionNotice> notices_;
  std::vector<qv::BookProgress> progress_;
  std::vector<int> taken_;
  std::vector<qv::RunResult> runs_;
  std::vector<qv::ListResult> lists_;
  std::vector<int> paced_;
  std::vector<std::pair<qv::SessionActivity, bool>> activities_;
};

// The default rule of that name (UTF-8), decoded.
inline qv::Rule DefaultRule(const char* name) {
  for (const qv::SiteRule& stored : qv::DefaultRuleSet()) {
    if (qv::TextDecode(stored.ruleName) != G(name)) continue;
    qv::SiteRule plain;
    plain.ruleName = qv::TextDecode(stored.ruleName);
    for (qv::RuleField f : qv::kRuleFields) plain.Field(f) = qv::TextDecode(stored.Field(f));
    return qv::RuleOf(plain);
  }
  ADD_FAILURE() << "no default rule " << name;
  return {};
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldCwd_ = fs::current_path();
    char pattern[] = "/tmp/qv_session_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    sandbox_ = pattern;
    fs::create_directories(sandbox_ / "a" / "b");
    fs::current_path(sandbox_ / "a" / "b");
    qv::CreateProcessObjects();
    // Each test starts with sites nobody was refused by, and retries after a few ms.
    qv::SitePacing::Shared().ResetForTesting();
    qv::SetBackOffBaseForTesting(5);
    session = std::make_unique<qv::BookSession>(loader);
    recorder = std::make_unique<SessionRecorder>(*session);
    session->SetBook(G("天玄记"), G("张三"));
    session->SetRule(rule);
  }

  void TearDown() override {
    if (session) session->Shutdown();
    recorder.reset();
    session.reset();
    qv::ExitCleanup();
    qv::SetBackOffBaseForTesting(0);
    fs::current_path(oldCwd_);
    std::error_code ec;
    fs::remove_all(sandbox_, ec);
  }

  // The session's rule: these markers (the rest as it is).
  void SetMarkers(const Text& left, const Text& right) {
    rule.leftMarker = left;
    rule.rightMarker = right;
    session->SetRule(rule);
  }
  // The default rule of that name (UTF-8) becomes the session's rule.
  void UseDefaultRule(const char* name) {
    rule = DefaultRule(name);
    session->SetRule(rule);
  }
  void SetRule(qv::Rule r) {
    rule = std::move(r);
    session->SetRule(rule);
  }
  void SetOptions(const std::function<void(qv::SessionOptions&)>& change) {
    qv::SessionOptions o = session->Options();
    change(o);
    session->SetOptions(o);
  }

  // A row waiting for download whose link is its whole address.
  void AddRow(const Text& title, const Text& link, bool checked = true) {
    std::vector<qv::BookRow> rows = session->Rows();
    qv::BookRow row;
    row.number = qv::RowNumberText(static_cast<int>(rows.size()));
    row.title = title;
    row.link = link;
    row.address = link;
    row.checked = checked;
    rows.push_back(std::move(row));
    session->SetRows(std::move(rows));
  }
  void SetChecked(int row, bool on) { session->SetChecked(row, on); }

  // The session made anew with the same rule and options, as after the program's restart: all
  // it knows of the book is what the book's folder holds.
  void RestartSession() {
    const qv::SessionOptions options = session->Options();
    session->Shutdown();
    recorder.reset();
    session = std::make_unique<qv::BookSession>(loader);
    recorder = std::make_unique<SessionRecorder>(*session);
    session->SetRule(rule);
    session->SetOptions(options);
  }

  Text Status(int row) { return qv::StatusText(session->Row(row).state); }
  std::vector<Text> History(int row) { return recorder->StatusHistory(row); }

  // Downloads the checked rows and waits for the run's end.
  qv::RunResult Download() {
    if (!session->Download()) return qv::RunResult{};
    return session->WaitForRun();
  }
  // Fetches the list at `address` and waits for it.
  qv::ListResult FetchList(const std::string& address) {
    session->SetAddress(address);
    if (!session->FetchList()) return qv::ListResult{};
    return session->WaitForList();
  }

  std::string FileUtf8(const Text& gbkPath) { return qv::GbkToUtf8(qv::ReadFileBytes(gbkPath)); }

  fs::path sandbox_;
  fs::path oldCwd_;
  qv::Rule rule;
  qv::PageLoader* loader = nullptr;  // set before SetUp runs for capture tests
  std::unique_ptr<qv::BookSession> session;
  std::unique_ptr<SessionRecorder> recorder;
};

}  // namespace qvtest
