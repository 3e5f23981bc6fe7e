/*
 * Produces gzip-framed deflate streams with zlib.
 */
#include "gzip.h"

#include <zlib.h>

#include <algorithm>

namespace qvtest {

std::string GzipBytes(const std::string& bytes, int level) {
  z_stream z{};
  // Adding 16 to 15 window bits selects the gzip wrapper instead of zlib's.
  if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // Sized from deflateBound so a single Z_FINISH call completes the stream. Anything short of
  // Z_STREAM_END gives an empty result.
  std::string out(deflateBound(&z, bytes.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(rc == Z_STREAM_END ? z.total_out : 0);
  deflateEnd(&z);
  return out;
}

std::string GzipRepeated(char byte, size_t count) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // The same 1 MiB piece is fed again and again. For example, 2.5 MiB is sent as 1, 1 and 0.5 MiB,
  // with Z_FINISH on the last piece. A count of 0 produces an empty gzip stream on the first pass.
  const std::string piece(size_t{1} << 20, byte);
  std::string out;
  char buffer[1 << 14];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    const size_t n = std::min(count, piece.size());
    count -= n;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z.avail_in = static_cast<uInt>(n);
    const int flush = count == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) {
        deflateEnd(&z);
        return {};
      }
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  }
  deflateEnd(&z);
  return out;
}

}  // namespace qvtest
