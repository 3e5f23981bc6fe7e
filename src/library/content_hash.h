// The hash a book state records of each saved chapter file.
#pragma once

#include <cstdint>
#include <string_view>

namespace qv {

// A fast 64-bit hash of a chapter file's bytes: it tells a file altered by hand from the one
// saved (not meant against deliberate collisions).
uint64_t ContentHash(std::string_view bytes);

}  // namespace qv
