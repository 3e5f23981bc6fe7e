// quorvane-cli info: the rule of an address and the book its chapter list shows.
#include "cli/book_printer.h"
#include "cli/commands.h"
#include "cli/json.h"
#include "cli/terminal.h"

namespace qv::cli {

int CmdInfo(const RuleFile& rules, const std::string& url, bool json) {
  const Text address = G(url);
  if (json && !FindRuleFor(rules.store, address)) Out("{\"rule\":null}");
  const std::optional<Rule> rule = UsableRule(rules, address);
  if (!rule) return kExitUsage;
  ProcessObjects objects;
  BookPrinter printer(ProgressMode::kQuiet);
  BookSession session;
  printer.Follow(session);
  session.SetRule(*rule);
  session.SetAddress(address);
  const ListResult list = FetchBookList(session, nullptr);
  if (!list.ok) return kExitUsage;
  const std::vector<BookRow> rows = session.Rows();
  const int count = static_cast<int>(rows.size());
  const std::string title = U(list.title);
  const std::string author = U(list.author);
  const std::string first = count > 0 ? U(rows.front().title) : "";
  const std::string last = count > 0 ? U(rows.back().title) : "";
  if (json) {
    Out("{\"rule\":" + JsonString(U(rule->name)) + ",\"site\":" + JsonString(U(rule->site)) +
        ",\"title\":" + JsonString(title) + ",\"author\":" + JsonString(author) + ",\"chapters\":" +
        std::to_string(count) + ",\"first\":" + (count > 0 ? JsonString(first) : "null") +
        ",\"last\":" + (count > 0 ? JsonString(last) : "null") + "}");
  } else {
    Out("Rule:     " + U(rule->name) + " (" + U(rule->site) + ")");
    Out("Title:    " + title);
    Out("Author:   " + author);
    Out("Chapters: " + std::to_string(count));
    if (count > 0) {
      Out("First:    " + first);
      Out("Last:     " + last);
    }
  }
  return kExitOk;
}

}  // namespace qv::cli
