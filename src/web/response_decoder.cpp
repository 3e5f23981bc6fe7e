#include "web/response_decoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>

#include "text/encoding.h"
#include "web/body_limit.h"

namespace qv::ResponseDecoder {
namespace {

constexpr size_t kWindow = 8192;
// Deflate cannot expand data by more than about 1032 to 1, so a size claim beyond that is a lie.
constexpr size_t kMaxRatio = 1032;

// One zlib inflate stream reading gzip framing, ended on every path.
class GzipInflater {
 public:
  GzipInflater() { ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK; }
  ~GzipInflater() {
    if (ok_) inflateEnd(&z_);
  }
  GzipInflater(const GzipInflater&) = delete;
  GzipInflater& operator=(const GzipInflater&) = delete;
  bool ok() const { return ok_; }
  z_stream& stream() { return z_; }

 private:
  z_stream z_{};
  bool ok_ = false;
};

std::string_view UpToZero(std::string_view s) { return s.substr(0, s.find('\0')); }

std::u16string_view UpToZero(std::u16string_view s) { return s.substr(0, s.find(u'\0')); }

bool IsGbk(int codePage) { return codePage == kCodePageGbk || codePage == kCodePageAnsi; }

bool SaysGzip(std::string_view responseHeaders) {
  return FindText(responseHeaders, "Content-Encoding: gzip", 1, true) > 0;
}

enum class Unpacked {
  kWhole,     // the stream, or what it held before a fault, fits
  kTooLarge,  // more than `limit` bytes would come: `out` holds the first `limit`
  kNoRoom,    // the output's memory did not fit under the shared limit
};

// The bytes of one gzip stream into `out`. A stream that is cut off or corrupt gives what was
// unpacked before the fault. With `held`, the memory the output takes is reserved against the
// shared limit before it is taken.
Unpacked Inflate(std::string_view compressed, size_t limit, BodyReservation* held,
                 std::string& out) {
  out.clear();
  GzipInflater inflater;
  if (!inflater.ok()) return Unpacked::kWhole;
  size_t counted = 0;  // of out's capacity, what `held` covers
  // Room for `bytes` in all: reserved (doubling, as a growing string does) and counted first.
  auto makeRoom = [&](size_t bytes) {
    if (bytes <= out.capacity()) return true;
    const size_t want = std::max(bytes, std::min(out.capacity() * 2, limit));
    if (held != nullptr && want > counted) {
      if (!held->Add(want - counted)) return false;
      counted = want;
    }
    out.reserve(want);
    if (held != nullptr && out.capacity() > counted) {
      if (!held->Add(out.capacity() - counted)) return false;
      counted = out.capacity();
    }
    return true;
  };

  // The gzip trailer holds the unpacked size (modulo 4 GiB): room for it up front keeps the
  // output from being copied while it grows. Claims beyond what deflate can produce are capped.
  if (compressed.size() >= 18) {
    const auto* t = reinterpret_cast<const unsigned char*>(compressed.data() + compressed.size() - 4);
    const size_t claimed = t[0] | (t[1] << 8) | (t[2] << 16) | (size_t{t[3]} << 24);
    if (!makeRoom(std::min({claimed, limit, compressed.size() * kMaxRatio}))) {
      return Unpacked::kNoRoom;
    }
  }

  z_stream& z = inflater.stream();
  unsigned char window[kWindow];
  size_t fed = 0;
  for (;;) {
    if (z.avail_in == 0 && fed < compressed.size()) {
      const size_t n = std::min<size_t>(compressed.size() - fed, size_t{1} << 30);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data() + fed));
      z.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    z.next_out = window;
    z.avail_out = kWindow;
    const int r = inflate(&z, Z_NO_FLUSH);
    const size_t produced = kWindow - z.avail_out;
    const size_t take = std::min(produced, limit - out.size());
    if (!makeRoom(out.size() + take)) return Unpacked::kNoRoom;
    out.append(reinterpret_cast<const char*>(window), take);
    if (take < produced) return Unpacked::kTooLarge;
    // Z_BUF_ERROR: no progress possible (the input ended early); other codes: corrupt data.
    if (r != Z_OK) return Unpacked::kWhole;
  }
}

}  // namespace

