// quorvane-cli: downloads a book from the command line with the window program's engine.
//
//   quorvane-cli info URL [--json]
//   quorvane-cli download URL [--from N] [--to M] [--jobs N] [--no-merge] [--dir DIR]
//                             [--epub] [--no-txt] [--quiet]
//   quorvane-cli update [BOOK...] [--books N] [--jobs N] [--epub] [--no-txt] [--quiet]
//   quorvane-cli rules [NAME]
//   quorvane-cli search KEYWORD [--json] [--rule NAME]...
//   (and --cookies FILE, --user-agent UA, -v for the commands that ask sites)
//
// The commands read the rule file beside the executable (or --rules FILE) and work on book
// sessions, one per book, which they observe for what they print; the books go on the bookshelf
// beside the rule file, the window's, and the cookies of "cookies.txt" beside it go with every
// request. Texts are CP936 inside and UTF-8 on the terminal.
#include <cstdio>
#include <variant>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/rule_file.h"
#include "cli/terminal.h"
#include "pacing/site_checks.h"
#include "toc/page_fetch.h"
#include "web/http_fetch.h"

namespace qv::cli {
namespace {

// -v: one line per request sent.
void TraceRequest(const FetchTrace& t) {
  std::string line = std::string(t.post ? "POST " : "GET ") + U(t.address) + " -> ";
  if (t.outcome.Completed()) {
    line += "HTTP " + std::to_string(t.outcome.status) + ", " + std::to_string(t.bytes) + " bytes";
  } else {
    line += U(FetchFailureReason(t.outcome));
  }
  if (t.waited.count() >= 10) {
    char waited[48];
    std::snprintf(waited, sizeof waited, " (waited %.1f s for the site's turn)",
                  static_cast<double>(t.waited.count()) / 1000.0);
    line += waited;
  }
  const bool good = t.outcome.Succeeded();
  Note(line, good ? Tone::kPlain : Tone::kWarning);
}

// The cookies and the User-Agent every request goes with. False, said, when a --cookies file
// cannot be read.
bool SetUpRequests(const CommandLine& c, const RuleFile& rules) {
  SiteChecks& checks = SiteChecks::Shared();
  checks.UseCookieFile(rules.path.parent_path() / "cookies.txt");
  for (const std::string& file : c.cookieFiles) {
    const SiteChecks::CookieFileLoad load = checks.AddCookieFile(file);
    if (!load.read) {
      Err("cannot read the cookie file " + file);
      return false;
    }
    if (c.run.verbose) {
      Note(file + ": " + std::to_string(load.cookies) + " cookies taken, " +
           std::to_string(load.skipped) + " lines skipped");
    }
  }
  if (!c.userAgent.empty()) SetBrowserUserAgent(c.userAgent);
  if (c.run.verbose) SetFetchTrace(&TraceRequest);
  return true;
}

int Run(int argc, char** argv) {
  const std::variant<CommandLine, int> parsed = ParseCommandLine(argc, argv);
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  const CommandLine& c = std::get<CommandLine>(parsed);
  RuleFile rules;
  if (!OpenRuleFile(c.rulesFile, rules)) return kExitUsage;
  if (c.command == "rules") {
    return CmdRules(rules, c.words.empty() ? std::nullopt : std::optional<std::string>(c.words[0]));
  }
  if (!SetUpRequests(c, rules)) return kExitUsage;
  if (c.command == "info") return CmdInfo(rules, c.words[0], c.json);
  if (c.command == "download") return CmdDownload(rules, c.words[0], c.run);
  if (c.command == "search") return CmdSearch(rules, c.words[0], c.searchRules, c.json);
  return CmdUpdate(rules, c.words, c.run);
}

}  // namespace
}  // namespace qv::cli

int main(int argc, char** argv) {
  const int code = qv::cli::Run(argc, argv);
  qv::cli::JsonErrorIfNone(code);
  return code;
}
