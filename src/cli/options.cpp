/*
 * Turns argv into a CommandLine or an exit status. ParseCommandLine first scans for --json so that
 * even usage errors come out as JSON. It then finds the probable command word with CommandWord, so
 * that an error met during parsing can name its command. Next it runs getopt_long in a mode that
 * stops at each bare word, collecting those words itself, which lets options stand before or after
 * the command. Numeric values go through Count's bounds. After the loop it settles, in this order,
 * --version, --help, whether the command exists, and whether CheckCommand finds the options fit
 * the command. The first problem found ends parsing through Usage.
 */
#include "cli/options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/help_texts.h"
#include "cli/terminal.h"

namespace qv::cli {
namespace {

bool KnownCommand(const std::string& c) {
  return c == "info" || c == "download" || c == "update" || c == "rules" || c == "search";
}

// A row number has no upper limit of its own (the list's length is checked once it is known).
constexpr int kAnyRow = 1 << 30;

// The value of `name` as a whole decimal number in [lo, hi] into `into`; otherwise the problem.
std::string Count(const char* name, const char* value, int& into, int lo, int hi) {
  // An upper bound equal to kAnyRow switches the message to the "row number of 1 or more" wording.
  const bool row = hi == kAnyRow;
  const std::string range =
      row ? std::to_string(lo) + " or more" : std::to_string(lo) + " to " + std::to_string(hi);
  const std::string given = value == nullptr ? "" : value;
  char* end = nullptr;
  // errno is cleared so that an ERANGE left by an earlier call is not taken for an overflow of
  // this value.
  errno = 0;
  // An empty value skips strtol, so `end` is never read while it is still null.
  const long v = given.empty() ? 0 : std::strtol(given.c_str(), &end, 10);
  // Trailing text rejects the value: "12x" and "1.5" both get the "needs a number" message.
  // Leading blanks such as " 5" pass, because strtol skips them.
  if (given.empty() || *end != '\0') {
    return std::string(name) + (row ? " needs a row number of " : " needs a number from ") +
           range + ", not '" + given + "'";
  }
  // ERANGE catches values beyond long; the bounds catch the rest. For example, --jobs 65 gives
  // "--jobs 65 is out of range (1 to 64)".
  if (errno == ERANGE || v < lo || v > hi) {
    return std::string(name) + " " + given + " is out of range (" + range + ")";
  }
  // `into` is written only on success, so a rejected value leaves the default in place.
  into = static_cast<int>(v);
  return {};
}

// The problem of a command line whose words and options do not fit its command; empty: none.
std::string CheckCommand(const CommandLine& c) {
  const RunOptions& d = c.run;
  const size_t args = c.words.size();
  const bool runs = c.command == "download" || c.command == "update";
  // The checks run in a fixed order, so a command line with several faults reports only the first
  // one met.
  if (c.json && c.command != "info" && c.command != "search") {
    return c.command + " has no --json (info and search have)";
  }
  if (c.command == "rules" && (!c.cookieFiles.empty() || !c.userAgent.empty())) {
    return "rules takes no --cookies or --user-agent: it asks no site";
  }
  if (!c.searchRules.empty() && c.command != "search") return "only search takes --rule";
  if (c.command == "info" || c.command == "download") {
    if (args != 1) return c.command + " takes one address";
    // Compared only when both ends are given, since 0 means open-ended: --from 5 --to 3 fails,
    // while --from 5 alone passes.
    if (c.command == "download" && d.from > 0 && d.to > 0 && d.from > d.to) {
      return "--from " + std::to_string(d.from) + " is after --to " + std::to_string(d.to);
    }
    // While merging is on, at least one book format must remain; --no-txt without --epub would
    // leave nothing to merge.
    if (c.command == "download" && d.merge && !d.txt && !d.epub) {
      return "--no-txt leaves no book to merge: add --epub or --no-merge";
    }
  } else if (c.command == "update") {
    // These fields are compared with their RunOptions defaults (0, 0, empty, true), because any
    // other value means the option was given.
    if (d.from > 0 || d.to > 0 || !d.dir.empty() || !d.merge) {
      return "update takes no --from, --to, --dir or --no-merge: it downloads what each "
             "book lacks into its own folder and merges it";
    }
    if (!d.txt && !d.epub) return "--no-txt leaves no book to merge: add --epub";
  } else if (c.command == "rules") {
    if (args > 1) return "rules takes at most one name";
  } else if (c.command == "search") {
    if (args != 1) return "search takes one keyword (quote a keyword with spaces)";
    // A keyword made only of spaces and tabs counts as empty.
    if (c.words[0].find_first_not_of(" \t") == std::string::npos) return "the keyword is empty";
  }
  // Comparing with freshly built RunOptions and BookTextOptions is how a download option given to
  // info, rules or search is noticed, because the parser keeps no record of which options it saw.
  // A value equal to its default, such as --jobs 20, therefore passes. verbose is not compared, so
  // -v is accepted by every command.
  if (!runs && (d.from > 0 || d.to > 0 || d.jobs != RunOptions{}.jobs ||
                d.books != RunOptions{}.books || !d.merge || !d.txt || d.epub || d.quiet ||
                !d.dir.empty() || !(d.text == BookTextOptions{}))) {
    return c.command + " takes no download options (--from, --to, --jobs, --dir, ...)";
  }
  return {};
}

// The command word of the command line, as far as one can tell before it is parsed: the first
// word that is no option and no option's value.
std::string CommandWord(int argc, char** argv) {
  // These options take their value as the next word, so the scan skips that word; in "--dir info
  // download URL" the command is download, not info. A value joined with '=' is part of the same
  // word and needs no skip.
  static const char* const kTakesValue[] = {"--rules",   "--from", "--to",         "--jobs",
                                            "--books",   "--dir",  "--cookies",    "--user-agent",
                                            "--rule",    "--encoding", "--convert"};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // After "--" only the very next word can be the command.
    if (a == "--") return i + 1 < argc && KnownCommand(argv[i + 1]) ? argv[i + 1] : "";
    if (a.rfind("-", 0) == 0) {
      for (const char* v : kTakesValue) {
        if (a == v) ++i;
      }
      continue;
    }
    // The first bare word decides. If it is unknown, the result is empty even when a known command
    // comes later.
    return KnownCommand(a) ? a : "";
  }
  return {};
}

}  // namespace

