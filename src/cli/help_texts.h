// The help texts of quorvane-cli and of each of its commands.
#pragma once

namespace qv::cli {

extern const char* const kVersion;
extern const char* const kMainHelp;
extern const char* const kInfoHelp;
extern const char* const kDownloadHelp;
extern const char* const kUpdateHelp;
extern const char* const kRulesHelp;
extern const char* const kSearchHelp;

// The help of the command of that name; the main help for any other.
const char* HelpFor(const char* command);

}  // namespace qv::cli
