// quorvane-cli's commands, each given the open rule file and what its command line asked for;
// each returns the program's exit status.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/rule_file.h"
#include "download/book_session.h"

namespace qv::cli {

int CmdInfo(const RuleFile& rules, const std::string& url, bool json);
int CmdDownload(const RuleFile& rules, const std::string& url, const RunOptions& o);
int CmdUpdate(const RuleFile& rules, const std::vector<std::string>& names, const RunOptions& o);
int CmdRules(const RuleFile& rules, const std::optional<std::string>& name);
int CmdSearch(const RuleFile& rules, const std::string& keyword,
              const std::vector<std::string>& ruleNames, bool json);

// What info and download share.
class InterruptWatch;

// The engine's process objects (the download pool) while a command runs.
class ProcessObjects {
 public:
  ProcessObjects();
  ~ProcessObjects();
  ProcessObjects(const ProcessObjects&) = delete;
  ProcessObjects& operator=(const ProcessObjects&) = delete;
};

// Fetches the session's chapter list (unless `interrupt` came first) and waits for it; a list
// that could not be fetched is said on stderr, after the engine's own notice.
ListResult FetchBookList(BookSession& session, InterruptWatch* interrupt);

}  // namespace qv::cli
