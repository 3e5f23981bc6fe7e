#include "cli/options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "cli/help_texts.h"
#include "cli/terminal.h"

namespace qv::cli {
namespace {

// The option's value as a whole decimal number in [lo, hi] into `into`; false when it is not one.
bool Count(int& into, int lo, int hi) {
  const char* s = optarg;
  if (s == nullptr || *s == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(s, &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  into = static_cast<int>(v);
  return true;
}

// The usage error of a command line whose words and options do not fit its command; 0: none.
int CheckCommand(const CommandLine& c) {
  const RunOptions& d = c.run;
  const size_t args = c.words.size();
  if (c.command == "info" || c.command == "download") {
    const char* help = HelpFor(c.command.c_str());
    if (args != 1) return Usage(c.command + " takes one address", help);
    if (c.command == "download" && d.from > 0 && d.to > 0 && d.from > d.to) {
      return Usage("--from is after --to", kDownloadHelp);
    }
    if (c.command == "download" && d.merge && !d.txt && !d.epub) {
      return Usage("--no-txt leaves no book to merge: add --epub or --no-merge", kDownloadHelp);
    }
  } else if (c.command == "update") {
    if (d.from > 0 || d.to > 0 || !d.dir.empty() || !d.merge) {
      return Usage(
          "update takes no --from, --to, --dir or --no-merge: it downloads what each "
          "book lacks into its own folder and merges it",
          kUpdateHelp);
    }
    if (!d.txt && !d.epub)
      return Usage("--no-txt leaves no book to merge: add --epub", kUpdateHelp);
  } else if (c.command == "rules") {
    if (args > 1) return Usage("rules takes at most one name", kRulesHelp);
  } else {
    return Usage("unknown command \"" + c.command + "\"", kMainHelp);
  }
  return 0;
}

}  // namespace

std::variant<CommandLine, int> ParseCommandLine(int argc, char** argv) {
  enum : int {
    kOptHelp = 1000,
    kOptVersion,
    kOptRules,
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
    kOptEncoding,
    kOptConvert,
    kOptDedupTitle,
  };
  static const option kOptions[] = {
      {"help", no_argument, nullptr, kOptHelp},
      {"version", no_argument, nullptr, kOptVersion},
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
      {"encoding", required_argument, nullptr, kOptEncoding},
      {"convert", required_argument, nullptr, kOptConvert},
      {"dedup-title", no_argument, nullptr, kOptDedupTitle},
      {nullptr, 0, nullptr, 0},
  };
  bool help = false, version = false;
  CommandLine c;
  RunOptions& d = c.run;
  std::vector<std::string> words;
  // Options may come before or after the command; "--" ends them.
  opterr = 0;
  optind = 1;
  for (;;) {
    int index = 0;
    const int opt = getopt_long(argc, argv, "+", kOptions, &index);
    if (opt == -1) {
      if (optind >= argc) break;
      if (std::string(argv[optind - 1]) == "--" && optind > 1) {
        for (int i = optind; i < argc; ++i) words.emplace_back(argv[i]);
        break;
      }
      words.emplace_back(argv[optind++]);
      continue;
    }
    switch (opt) {
      case kOptHelp:
        help = true;
        break;
      case kOptVersion:
        version = true;
        break;
      case kOptRules:
        c.rulesFile = optarg;
        break;
      case kOptJson:
        c.json = true;
        break;
      case kOptFrom:
        if (!Count(d.from, 1, 1 << 30))
          return Usage("--from needs a row number of 1 or more", kDownloadHelp);
        break;
      case kOptTo:
        if (!Count(d.to, 1, 1 << 30))
          return Usage("--to needs a row number of 1 or more", kDownloadHelp);
        break;
      case kOptJobs:
        if (!Count(d.jobs, 1, 64))
          return Usage("--jobs needs a number from 1 to 64", kDownloadHelp);
        break;
      case kOptBooks:
        if (!Count(d.books, 1, 64))
          return Usage("--books needs a number from 1 to 64", kUpdateHelp);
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
      case kOptEncoding:
        if (const std::optional<BookEncoding> e = BookEncodingNamed(optarg)) {
          d.text.encoding = *e;
        } else {
          return Usage("--encoding needs gbk, gb18030 or utf-8", kDownloadHelp);
        }
        break;
      case kOptConvert: {
        const std::optional<ScriptConversion> conversion = ScriptConversionNamed(optarg);
        if (!conversion || *conversion == ScriptConversion::kNone) {
          return Usage("--convert needs t2s or s2t", kDownloadHelp);
        }
        d.text.conversion = *conversion;
        break;
      }
      case kOptDedupTitle:
        d.text.dedupTitle = true;
        break;
      default: {
        const std::string bad = optind > 0 && optind <= argc ? argv[optind - 1] : "?";
        return Usage("unknown option or missing value: " + bad, kMainHelp);
      }
    }
  }
  if (version) {
    Out(kVersion);
    return kExitOk;
  }
  if (!words.empty()) {
    c.command = words[0];
    c.words.assign(words.begin() + 1, words.end());
  }
  if (help) {
    std::fputs(HelpFor(c.command.c_str()), stdout);
    return kExitOk;
  }
  if (c.command.empty()) return Usage("no command given", kMainHelp);
  if (const int problem = CheckCommand(c); problem != 0) return problem;
  return c;
}

}  // namespace qv::cli
