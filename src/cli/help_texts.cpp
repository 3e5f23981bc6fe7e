#include "cli/help_texts.h"

#include <string_view>

namespace qv::cli {

const char* const kVersion = "quorvane-cli 1.0";

const char* const kMainHelp =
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

const char* const kInfoHelp =
    "Usage: quorvane-cli info URL [--json]\n"
    "Shows the rule found for the address, the book's title and author, the chapter count\n"
    "and the first and last chapters.\n"
    "\n"
    "  --json          machine-readable output\n"
    "  --rules FILE    use this rule file\n";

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
    "  --rules FILE    use this rule file\n"
    "\n"
    "Ctrl-C stops the run: the chapters under way finish, the rest are not fetched (exit 130).\n"
    "A second Ctrl-C ends the program at once.\n";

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
    "  --rules FILE    use this rule file (and the bookshelf beside it)\n"
    "\n"
    "Exit status: 0 every book up to date, 1 some chapters failed, 2 a book without a rule or\n"
    "whose chapter list could not be fetched (or a usage error), 130 interrupted.\n";

const char* const kRulesHelp =
    "Usage: quorvane-cli rules [NAME]\n"
    "Lists the rules (name and site), or shows the fields of the rule NAME.\n"
    "\n"
    "  --rules FILE    use this rule file\n";

const char* HelpFor(const char* command) {
  const std::string_view c = command;
  return c == "info"       ? kInfoHelp
         : c == "download" ? kDownloadHelp
         : c == "update"   ? kUpdateHelp
         : c == "rules"    ? kRulesHelp
                           : kMainHelp;
}

}  // namespace qv::cli
