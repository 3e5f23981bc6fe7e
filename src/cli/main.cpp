// quorvane-cli: downloads a book from the command line with the window program's engine.
//
//   quorvane-cli info URL [--json]
//   quorvane-cli download URL [--from N] [--to M] [--jobs N] [--no-merge] [--dir DIR]
//                             [--epub] [--no-txt] [--quiet]
//   quorvane-cli update [BOOK...] [--books N] [--jobs N] [--epub] [--no-txt] [--quiet]
//   quorvane-cli rules [NAME]
//
// The commands read the rule file beside the executable (or --rules FILE) and work on book
// sessions, one per book, which they observe for what they print; the books go on the bookshelf
// beside the rule file, the window's. Texts are CP936 inside and UTF-8 on the terminal.
#include <variant>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/rule_file.h"
#include "cli/terminal.h"

namespace qv::cli {
namespace {

int Run(int argc, char** argv) {
  const std::variant<CommandLine, int> parsed = ParseCommandLine(argc, argv);
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  const CommandLine& c = std::get<CommandLine>(parsed);
  RuleFile rules;
  if (!OpenRuleFile(c.rulesFile, rules)) return kExitUsage;
  if (c.command == "info") return CmdInfo(rules, c.words[0], c.json);
  if (c.command == "download") return CmdDownload(rules, c.words[0], c.run);
  if (c.command == "update") return CmdUpdate(rules, c.words, c.run);
  return CmdRules(rules, c.words.empty() ? std::nullopt : std::optional<std::string>(c.words[0]));
}

}  // namespace
}  // namespace qv::cli

int main(int argc, char** argv) { return qv::cli::Run(argc, argv); }