std::variant<CommandLine, int> ParseCommandLine(int argc, char** argv) {
  // Long-only options take codes from 1000 up so that they cannot collide with 'h', 'V', 'v', or
  // the '?' and ':' that getopt_long returns.
  enum : int {
    kOptRules = 1000,
    kOptJson,
    kOptFrom,
    kOptTo,
    kOptJobs,
    kOptBooks,
    kOptNoMerge,
    kOptDir,
    kOptEpub,
    kOptNoTxt,
    kOptQuiet,
    kOptCookies,
    kOptUserAgent,
    kOptRule,
    kOptEncoding,
    kOptConvert,
    kOptDedupTitle,
  };
  static const option kOptions[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {"verbose", no_argument, nullptr, 'v'},
      {"rules", required_argument, nullptr, kOptRules},
      {"json", no_argument, nullptr, kOptJson},
      {"from", required_argument, nullptr, kOptFrom},
      {"to", required_argument, nullptr, kOptTo},
      {"jobs", required_argument, nullptr, kOptJobs},
      {"books", required_argument, nullptr, kOptBooks},
      {"no-merge", no_argument, nullptr, kOptNoMerge},
      {"dir", required_argument, nullptr, kOptDir},
      {"epub", no_argument, nullptr, kOptEpub},
      {"no-txt", no_argument, nullptr, kOptNoTxt},
      {"quiet", no_argument, nullptr, kOptQuiet},
      {"cookies", required_argument, nullptr, kOptCookies},
      {"user-agent", required_argument, nullptr, kOptUserAgent},
      {"rule", required_argument, nullptr, kOptRule},
      {"encoding", required_argument, nullptr, kOptEncoding},
      {"convert", required_argument, nullptr, kOptConvert},
      {"dedup-title", no_argument, nullptr, kOptDedupTitle},
      {nullptr, 0, nullptr, 0},
  };
  // --json asks for JSON whatever else the command line holds, its usage errors included.
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    // This runs before getopt_long so that a usage error met during parsing already comes out as
    // JSON. The scan stops at "--", after which no word is an option.
    if (std::strcmp(argv[i], "--json") == 0) SetJsonMode(true);
  }
  // Found before parsing so that Usage can point to the right command's help even for an error met
  // midway.
  const std::string command = CommandWord(argc, argv);
  bool help = false, version = false;
  CommandLine c;
  RunOptions& d = c.run;
  std::vector<std::string> words;
  std::string problem;
  // Options may come before or after the command; "--" ends them.
  opterr = 0;
  // With opterr cleared, getopt_long prints nothing itself and reports problems as ':' or '?'.
  // Resetting optind to 1 makes the scan start at argv[1].
  optind = 1;
  for (;;) {
    int index = 0;
    // The leading '+' makes getopt_long return -1 at the first bare word instead of permuting
    // argv. The leading ':' makes a missing value return ':' instead of '?'. The loop then takes
    // the bare word itself and calls again, which is how options after the command are still
    // parsed.
    const int opt = getopt_long(argc, argv, "+:hVv", kOptions, &index);
    if (opt == -1) {
      if (optind >= argc) break;
      // When argv[optind - 1] is "--", getopt_long has just consumed it. Every later word is then
      // taken as a word, even one that starts with '-'.
      if (std::string(argv[optind - 1]) == "--" && optind > 1) {
        for (int i = optind; i < argc; ++i) words.emplace_back(argv[i]);
        break;
      }
      // Advancing optind past the word lets the next getopt_long call continue after it.
      words.emplace_back(argv[optind++]);
      continue;
    }
    switch (opt) {
      case 'h':
        help = true;
        break;
      case 'V':
        version = true;
        break;
      case 'v':
        d.verbose = true;
        break;
      case kOptRules:
        c.rulesFile = optarg;
        break;
      case kOptJson:
        c.json = true;
        break;
      case kOptFrom:
        problem = Count("--from", optarg, d.from, 1, kAnyRow);
        break;
      case kOptTo:
        problem = Count("--to", optarg, d.to, 1, kAnyRow);
        break;
      case kOptJobs:
        problem = Count("--jobs", optarg, d.jobs, 1, 64);
        break;
      case kOptBooks:
        problem = Count("--books", optarg, d.books, 1, 64);
        break;
      case kOptNoMerge:
        d.merge = false;
        break;
      case kOptDir:
        d.dir = optarg;
        break;
      case kOptEpub:
        d.epub = true;
        break;
      case kOptNoTxt:
        d.txt = false;
        break;
      case kOptQuiet:
        d.quiet = true;
        break;
      case kOptCookies:
        c.cookieFiles.emplace_back(optarg);
        break;
      case kOptUserAgent:
        c.userAgent = optarg;
        break;
      case kOptRule:
        c.searchRules.emplace_back(optarg);
        break;
      case kOptEncoding:
        if (const std::optional<BookEncoding> e = BookEncodingNamed(optarg)) {
          d.text.encoding = *e;
        } else {
          problem = "--encoding needs gbk, gb18030 or utf-8, not '" + std::string(optarg) + "'";
        }
        break;
      case kOptConvert: {
        const std::optional<ScriptConversion> conversion = ScriptConversionNamed(optarg);
        if (!conversion || *conversion == ScriptConversion::kNone) {
          problem = "--convert needs t2s or s2t, not '" + std::string(optarg) + "'";
        } else {
          d.text.conversion = *conversion;
        }
        break;
      }
      case kOptDedupTitle:
        d.text.dedupTitle = true;
        break;
      case ':': {
        // For a missing value getopt_long has already stepped past the option, so argv[optind - 1]
        // is the option that lacks it.
        const std::string bad = optind > 0 && optind <= argc ? argv[optind - 1] : "?";
        problem = "option '" + bad + "' needs a value";
        break;
      }
      default: {
        std::string bad = optind > 0 && optind <= argc ? argv[optind - 1] : "?";
        // A short option inside a group ("-x") is named alone.
        if (bad.rfind("--", 0) != 0 && optopt != 0) bad = std::string("-") + char(optopt);
        // The name is cut at '=' so that "--colour=never" is reported as '--colour', without its
        // value.
        problem = "unknown option '" + bad.substr(0, bad.find('=')) + "'";
        break;
      }
    }
    // The first problem ends the parse; later options are never looked at.
    if (!problem.empty()) return Usage(problem, command);
  }
  // Checked after the whole loop so --version works wherever it stands, while a bad option
  // anywhere still takes precedence.
  if (version) {
    Out(kVersion);
    return kExitOk;
  }
  if (!words.empty()) {
    // The first bare word is the command and the rest are its words.
    c.command = words[0];
    c.words.assign(words.begin() + 1, words.end());
  }
  if (help) {
    // Help goes to standard output with status 0, even for an unknown command, which gets the main
    // help.
    std::fputs(HelpFor(c.command.c_str()), stdout);
    return kExitOk;
  }
  if (c.command.empty()) return Usage("no command given", "");
  if (!KnownCommand(c.command)) return Usage("unknown command '" + c.command + "'", "");
  // CheckCommand runs last, so an unknown command is reported before any mismatch between options
  // and command.
  if (const std::string p = CheckCommand(c); !p.empty()) return Usage(p, c.command);
  return c;
}

}  // namespace qv::cli
