// JSON text for quorvane-cli's machine-readable output.
#pragma once

#include <string>

namespace qv::cli {

// `s` (UTF-8) as a JSON string, quotes included.
std::string JsonString(const std::string& s);

}  // namespace qv::cli
