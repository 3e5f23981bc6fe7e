// Turning a fetched body into the program's text (see gbk_text.h): gzip unpacking, UTF-8
// recognition and conversion. A UTF-8 page keeps every character: those CP936 lacks are held in
// their GB18030 form; a page that is not UTF-8 is taken as it is (GBK, or GB18030, whose
// four-byte characters the text holds as they come).
//
// Gzip bodies are unpacked in memory through zlib; nothing is written to disk (no separate
// decompression library has to be put in place first). All operations are safe on any thread.
#pragma once

#include <string>
#include <string_view>

#include "text/gbk_text.h"
#include "web/body_limit.h"

namespace qv::ResponseDecoder {

// The largest page the program reads: the text of a chapter page or a chapter list, unpacked.
inline constexpr size_t kMaxPageBytes = size_t{16} << 20;  // 16 MiB

enum class DecodeFailure {
  kNone,
  kTooLarge,  // the body, unpacked, passes the page limit: refused, like a large page
  kNoRoom,    // the pages and transfers under way hold too much (HeldBodyBytes): try later
};

// A page's text together with its share of the shared limit: the bytes stay counted while the
// page is held, and are given back when it is dropped (or its reservation released once the
// text has been handed over).
struct DecodedPage {
  Text text;                  // the program's text, up to the first zero byte; empty when refused
  bool gzip = false;          // the headers said the body was gzip
  bool utf8 = false;          // the (unpacked) body was UTF-8 and has been converted
  size_t bodyBytes = 0;       // the body's size, unpacked; what was unpacked when refused
  DecodeFailure failure = DecodeFailure::kNone;
  BodyReservation held;       // covers `text`

  bool Ok() const { return failure == DecodeFailure::kNone; }
};

// The body as the page's text, counted against the shared limit: unpacked when the headers
// carry "Content-Encoding: gzip" (any letter case), cut at the first zero byte, converted from
// UTF-8 when it is UTF-8 (LooksLikeUtf8 of the whole body). `held` is the body's reservation
// (FetchArgs::bodyReservation); the body's bytes are counted whether or not it comes with one.
// Unpacking stops as soon as the output passes `maxBytes`, and the page is refused as
// kTooLarge (a body larger than that without packing too); when the bytes it holds while
// unpacking or converting do not fit under the shared limit, as kNoRoom.
DecodedPage DecodePage(std::string body, std::string_view responseHeaders,
                       BodyReservation held = {}, size_t maxBytes = kMaxPageBytes);

inline constexpr int kCodePageUtf8 = 65001;
inline constexpr int kCodePageGbk = 936;
inline constexpr int kCodePageAnsi = 0;  // the ANSI code page, which is 936 for this program

// The body as text. When the response headers carry "Content-Encoding: gzip" (any letter case)
// the body is first replaced by its unpacked bytes. The text ends at the first zero byte.
// Neither counted nor refused: unpacking stops at the body limit (256 MiB). DecodePage is the
// bounded form.
Text DecodeBody(std::string& body, std::string_view responseHeaders);

// The unpacked bytes of one gzip stream. A stream that is cut off or corrupt gives what was
// unpacked before the fault; the output stops at the body limit (256 MiB).
std::string Gunzip(std::string_view compressed);

// True when the bytes hold at least one well-formed UTF-8 sequence of two, three or four
// bytes and nothing that breaks the pattern. Pure ASCII is not UTF-8.
bool LooksLikeUtf8(std::string_view bytes);

// UTF-8 text as the program's text, every character kept (those CP936 lacks in their GB18030
// form).
Text Utf8ToLocal(std::string_view utf8);

// Text of the code page (65001 UTF-8, 936 or 0 for CP936) as UTF-16, up to its first zero
// byte. Another code page gives an empty result.
std::u16string ToWide(std::string_view text, int codePage = kCodePageUtf8);

// UTF-16 text in the code page (936 or 0 for CP936, 65001 UTF-8), up to its first zero unit.
// Another code page gives an empty result.
Text FromWide(std::u16string_view wide, int codePage = kCodePageGbk);

}  // namespace qv::ResponseDecoder
