/*
 * Hashes a byte string in 64-bit words read little-endian. Each step mixes one word into the
 * running value through a 128-bit multiply whose two halves are xored together. Any bytes after
 * the last full word are packed into one final word. The length goes into the seed, so inputs that
 * differ only in trailing zero bytes hash differently.
 */
#include "library/content_hash.h"

#include <cstddef>

namespace qv {
namespace {

uint64_t Load64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

uint64_t Fold(uint64_t a, uint64_t b) {
  const unsigned __int128 m = static_cast<unsigned __int128>(a) * b;
  // Folding the high half back in keeps the carries of the full product in the result.
  return static_cast<uint64_t>(m) ^ static_cast<uint64_t>(m >> 64);
}

}  // namespace

uint64_t ContentHash(std::string_view bytes) {
  constexpr uint64_t k1 = 0x9E3779B97F4A7C15ULL;
  constexpr uint64_t k2 = 0xC2B2AE3D27D4EB4FULL;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  uint64_t h = Fold(k1 ^ n, k2);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) h = Fold(h ^ Load64(p + i) ^ k1, k2);
  uint64_t tail = 0;
  // Packs the leftover 0 to 7 bytes little-endian, the same way Load64 reads a full word.
  for (size_t j = n; j > i; --j) tail = (tail << 8) | p[j - 1];
  h = Fold(h ^ tail ^ k2, k1);
  return h ^ (h >> 29);
}

}  // namespace qv
