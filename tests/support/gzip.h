// gzip packing for the test sites and benchmarks.
#pragma once

#include <string>

namespace qvtest {

// The gzip stream (zlib, gzip framing) of `bytes` at the given zlib level; empty on failure.
std::string GzipBytes(const std::string& bytes, int level = 1);

// The gzip stream of `count` copies of `byte`, packed piece by piece at the highest level, so
// that a bomb of hundreds of MiB is made without holding its unpacked bytes (about 1 KB of
// gzip per MiB).
std::string GzipRepeated(char byte, size_t count);

}  // namespace qvtest
