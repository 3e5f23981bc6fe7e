/*
 * Holds the fixed texts that quorvane-cli prints for --version and --help: one for the program and
 * one for each command. HelpFor chooses among them by the command word. The help of each command
 * that asks sites takes one shared block of site options from the QV_SITE_OPTIONS macro, so a
 * change to those options is written once and shows in info, download, update and search alike.
 * The usage lines, ranges and defaults here restate what ParseCommandLine and CheckCommand accept;
 * changing one side alone makes the help disagree with the parser.
 */
#include "cli/help_texts.h"

#include <string_view>

namespace qv::cli {

// ParseCommandLine prints this after its option loop but before it looks at --help or the command
// word. So --version wins over --help and over an unknown command, but not over a bad option
// value, which ends parsing first.
const char* const kVersion = "quorvane-cli 1.0";

// The statuses described here match what the commands return. For example, CmdInfo returns
// kExitUsage both when no usable rule is found and when the chapter list is not fetched, and this
// text calls both of those status 2.
const char* const kMainHelp =
    "Usage: quorvane-cli [--rules FILE] COMMAND [OPTION]...\n"
    "Downloads serialised novels chapter by chapter with the rules of \"下载配置.xml\".\n"
    "\n"
    "Commands:\n"
    "  info URL        the rule, title, author and chapters of a chapter-list address\n"
    "  download URL    download the chapters and merge the book\n"
    "  update [BOOK]   download the new and missing chapters of the shelf's books\n"
    "  rules [NAME]    list the rules, or show one rule's fields\n"
    "  search KEYWORD  look a book up by its title or author on every site that can search\n"
    "\n"
    "  --rules FILE    use this rule file instead of the one beside the program\n"
    "  -h, --help      show this help (COMMAND --help: the command's own)\n"
    "  -V, --version   show the version\n"
    "\n"
    "Results go to standard output; progress, notes and failures to standard error.\n"
    "Colour on a terminal (off when piped or NO_COLOR is set).\n"
    "Exit status: 0 all done, 1 some chapters failed, 2 usage error / invalid address / no\n"
    "rule / unreadable rule file / chapter list not fetched, 130 interrupted.\n";

// The options of the commands that ask sites.
#define QV_SITE_OPTIONS                                                                  \
  "  --cookies FILE  also send the cookies of FILE (Netscape cookies.txt, as a browser\n" \
  "                  exports them); the cookies.txt beside the rule file is always read\n" \
  "  --user-agent UA the User-Agent to send (the one the cookies were made with)\n"       \
  "  -v, --verbose   print each request and its answer (status, bytes, waits) and each\n"   \
  "                  wait before a chapter is asked for again\n"

// --rules is listed again, although it applies to every command, so that each command's help
// stands on its own. --json is one of only two places CheckCommand lets it through; search is the
// other.
const char* const kInfoHelp =
    "Usage: quorvane-cli info URL [--json]\n"
    "Shows the rule found for the address, the book's title and author, the chapter count\n"
    "and the first and last chapters.\n"
    "\n"
    "Also the list pages read and the repeated chapters dropped.\n"
    "\n"
    "  --json          machine-readable output (an object with \"error\" on failure)\n"
    QV_SITE_OPTIONS
    "  --rules FILE    use this rule file\n";

// The --jobs range of 1-64 and its default of 20 repeat the Count bounds in ParseCommandLine and
// the RunOptions default. CheckCommand also refuses a --from after --to, and --no-txt with merging
// but no --epub.
const char* const kDownloadHelp =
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
    "  --encoding E    gbk (default), gb18030 or utf-8: chapter files and books\n"
    "  --convert C     t2s: books in simplified script; s2t: in traditional\n"
    "  --dedup-title   leave out a chapter's first line when it repeats its title\n"
    "  --quiet         print only the summary and the failures\n"
    QV_SITE_OPTIONS
    "  --rules FILE    use this rule file\n"
    "\n"
    "Ctrl-C stops the run: the chapters under way finish, the rest are not fetched (exit 130).\n"
    "A second Ctrl-C ends the program at once.\n";

// --from, --to, --dir and --no-merge are absent because CheckCommand rejects them for update. The
// --books range and its default of 8 mirror Count and RunOptions.
const char* const kUpdateHelp =
    "Usage: quorvane-cli update [BOOK]... [OPTION]...\n"
    "For every book of the bookshelf (\"书架.tsv\" beside the rule file), or the books named\n"
    "by their title or their folder: fetches the chapter list, downloads the chapters that are\n"
    "new or missing, and merges the book when none failed. Several books run at once (those\n"
    "of one site within that site's limits); each book's summary line, with its folder, comes\n"
    "as soon as it ends.\n"
    "\n"
    "  --books N       books updated at once (1-64, default 8)\n"
    "  --jobs N        chapters fetched at once (1-64, default 20)\n"
    "  --epub          write the EPUB book as well\n"
    "  --no-txt        do not write the TXT book\n"
    "  --encoding E    gbk (default), gb18030 or utf-8: chapter files and books\n"
    "  --convert C     t2s: books in simplified script; s2t: in traditional\n"
    "  --dedup-title   leave out a chapter's first line when it repeats its title\n"
    "  --quiet         print only the summaries and the failures\n"
    QV_SITE_OPTIONS
    "  --rules FILE    use this rule file (and the bookshelf beside it)\n"
    "\n"
    "Exit status: 0 every book up to date, 1 some chapters failed, 2 a book without a rule or\n"
    "whose chapter list could not be fetched (or a usage error), 130 interrupted.\n";

// Only --rules applies here. CheckCommand refuses --cookies, --user-agent and every download
// option for rules, so the site options block is left out.
const char* const kRulesHelp =
    "Usage: quorvane-cli rules [NAME]\n"
    "Lists the rules (name and site), or shows the fields of the rule NAME.\n"
    "\n"
    "  --rules FILE    use this rule file\n";

// --rule may repeat because the parser appends each value to CommandLine::searchRules. Status 1
// means something different here than for download: nothing was found, not that chapters failed.
const char* const kSearchHelp =
    "Usage: quorvane-cli search KEYWORD [--json] [--rule NAME]...\n"
    "Looks a book up by its title or author on the site of every rule that can search\n"
    "(搜索网址), side by side, each site given at most 15 s. One line per book found: title,\n"
    "author, rule, address (and the latest chapter when known); the sites that failed are\n"
    "listed on standard error with their reasons.\n"
    "\n"
    "  --rule NAME     search only this rule's site (may be given more than once)\n"
    "  --json          an array of results and the failures, as JSON\n"
    QV_SITE_OPTIONS
    "  --rules FILE    use this rule file\n"
    "\n"
    "Exit status: 0 something found, 1 nothing found, 2 no rule can search or a usage error.\n";

// Receives the command word the parser found, which is empty when none was given. An empty or
// unknown word falls through to kMainHelp; for example, "quorvane-cli frob --help" prints the main
// help, because help is answered before the command is checked.
const char* HelpFor(const char* command) {
  // Wraps the pointer without copying it. `command` must not be null, since building a string_view
  // from a null char pointer is undefined.
  const std::string_view c = command;
  return c == "info"       ? kInfoHelp
         : c == "download" ? kDownloadHelp
         : c == "update"   ? kUpdateHelp
         : c == "rules"    ? kRulesHelp
         : c == "search"   ? kSearchHelp
                           : kMainHelp;
}

}  // namespace qv::cli
