// What the bookshelf does with its books, for every front end:
//   检查更新 — CheckShelfBook: a book's chapter list fetched into a table of its own (the
//     windows are not touched) and matched against the book's state; nothing is downloaded.
//   全部更新 / quorvane-cli update — ShelfUpdater::UpdateBook: the book's list fetched into the
//     front end's own table, then its new and missing chapters downloaded by the engine's normal
//     run (its progress, pause and stop, its honest outcomes), the book merged when nothing
//     failed.
// Both record what they learn on the shelf through the fetch's and the engine's own shelf
// notes (see NoteBookOnShelf), as every fetch and run does.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>

#include "download/download_engine.h"
#include "library/shelf.h"
#include "rules/rule_store.h"
#include "shell/ports.h"
#include "toc/chapter_list_fetch.h"

namespace qv {

// The rule a book is fetched with: its name and fields.
struct BookRule {
  Text name;
  RuleReading fields;
};
// The rule for an address; nullopt when there is none.
using RuleLookup = std::function<std::optional<BookRule>(const Text& address)>;

// Puts a rule's fields into the rule boxes and the capture box of `controls`, as the rule window
// shows them.
void ShowRuleInControls(Controls& controls, const RuleReading& rule);

// The folder a book folder's save folder is: its parent.
Text SaveFolderOf(const Text& bookFolder);

enum class ShelfOutcome {
  kChecked,       // the list was fetched and matched (检查更新)
  kUpToDate,      // nothing new or missing: nothing downloaded
  kSaved,         // every chapter downloaded and the book merged
  kSomeFailed,    // some chapters were given up (no merge), or the merge failed
  kStopped,       // stopped by the user
  kNoRule,        // no rule for the address
  kNeedsBrowser,  // the rule needs page capture, which this front end cannot do
  kListFailed,    // the chapter list could not be fetched
};

struct ShelfResult {
  ShelfOutcome outcome = ShelfOutcome::kListFailed;
  Text title;       // as fetched (the shelf's when the list was not fetched)
  int total = 0;    // chapters in the list
  int saved = 0;    // of those, saved
  int fresh = 0;    // new since the book's last run
  int downloaded = 0;  // saved by this update
  int failed = 0;      // given up by this update
  Text reason;      // why not, for the failed outcomes (CP936)
};

// One line about the result, in CP936: e.g. "共 45 章，已下载 40 章，新增 5 章".
Text DescribeShelfResult(const ShelfResult& result);

// 检查更新 of one book: fetches its list with its rule, matches it against its state and notes
// the figures on the shelf at `shelfPath`. `cancel` (when given) ends the fetch under way.
// Any thread; uses nothing of the windows.
ShelfResult CheckShelfBook(const ShelfBook& book, const RuleLookup& rules,
                           const std::filesystem::path& shelfPath,
                           const std::atomic<bool>* cancel = nullptr);

// Updates shelf books through a front end's table, controls, chapter-list fetch and engine, on
// the window thread (or the command line's main thread).
class ShelfUpdater {
 public:
  // Shows the book's rule in the windows (the address box holds the book's address when it is
  // called). Returns the rule's name, nullopt when there is none; `reason` set then.
  using RuleShower = std::function<std::optional<Text>(const ShelfBook& book, ShelfOutcome& why,
                                                       Text& reason)>;

  ShelfUpdater(ChapterTable& table, Controls& controls, ChapterListFetch& fetch,
               DownloadEngine& engine)
      : table_(table), controls_(controls), fetch_(fetch), engine_(engine) {}

  // Fetches the book's list and, when chapters are new or missing, downloads them with the
  // engine's normal run and merges the book when nothing failed (选择框_合并 checked for the run,
  // then put back). The save folder is the book's own.
  ShelfResult UpdateBook(const ShelfBook& book, const RuleShower& showRule);

 private:
  ChapterTable& table_;
  Controls& controls_;
  ChapterListFetch& fetch_;
  DownloadEngine& engine_;
};

}  // namespace qv