Text DecodeBody(std::string& body, std::string_view responseHeaders) {
  if (SaysGzip(responseHeaders)) body = Gunzip(body);
  return Text(UpToZero(body));
}

std::string Gunzip(std::string_view compressed) {
  std::string out;
  Inflate(compressed, BodyLimit(), nullptr, out);
  return out;
}

DecodedPage DecodePage(std::string body, std::string_view responseHeaders,
                       BodyReservation held, size_t maxBytes) {
  DecodedPage page;
  page.held = std::move(held);
  page.gzip = SaysGzip(responseHeaders);
  auto refuse = [&](DecodeFailure failure) {
    page.failure = failure;
    page.text = Text();
    page.held.Release();
    return std::move(page);
  };
  // The body counts while it is held, whether or not the fetch handed its share over.
  if (page.held.Bytes() < body.size() && !page.held.Resize(body.size())) {
    return refuse(DecodeFailure::kNoRoom);
  }
  if (page.gzip) {
    std::string unpacked;
    const Unpacked result = Inflate(body, maxBytes, &page.held, unpacked);
    page.bodyBytes = unpacked.size();
    if (result == Unpacked::kTooLarge) return refuse(DecodeFailure::kTooLarge);
    if (result == Unpacked::kNoRoom) return refuse(DecodeFailure::kNoRoom);
    body = std::move(unpacked);  // the packed bytes are freed
    if (!page.held.Resize(body.capacity())) return refuse(DecodeFailure::kNoRoom);
  } else {
    page.bodyBytes = body.size();
    if (body.size() > maxBytes) return refuse(DecodeFailure::kTooLarge);
  }
  page.utf8 = LooksLikeUtf8(body);
  body.resize(UpToZero(body).size());
  if (page.utf8) {
    // The converted text is never longer than the UTF-8 it comes from. Every character is
    // kept: those CP936 lacks in their GB18030 form.
    if (!page.held.Add(body.size())) return refuse(DecodeFailure::kNoRoom);
    page.text = Utf8ToGb18030(body);
    body = std::string();
  } else {
    page.text = std::move(body);
  }
  page.held.Resize(page.text.capacity());
  return page;
}
bool LooksLikeUtf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  auto cont = [&](size_t k) { return (s[k] & 0xC0) == 0x80; };
  size_t ascii = 0;
  size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      ++ascii;
      ++i;
    } else if (i + 1 < n && (b & 0xE0) == 0xC0 && cont(i + 1)) {
      i += 2;
    } else if (i + 2 < n && (b & 0xF0) == 0xE0 && cont(i + 1) && cont(i + 2)) {
      i += 3;
    } else if (i + 3 < n && b >= 0xF0 && b <= 0xF4 && cont(i + 1) && cont(i + 2) &&
               cont(i + 3)) {
      i += 4;
    } else {
      return false;
    }
  }
  return ascii != n;
}

Text Utf8ToLocal(std::string_view utf8) { return Utf8ToGb18030(UpToZero(utf8)); }

std::u16string ToWide(std::string_view text, int codePage) {
  text = UpToZero(text);
  if (codePage == kCodePageUtf8) return Utf8ToUtf16(text);
  if (IsGbk(codePage)) return GbkToUtf16(text);
  return {};
}

Text FromWide(std::u16string_view wide, int codePage) {
  wide = UpToZero(wide);
  if (IsGbk(codePage)) return Utf16ToGbk(wide);
  if (codePage == kCodePageUtf8) return Utf16ToUtf8(wide);
  return {};
}

}  // namespace qv::ResponseDecoder
