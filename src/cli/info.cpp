// quorvane-cli info: the rule of an address and the book its chapter list shows, with the list
// pages read and the repeated chapters dropped.
#include "cli/book_printer.h"
#include "cli/commands.h"
#include "cli/json.h"
#include "cli/terminal.h"

namespace qv::cli {

// Resolves the rule, fetches the chapter list through a BookSession and prints a summary as text
// or as one JSON object; it downloads no chapter. A missing or unusable rule and an unfetched list
// both return kExitUsage.
int CmdInfo(const RuleFile& rules, const std::string& url, bool json) {
  const Text address = G(url);
  const std::optional<Rule> rule = UsableRule(rules, address);
  if (!rule) return kExitUsage;
  ProcessObjects objects;
  // The printer is made quiet and follows the session before the session gets its rule and
  // address, so it sees the session from the start of the list fetch.
  BookPrinter printer(ProgressMode::kQuiet);
  BookSession session;
  printer.Follow(session);
  session.SetRule(*rule);
  session.SetAddress(address);
  const ListResult list = FetchBookList(session, nullptr);
  if (!list.ok) return kExitUsage;
  // The rows are read after the fetch. With zero rows, first and last stay empty in the text
  // output and become null in the JSON.
  const std::vector<BookRow> rows = session.Rows();
  const int count = static_cast<int>(rows.size());
  const std::string title = U(list.title);
  const std::string author = U(list.author);
  const std::string first = count > 0 ? U(rows.front().title) : "";
  const std::string last = count > 0 ? U(rows.back().title) : "";
  if (json) {
    // The object is built by hand: every text value goes through JsonString for its quotes and
    // escapes, while numbers and booleans are written bare.
    JsonOut("{\"rule\":" + JsonString(U(rule->name)) + ",\"site\":" + JsonString(U(rule->site)) +
            ",\"title\":" + JsonString(title) + ",\"author\":" + JsonString(author) +
            ",\"chapters\":" + std::to_string(count) +
            ",\"first\":" + (count > 0 ? JsonString(first) : "null") +
            ",\"last\":" + (count > 0 ? JsonString(last) : "null") +
            ",\"pages\":" + std::to_string(list.pages) +
            ",\"repeatsDropped\":" + std::to_string(list.repeatsDropped) +
            ",\"cut\":" + (list.rowsCut ? "true" : "false") + "}");
  } else {
    Out("Rule:     " + U(rule->name) + " (" + U(rule->site) + ")");
    Out("Title:    " + title);
    Out("Author:   " + author);
    // The note appears only when the list result reports rowsCut, so the count may not cover the
    // whole list.
    Out("Chapters: " + std::to_string(count) + (list.rowsCut ? " (the list was cut there)" : ""));
    if (count > 0) {
      Out("First:    " + first);
      Out("Last:     " + last);
    }
    // Only "page" takes a plural ending: 1 gives "1 list page read" and 3 gives "3 list pages
    // read". The repeated-chapters phrase stays plural even for 1.
    Out("Pages:    " + std::to_string(list.pages) + " list page" + (list.pages == 1 ? "" : "s") +
        " read, " + std::to_string(list.repeatsDropped) + " repeated chapters dropped");
  }
  return kExitOk;
}

}  // namespace qv::cli
