// quorvane-cli's command line: the command, its words and its options, checked against what
// the command takes.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "output/book_text.h"

namespace qv::cli {

// What download and update are asked to do.
struct RunOptions {
  int from = 0;  // 0: from the first row
  int to = 0;    // 0: to the last row
  int jobs = 20;
  int books = 8;
  bool merge = true;
  bool txt = true;
  bool epub = false;
  bool quiet = false;
  bool verbose = false;  // -v: each request and its answer, and each wait, on stderr
  std::string dir;
  // --encoding gbk|gb18030|utf-8, --convert t2s|s2t, --dedup-title
  BookTextOptions text;
};

struct CommandLine {
  std::string command;             // info, download, update, rules or search
  std::vector<std::string> words;  // the words after the command
  std::string rulesFile;           // --rules; empty: the file beside the program
  bool json = false;
  std::vector<std::string> cookieFiles;  // --cookies, in order
  std::string userAgent;           // --user-agent; empty: the program's own
  std::vector<std::string> searchRules;  // search --rule, in order
  RunOptions run;
};

// The command to run, or the exit status when there is none to run: help and version printed
// (0), or a usage error printed (2).
std::variant<CommandLine, int> ParseCommandLine(int argc, char** argv);

}  // namespace qv::cli
