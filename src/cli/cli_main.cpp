// quorvane-cli: downloads a book from the command line with the window program's engine.
//
//   quorvane-cli info URL [--json]
//   quorvane-cli download URL [--from N] [--to M] [--jobs N] [--no-merge] [--dir DIR]
//                             [--epub] [--no-txt] [--quiet]
//   quorvane-cli update [BOOK...] [--jobs N] [--epub] [--no-txt] [--quiet]
//   quorvane-cli rules [NAME]
//
// The commands read the rule file beside the executable (or --rules FILE), fetch the chapter
// list with ChapterListFetch and download with DownloadEngine, both behind the terminal versions
// of the window interfaces; the books go on the bookshelf beside the rule file, the window's.
// Texts are CP936 inside and UTF-8 on the terminal.
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/terminal_ports.h"
#include "download/download_engine.h"
#include "download/download_state.h"
#include "download/engine_texts.h"
#include "download/shelf_runs.h"
#include "library/shelf.h"
#include "rules/rule_store.h"
#include "rules/safe_file.h"
#include "rules/xml_tree.h"
#include "text/address.h"
#include "text/encoding.h"
#include "text/gbk_text.h"
#include "toc/chapter_list_fetch.h"

namespace fs = std::filesystem;

namespace qv::cli {
namespace {

constexpr const char* kVersion = "quorvane-cli 1.0";

// The update command keeps the largest code met, so 2 outranks 1; 130 is set directly when
// interrupted, 128 plus SIGINT's number as shells report it.
enum Exit : int { kExitOk = 0, kExitSomeFailed = 1, kExitUsage = 2, kExitInterrupted = 130 };

// Set only by the signal handler and polled by the list-fetch loop and the pump hooks; atomic so
// the handler's store is seen by them.
std::atomic<bool> gInterrupted{false};

// Does nothing but set the flag; the loops that poll it do the stopping.
void OnInterrupt(int) { gInterrupted.store(true); }

void InstallInterruptHandler() {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  // A second Ctrl-C ends the program at once (a temporary file it leaves is removed by the
  // next run in that folder).
  sa.sa_flags = SA_RESETHAND;
  // Installed only by download and update; info and rules keep the default action, so Ctrl-C ends
  // them at once.
  sigaction(SIGINT, &sa, nullptr);
}

// U converts internal CP936 text for the terminal, G converts terminal input back.
std::string U(const Text& gbk) { return GbkToUtf8(gbk); }
Text G(const std::string& utf8) { return Utf8ToGbk(utf8); }

// Both take OutputLock, so lines written from the engine's callbacks never interleave; Out flushes
// so a piped stdout still shows each line as it comes.
void Err(const std::string& line) {
  std::lock_guard out(OutputLock());
  std::fprintf(stderr, "quorvane-cli: %s\n", line.c_str());
}

void Out(const std::string& line) {
  std::lock_guard out(OutputLock());
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

const char* kMainHelp =
    "Usage: quorvane-cli [--rules FILE] COMMAND [OPTION]...\n"
    "Downloads serialised novels chapter by chapter with the rules of \"下载配置.xml\".\n"
    "\n"
    "Commands:\n"
    "  info URL        the rule, title, author and chapters of a chapter-list address\n"
    "  download URL    download the chapters and merge the book\n"
    "  update [BOOK]   download the new and missing chapters of the shelf's books\n"
    "  rules [NAME]    list the rules, or show one rule's fields\n"
    "\n"
    "  --rules FILE    use this rule file instead of the one beside the program\n"
    "  --help          show this help (COMMAND --help: the command's own)\n"
    "  --version       show the version\n"
    "\n"
    "Exit status: 0 all done, 1 some chapters failed, 2 usage error / no rule / unreadable\n"
    "rule file / chapter list not fetched, 130 interrupted.\n";

const char* kInfoHelp =
    "Usage: quorvane-cli info URL [--json]\n"
    "Shows the rule found for the address, the book's title and author, the chapter count\n"
    "and the first and last chapters.\n"
    "\n"
    "  --json          machine-readable output\n"
    "  --rules FILE    use this rule file\n";

const char* kDownloadHelp =
    "Usage: quorvane-cli download URL [OPTION]...\n"
    "Downloads the book's chapters into its folder and merges \"书名(作者).txt\".\n"
    "\n"
    "  --from N        first row of the chapter list to download (1-based)\n"
    "  --to M          last row to download\n"
    "  --jobs N        chapters fetched at once (1-64, default 20)\n"
    "  --no-merge      download the chapters only\n"
    "  --dir DIR       the save folder (default: the current directory)\n"
    "  --epub          write the EPUB book as well\n"
    "  --no-txt        do not write the TXT book\n"
    "  --quiet         print only the summary and the failures\n"
    "  --rules FILE    use this rule file\n"
    "\n"
    "Ctrl-C stops the run: the chapters under way finish, the rest are not fetched (exit 130).\n"
    "A second Ctrl-C ends the program at once.\n";

const char* kUpdateHelp =
    "Usage: quorvane-cli update [BOOK]... [OPTION]...\n"
    "For every book of the bookshelf (\"书架.tsv\" beside the rule file), or the books named\n"
    "by their title or their folder: fetches the chapter list, downloads the chapters that are\n"
    "new or missing, and merges the book when none failed. One summary line per book.\n"
    "\n"
    "  --jobs N        chapters fetched at once (1-64, default 20)\n"
    "  --epub          write the EPUB book as well\n"
    "  --no-txt        do not write the TXT book\n"
    "  --quiet         print only the summaries and the failures\n"
    "  --rules FILE    use this rule file (and the bookshelf beside it)\n"
    "\n"
    "Exit status: 0 every book up to date, 1 some chapters failed, 2 a book without a rule or\n"
    "whose chapter list could not be fetched (or a usage error), 130 interrupted.\n";

const char* kRulesHelp =
    "Usage: quorvane-cli rules [NAME]\n"
    "Lists the rules (name and site), or shows the fields of the rule NAME.\n"
    "\n"
    "  --rules FILE    use this rule file\n";

// Prints the problem and the help on stderr and returns 2, so callers return its result directly.
int Usage(const std::string& problem, const char* help) {
  Err(problem);
  std::fprintf(stderr, "%s", help);
  return kExitUsage;
}

// Parses a whole decimal number in [lo, hi].
std::optional<int> ParseCount(const char* s, int lo, int hi) {
  // An empty string is refused here, since strtol would give 0 and leave end at the start.
  if (s == nullptr || *s == '\0') return std::nullopt;
  char* end = nullptr;
  // Cleared first because strtol only sets errno on overflow; the end check refuses trailing text,
  // e.g. "5x", and the bounds refuse "65" for 1..64. Leading spaces are skipped by strtol and so
  // accepted.
  errno = 0;
  const long v = std::strtol(s, &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return std::nullopt;
  return static_cast<int>(v);
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// The rule file: where it is, and whether it could be read.
struct RuleFile {
  RuleStore store;
  fs::path path;
};

// Reads the /proc/self/exe link; when it cannot be read, the working directory stands in.
fs::path ProgramFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

// Opens the rule file (creating the default one when it is missing). False, with the reason
// printed, when it cannot be read: such a file is left exactly as it is.
bool OpenRuleFile(const std::string& rulesOption, RuleFile& out) {
  // A relative --rules path is made absolute, so the bookshelf found beside it does not depend on
  // later directory changes.
  out.path = rulesOption.empty() ? ProgramFolder() / FsPath(RuleFileName())
                                 : fs::absolute(fs::path(rulesOption));
  out.store = RuleStore::AtFile(out.path);
  out.store.EnsureFile();
  // Read and parsed only to check it: a file without the rule root makes the caller exit with 2
  // before anything writes to it.
  const std::optional<std::string> bytes = ReadFileBytes(out.path);
  if (!bytes) {
    Err("cannot read the rule file " + out.path.string());
    return false;
  }
  std::optional<XmlDocument> doc = ParseXml(*bytes);
  if (!doc || doc->FindRoot(RuleRootName()) == nullptr) {
    Err("the rule file " + out.path.string() + " is unreadable (not a rule file); left unchanged");
    return false;
  }
  return true;
}

// The rule whose site matches the address's host: its 0-based index, -1 when none.
struct FoundRule {
  int index = -1;
  Text name;
  RuleReading fields;
};

FoundRule FindRule(const RuleFile& rules, const Text& address) {
  FoundRule found;
  // Matched by the address's host; ListNames is checked against the index before use, and ReadRule
  // takes the 1-based position, hence the +1.
  found.index = FindRuleIndex(HostOfAddress(address), {}, rules.store);
  if (found.index >= 0) {
    const std::vector<Text> names = rules.store.ListNames();
    if (static_cast<size_t>(found.index) < names.size()) found.name = names[found.index];
    found.fields = rules.store.ReadRule(found.index + 1);
  }
  return found;
}

// The engine's windows and objects for one book, with the rule's fields shown in the boxes.
class Session {
 public:
  // Creates the process objects first, then puts the controls in their starting state: capture
  // off, TXT and merge on, EPUB off, pause, stop and merge buttons disabled. Callers change the
  // checks afterwards.
  Session(const FoundRule& rule, const Text& address, std::filesystem::path shelf)
      : shelf_(std::move(shelf)), rule_(rule.name) {
    CreateProcessObjects();
    controls.SetText(Ctl::AddressBox, address);
    ShowRuleInControls(controls, rule.fields);
    controls.SetChecked(Ctl::CaptureCheck, false);
    controls.SetText(Ctl::PauseButton, DownloadTexts().pause);
    controls.SetText(Ctl::MergeButton, Utf8ToGbk("合并全本"));
    controls.SetChecked(Ctl::TxtCheck, true);
    controls.SetChecked(Ctl::EpubCheck, false);
    controls.SetChecked(Ctl::MergeCheck, true);
    controls.SetEnabled(Ctl::PauseButton, false);
    controls.SetEnabled(Ctl::StopButton, false);
    controls.SetEnabled(Ctl::MergeButton, false);
  }
  // Tears down in reverse: the fetch, then the pool through the controls, then the engine, and
  // ExitCleanup last to pair with the constructor's CreateProcessObjects.
  ~Session() {
    fetch.reset();
    StopPoolOnClose(controls);
    engine.reset();
    ExitCleanup();
  }

  // Fetches the chapter list into the table. False with the reason printed when it failed or
  // was interrupted (`interrupted` then set).
  // The list fetch and the engine, both noting their book on the shelf.
  void MakeFetch() {
    // Each call replaces the previous fetch; the rule name is captured by value for the shelf to
    // read later.
    fetch = std::make_unique<ChapterListFetch>(table, controls);
    fetch->SetShelf(shelf_, [name = rule_] { return name; });
  }
  void MakeEngine() {
    engine = std::make_unique<DownloadEngine>(table, controls);
    engine->SetShelf(shelf_);
    engine->SetRuleName(rule_);
  }

  // Chapters saved earlier in the book's folder inside `saveFolder` come up unchecked.
  bool FetchList(bool& interrupted, const Text& saveFolder = {}) {
    // Polls every 5 ms until the fetch stops; the first interrupt seen cancels it once, and the
    // loop still waits for it to end before Shutdown.
    MakeFetch();
    fetch->SetSaveFolder(saveFolder);
    fetch->Start();
    bool cancelled = false;
    while (fetch->Running()) {
      if (gInterrupted.load() && !cancelled) {
        fetch->Cancel();
        cancelled = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    fetch->Shutdown();
    // An interrupt that arrives after the fetch ended still counts as interrupted.
    if (cancelled || gInterrupted.load()) {
      interrupted = true;
      return false;
    }
    NoticeStyle style;
    Text notice;
    // Success needs a last notice that is not an error; no notice at all is a failure.
    if (!controls.LastNotice(style, notice) || style == NoticeStyle::kError) {
      // The error notice has been printed; say what it was about.
      Err("the chapter list could not be fetched: " + U(controls.GetText(Ctl::StatusLabel)));
      return false;
    }
    return true;
  }

  // Public so the commands read rows, cells and labels directly.
  TerminalTable table;
  TerminalControls controls;
  std::unique_ptr<ChapterListFetch> fetch;
  std::unique_ptr<DownloadEngine> engine;

 private:
  std::filesystem::path shelf_;
  Text rule_;
};

bool NeedsCapture(const FoundRule& rule) {
  // True after printing the reason, so callers can exit at once.
  if (!rule.fields.pageCapture) return false;
  Err("the rule \"" + U(rule.name) +
      "\" needs the embedded browser (页面抓取); use the window program quorvane for this site");
  return true;
}

bool NoRule(const FoundRule& rule, const Text& address) {
  if (rule.index >= 0) return false;
  Err("no rule for the site " + U(HostOfAddress(address)) + " in the rule file");
  return true;
}

int CmdInfo(const RuleFile& rules, const std::string& url, bool json) {
  const Text address = G(url);
  const FoundRule rule = FindRule(rules, address);
  if (rule.index < 0) {
    // With --json, stdout still gets a line when no rule matches, beside the error on stderr.
    if (json) Out("{\"rule\":null}");
    NoRule(rule, address);
    return kExitUsage;
  }
  if (NeedsCapture(rule)) return kExitUsage;
  // No shelf path: info leaves the bookshelf alone.
  Session s(rule, address, {});
  bool interrupted = false;
  if (!s.FetchList(interrupted)) return interrupted ? kExitInterrupted : kExitUsage;
  const int rows = s.table.RowCount();
  const std::string title = U(s.controls.GetText(Ctl::TitleLabel));
  const std::string author = U(s.controls.GetText(Ctl::AuthorLabel));
  // Empty when the list has no rows; the JSON then writes null, e.g.
  // "chapters":0,"first":null,"last":null.
  const std::string first = rows > 0 ? U(s.table.CellText(0, kColTitle)) : "";
  const std::string last = rows > 0 ? U(s.table.CellText(rows - 1, kColTitle)) : "";
  if (json) {
    Out("{\"rule\":" + JsonString(U(rule.name)) + ",\"site\":" + JsonString(U(rule.fields.site)) +
        ",\"title\":" + JsonString(title) + ",\"author\":" + JsonString(author) +
        ",\"chapters\":" + std::to_string(rows) + ",\"first\":" +
        (rows > 0 ? JsonString(first) : "null") + ",\"last\":" +
        (rows > 0 ? JsonString(last) : "null") + "}");
  } else {
    Out("Rule:     " + U(rule.name) + " (" + U(rule.fields.site) + ")");
    Out("Title:    " + title);
    Out("Author:   " + author);
    Out("Chapters: " + std::to_string(rows));
    if (rows > 0) {
      Out("First:    " + first);
      Out("Last:     " + last);
    }
  }
  return kExitOk;
}

struct DownloadOptions {
  // from and to are 1-based and inclusive.
  int from = 0;  // 0: from the first row
  int to = 0;    // 0: to the last row
  int jobs = 20;
  bool merge = true;
  bool txt = true;
  bool epub = false;
  bool quiet = false;
  std::string dir;
};

int CmdDownload(const RuleFile& rules, const std::string& url, const DownloadOptions& o) {
  const Text address = G(url);
  const FoundRule rule = FindRule(rules, address);
  if (NoRule(rule, address) || NeedsCapture(rule)) return kExitUsage;
  // Installed only after the rule checks, so Ctrl-C before then ends the program at once.
  InstallInterruptHandler();

  Session s(rule, address, ShelfPathBeside(rules.path));
  bool interrupted = false;
  // The save folder lets the fetch leave chapters saved earlier unchecked.
  if (!s.FetchList(interrupted, G(o.dir))) return interrupted ? kExitInterrupted : kExitUsage;

  const int rows = s.table.RowCount();
  const int from = o.from > 0 ? o.from : 1;
  const int to = o.to > 0 ? o.to : rows;
  // Checked only when a bound was given: with 30 rows, --from 10 runs rows 10..30, while --to 40
  // or --from 40 is refused.
  if ((o.from > 0 || o.to > 0) && (from > rows || to > rows || from > to)) {
    Err("rows " + std::to_string(from) + ".." + std::to_string(to) +
        " are not in the chapter list (" + std::to_string(rows) + " chapters)");
    return kExitUsage;
  }
  // The rows asked for that the book state does not know as saved: the fetch left them checked.
  int toFetch = 0;
  // Rows outside the range are unchecked; rows inside stay checked only if the fetch left them so.
  // E.g. range 1..10 with 3 saved before gives toFetch 7, total 10, savedBefore 3.
  for (int r = 0; r < rows; ++r) {
    const bool wanted = r + 1 >= from && r + 1 <= to && s.table.CheckState(r) == kChecked;
    s.table.SetCheckState(r, wanted ? kChecked : kUnchecked);
    toFetch += wanted ? 1 : 0;
  }
  // No rows gives 0, whatever the bounds.
  const int total = rows > 0 ? to - from + 1 : 0;
  const int savedBefore = total - toFetch;

  Controls& c = s.controls;
  c.SetChecked(Ctl::MergeCheck, o.merge);
  c.SetChecked(Ctl::TxtCheck, o.txt);
  c.SetChecked(Ctl::EpubCheck, o.epub);

  // Quiet wins; the live line only when stderr is a terminal, otherwise one line per chapter for
  // logs and pipes.
  const ProgressMode mode = o.quiet                 ? ProgressMode::kQuiet
                            : isatty(STDERR_FILENO) ? ProgressMode::kLiveLine
                                                    : ProgressMode::kPerChapter;
  s.controls.SetProgressMode(mode);
  s.controls.SetFailureSource([] { return TheDownloadState().failedCount->Get(); });
  std::atomic<int> finished{0};
  if (mode == ProgressMode::kPerChapter) {
    // Numbers lines in the order chapters finish, against the total rows asked for.
    s.table.SetFinishedHandler([&](int row, const Text& status) {
      const int n = finished.fetch_add(1) + 1;
      Out("[" + std::to_string(n) + "/" + std::to_string(total) + "] " +
          std::to_string(row + 1) + " " + U(s.table.CellText(row, kColTitle)) + ": " +
          U(status));
    });
  }

  s.MakeEngine();
  if (!o.dir.empty()) {
    std::error_code ec;
    // The error_code form does not throw; the folder and its parents are created before the engine
    // is told of it.
    fs::create_directories(fs::path(o.dir), ec);
    s.engine->SetSaveFolder(G(o.dir));
  }
  DownloadEngine& engine = *s.engine;
  bool stopped = false;
  // Stops the run once, on the first pump that sees the interrupt flag.
  s.controls.SetPumpHook([&] {
    if (gInterrupted.load() && !stopped) {
      stopped = true;
      engine.StopDownload();
    }
  });
  // The pool at the chosen size; the run finds it running.
  DownloadPool().Start(std::min(o.jobs, 5), o.jobs);

  const auto started = std::chrono::steady_clock::now();
  // With nothing to fetch and no merge wanted, neither starts and the summary reports only what
  // was saved before.
  if (toFetch > 0) {
    engine.StartDownload();
  } else if (o.merge) {
    // Every chapter asked for was saved before: the book is merged from them.
    engine.MergeButtonHandler();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  s.controls.EndProgressLine();

  // Every requested row that is not saved, with its status as the reason.
  const EngineTexts& t = DownloadTexts();
  int saved = 0;
  std::vector<std::string> failures;
  // A row counts as saved only when its status equals the engine's saved text; after a stop,
  // unsaved rows are not listed as failures.
  for (int r = from - 1; r < to && r < rows; ++r) {
    const Text status = s.table.CellText(r, kColStatus);
    if (status == t.saved) {
      ++saved;
    } else if (!stopped) {
      failures.push_back(std::to_string(r + 1) + " " + U(s.table.CellText(r, kColTitle)) + ": " +
                         (status.empty() ? "not downloaded" : U(status)));
    }
  }
  char rate[64];
  // Only chapters saved by this run count: 50 saved with 10 before, in 8 s, prints 5.0.
  std::snprintf(rate, sizeof rate, "%.1f", seconds > 0 ? (saved - savedBefore) / seconds : 0.0);
  const std::string book = U(s.controls.GetText(Ctl::TitleLabel)) + "(" +
                           U(s.controls.GetText(Ctl::AuthorLabel)) + ")";
  Out(book + ": " + std::to_string(saved) + " of " + std::to_string(total) + " chapters saved (" +
      std::to_string(savedBefore) + " before this run), " + std::to_string(total - saved) +
      " not, in " + std::to_string(static_cast<int>(seconds)) + " s (" + rate + " chapters/s)");
  // An interrupt outranks failures and the merge check.
  if (stopped) {
    Out("interrupted: the chapters under way finished, the queued ones were dropped");
    return kExitInterrupted;
  }
  if (!failures.empty()) {
    Out("failed:");
    for (const std::string& f : failures) Out("  " + f);
    return kExitSomeFailed;
  }
  if (o.merge) {
    const Text status = s.controls.GetText(Ctl::StatusLabel);
    // The merge is judged by the status label holding the finished-book text.
    if (status != t.bookDone) {
      // The notice with the reason has been printed on stderr.
      Out("merge failed: " + U(status));
      return kExitSomeFailed;
    }
    Out("book: " + U(engine.BookFilePath()) + (o.epub ? ", " + U(engine.EpubFilePath()) : ""));
  }
  return kExitOk;
}

// The shelf's books that `names` name, by title, folder or the folder's own name; every book
// when none is named. False, with the name printed, when a name names no book.
bool SelectBooks(const std::vector<ShelfBook>& books, const std::vector<std::string>& names,
                 std::vector<ShelfBook>& out) {
  // Every book when no name is given; otherwise a name may match several books, each book is added
  // once in the order first named, and a name matching none stops the command.
  if (names.empty()) {
    out = books;
    return true;
  }
  std::vector<bool> taken(books.size(), false);
  for (const std::string& name : names) {
    const Text wanted = G(name);
    const Text folder = AbsoluteFolder(wanted);
    bool found = false;
    for (size_t i = 0; i < books.size(); ++i) {
      const ShelfBook& b = books[i];
      const size_t slash = b.folder.find_last_of('/');
      const Text base = slash == Text::npos ? b.folder : b.folder.substr(slash + 1);
      // A name matches the title, the folder made absolute, or the folder's last path part.
      if (b.title == wanted || b.folder == folder || base == wanted) {
        found = true;
        if (!taken[i]) out.push_back(b);
        taken[i] = true;
      }
    }
    if (!found) {
      Err("no book \"" + name + "\" on the bookshelf");
      return false;
    }
  }
  return true;
}

int CmdUpdate(const RuleFile& rules, const std::vector<std::string>& names,
              const DownloadOptions& o) {
  const fs::path shelfPath = ShelfPathBeside(rules.path);
  bool readable = true;
  // An unreadable shelf stops the command before anything changes.
  const std::vector<ShelfBook> shelf = Shelf(shelfPath).Books(&readable);
  if (!readable) {
    Err("the bookshelf " + shelfPath.string() + " is unreadable; left unchanged");
    return kExitUsage;
  }
  std::vector<ShelfBook> books;
  if (!SelectBooks(shelf, names, books)) return kExitUsage;
  if (books.empty()) {
    Out("the bookshelf " + shelfPath.string() + " has no books");
    return kExitOk;
  }
  InstallInterruptHandler();
  const ProgressMode mode = o.quiet                 ? ProgressMode::kQuiet
                            : isatty(STDERR_FILENO) ? ProgressMode::kLiveLine
                                                    : ProgressMode::kPerChapter;
  int code = kExitOk;
  std::vector<std::string> failures;
  for (const ShelfBook& book : books) {
    const std::string name = U(book.title) + "(" + U(book.author) + ")";
    // Checked before each book, so an interrupt between books ends the loop.
    if (gInterrupted.load()) break;
    const FoundRule rule = FindRule(rules, book.address);
    if (rule.index < 0) {
      Out(name + ": no rule for the site " + U(HostOfAddress(book.address)));
      code = std::max<int>(code, kExitUsage);
      continue;
    }
    if (rule.fields.pageCapture) {
      Out(name + ": the rule \"" + U(rule.name) +
          "\" needs the embedded browser (页面抓取); update it in the window program quorvane");
      code = std::max<int>(code, kExitUsage);
      continue;
    }

    // Each book gets its own session, so the process objects are created and cleaned up per book.
    Session s(rule, book.address, shelfPath);
    Controls& c = s.controls;
    c.SetChecked(Ctl::TxtCheck, o.txt);
    c.SetChecked(Ctl::EpubCheck, o.epub);
    s.controls.SetProgressMode(mode);
    s.controls.SetFailureSource([] { return TheDownloadState().failedCount->Get(); });
    std::atomic<int> finished{0};
    if (mode == ProgressMode::kPerChapter) {
      s.table.SetFinishedHandler([&](int row, const Text& status) {
        const int n = finished.fetch_add(1) + 1;
        Out("[" + std::to_string(n) + "] " + std::to_string(row + 1) + " " +
            U(s.table.CellText(row, kColTitle)) + ": " + U(status));
      });
    }
    s.MakeFetch();
    s.MakeEngine();
    ChapterListFetch& fetch = *s.fetch;
    DownloadEngine& engine = *s.engine;
    bool stopped = false;
    // Stops once, cancelling whichever of the list fetch and the run is under way.
    s.controls.SetPumpHook([&] {
      if (!gInterrupted.load() || stopped) return;
      stopped = true;
      if (fetch.Running()) fetch.Cancel();
      if (engine.IsRunning()) engine.StopDownload();
    });
    DownloadPool().Start(std::min(o.jobs, 5), o.jobs);

    ShelfUpdater updater(s.table, s.controls, fetch, engine);
    const ShelfResult r = updater.UpdateBook(
        book, [&](const ShelfBook&, ShelfOutcome&, Text&) { return std::optional<Text>(rule.name); });
    s.controls.EndProgressLine();
    fetch.Shutdown();
    // A fetch cancelled by Ctrl-C, or a run stopped by it.
    if (stopped || gInterrupted.load()) {
      Out(name + ": interrupted, " + std::to_string(r.downloaded) +
          " chapters saved before the stop");
      code = kExitInterrupted;
      break;
    }
    const std::string figures = std::to_string(r.saved) + " of " + std::to_string(r.total) +
                                " chapters saved";
    switch (r.outcome) {
      case ShelfOutcome::kUpToDate:
        Out(name + ": up to date, " + figures);
        break;
      case ShelfOutcome::kSaved:
        Out(name + ": " + std::to_string(r.downloaded) + " new or missing chapters saved, " +
            figures + ", book merged");
        break;
      case ShelfOutcome::kSomeFailed: {
        Out(name + ": " + std::to_string(r.downloaded) + " chapters saved, " +
            std::to_string(r.failed) + " not, " + figures + ", not merged" +
            (r.reason.empty() ? "" : ": " + U(r.reason)));
        const EngineTexts& t = DownloadTexts();
        // Rows still checked after the run are listed; an empty or saved status is shown as not
        // downloaded.
        for (int row = 0; row < s.table.RowCount(); ++row) {
          if (s.table.CheckState(row) != kChecked) continue;
          const Text status = s.table.CellText(row, kColStatus);
          failures.push_back(name + " " + std::to_string(row + 1) + " " +
                             U(s.table.CellText(row, kColTitle)) + ": " +
                             (status.empty() || status == t.saved ? "not downloaded" : U(status)));
        }
        code = std::max<int>(code, kExitSomeFailed);
        break;
      }
      // Every other outcome is reported as a list failure with exit 2.
      case ShelfOutcome::kListFailed:
      case ShelfOutcome::kNoRule:
      case ShelfOutcome::kNeedsBrowser:
      case ShelfOutcome::kChecked:
      case ShelfOutcome::kStopped:
        Out(name + ": the chapter list could not be fetched: " + U(r.reason));
        code = std::max<int>(code, kExitUsage);
        break;
    }
  }
  if (!failures.empty()) {
    Out("failed:");
    for (const std::string& f : failures) Out("  " + f);
  }
  return code;
}

int CmdRules(const RuleFile& rules, const std::optional<std::string>& name) {
  const std::vector<Text> names = rules.store.ListNames();
  if (!name) {
    for (size_t i = 0; i < names.size(); ++i) {
      // Only the site field is read for the listing.
      const RuleReading r = rules.store.ReadRule(static_cast<int>(i) + 1, {RuleField::kSite});
      Out(U(names[i]) + "\t" + U(r.site));
    }
    return kExitOk;
  }
  const Text wanted = G(*name);
  for (size_t i = 0; i < names.size(); ++i) {
    // Exact name match; the first rule of that name is shown.
    if (names[i] != wanted) continue;
    const RuleReading r = rules.store.ReadRule(static_cast<int>(i) + 1);
    Out("名称: " + U(names[i]));
    Out("网址: " + U(r.site));
    Out("列表正则: " + U(r.listPattern));
    Out("小说名正则: " + U(r.titlePattern));
    Out("小说作者正则: " + U(r.authorPattern));
    Out("章节内容左: " + U(r.leftMarker));
    Out("章节内容右: " + U(r.rightMarker));
    Out(std::string("页面抓取: ") + (r.pageCapture ? "真" : "假"));
    return kExitOk;
  }
  Err("no rule named \"" + *name + "\"");
  return kExitUsage;
}

int Run(int argc, char** argv) {
  // Numbered from 1000 so they never collide with a character option.
  enum : int {
    kOptHelp = 1000, kOptVersion, kOptRules, kOptJson, kOptFrom, kOptTo, kOptJobs,
    kOptNoMerge, kOptDir, kOptEpub, kOptNoTxt, kOptQuiet,
  };
  static const option kOptions[] = {
      {"help", no_argument, nullptr, kOptHelp},      {"version", no_argument, nullptr, kOptVersion},
      {"rules", required_argument, nullptr, kOptRules}, {"json", no_argument, nullptr, kOptJson},
      {"from", required_argument, nullptr, kOptFrom}, {"to", required_argument, nullptr, kOptTo},
      {"jobs", required_argument, nullptr, kOptJobs}, {"no-merge", no_argument, nullptr, kOptNoMerge},
      {"dir", required_argument, nullptr, kOptDir},  {"epub", no_argument, nullptr, kOptEpub},
      {"no-txt", no_argument, nullptr, kOptNoTxt},   {"quiet", no_argument, nullptr, kOptQuiet},
      {nullptr, 0, nullptr, 0},
  };
  bool help = false, version = false, json = false;
  std::string rulesOption;
  DownloadOptions d;
  std::vector<std::string> words;
  // Options may come before or after the command; "--" ends them.
  opterr = 0;
  optind = 1;
  for (;;) {
    int index = 0;
    // "+" stops getopt at the first word that is not an option; the word is taken and the scan
    // resumes, so options may follow the command.
    const int opt = getopt_long(argc, argv, "+", kOptions, &index);
    if (opt == -1) {
      if (optind >= argc) break;
      // After "--" getopt has consumed it and stops: every remaining argument is a word, e.g.
      // download -- -x gives the address -x. The optind check keeps argv[0] out.
      if (std::string(argv[optind - 1]) == "--" && optind > 1) {
        for (int i = optind; i < argc; ++i) words.emplace_back(argv[i]);
        break;
      }
      words.emplace_back(argv[optind++]);
      continue;
    }
    switch (opt) {
      case kOptHelp: help = true; break;
      case kOptVersion: version = true; break;
      case kOptRules: rulesOption = optarg; break;
      case kOptJson: json = true; break;
      case kOptFrom:
        if (auto v = ParseCount(optarg, 1, 1 << 30)) {
          d.from = *v;
        } else {
          return Usage("--from needs a row number of 1 or more", kDownloadHelp);
        }
        break;
      case kOptTo:
        if (auto v = ParseCount(optarg, 1, 1 << 30)) {
          d.to = *v;
        } else {
          return Usage("--to needs a row number of 1 or more", kDownloadHelp);
        }
        break;
      case kOptJobs:
        if (auto v = ParseCount(optarg, 1, 64)) {
          d.jobs = *v;
        } else {
          return Usage("--jobs needs a number from 1 to 64", kDownloadHelp);
        }
        break;
      case kOptNoMerge: d.merge = false; break;
      case kOptDir: d.dir = optarg; break;
      case kOptEpub: d.epub = true; break;
      case kOptNoTxt: d.txt = false; break;
      case kOptQuiet: d.quiet = true; break;
      default: {
        // The argument getopt last looked at, which is the bad one.
        const std::string bad = optind > 0 && optind <= argc ? argv[optind - 1] : "?";
        return Usage("unknown option or missing value: " + bad, kMainHelp);
      }
    }
  }
  // --version is answered before --help.
  if (version) {
    Out(kVersion);
    return kExitOk;
  }
  const std::string command = words.empty() ? "" : words[0];
  if (help) {
    // The help of the command named, or the main help.
    const char* text = command == "info"       ? kInfoHelp
                       : command == "download" ? kDownloadHelp
                       : command == "update"   ? kUpdateHelp
                       : command == "rules"    ? kRulesHelp
                                               : kMainHelp;
    std::fputs(text, stdout);
    return kExitOk;
  }
  if (command.empty()) return Usage("no command given", kMainHelp);
  // Words after the command.
  const size_t args = words.size() - 1;
  if (command == "info" || command == "download") {
    const char* cmdHelp = command == "info" ? kInfoHelp : kDownloadHelp;
    if (args != 1) return Usage(command + " takes one address", cmdHelp);
    // Checked before any network use; the rows the list has are checked later.
    if (command == "download" && d.from > 0 && d.to > 0 && d.from > d.to) {
      return Usage("--from is after --to", kDownloadHelp);
    }
    if (command == "download" && d.merge && !d.txt && !d.epub) {
      return Usage("--no-txt leaves no book to merge: add --epub or --no-merge", kDownloadHelp);
    }
  } else if (command == "update") {
    // update refuses options it cannot honour instead of ignoring them.
    if (d.from > 0 || d.to > 0 || !d.dir.empty() || !d.merge) {
      return Usage("update takes no --from, --to, --dir or --no-merge: it downloads what each "
                   "book lacks into its own folder and merges it",
                   kUpdateHelp);
    }
    if (!d.txt && !d.epub) {
      return Usage("--no-txt leaves no book to merge: add --epub", kUpdateHelp);
    }
  } else if (command == "rules") {
    if (args > 1) return Usage("rules takes at most one name", kRulesHelp);
  } else {
    return Usage("unknown command \"" + command + "\"", kMainHelp);
  }

  // Opened only after the arguments pass, so a usage error never creates the default rule file.
  RuleFile rules;
  if (!OpenRuleFile(rulesOption, rules)) return kExitUsage;
  if (command == "info") return CmdInfo(rules, words[1], json);
  if (command == "download") return CmdDownload(rules, words[1], d);
  if (command == "update") return CmdUpdate(rules, {words.begin() + 1, words.end()}, d);
  // The rules command with no name or one.
  return CmdRules(rules, args == 1 ? std::optional<std::string>(words[1]) : std::nullopt);
}

}  // namespace
}  // namespace qv::cli

// The exit status is Run's code.
int main(int argc, char** argv) { return qv::cli::Run(argc, argv); }
