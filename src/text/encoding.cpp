#include "text/encoding.h"

#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

namespace qv {
namespace {

constexpr const char* kUtf32 = std::endian::native == std::endian::little ? "UTF-32LE" : "UTF-32BE";
constexpr char32_t kReplacement = U'?';

// One iconv descriptor, closed on every path.
class IconvHandle {
 public:
  IconvHandle(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~IconvHandle() {
    if (ok()) iconv_close(cd_);
  }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }
  void Reset() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

 private:
  iconv_t cd_;
};

// Code page 936 as two tables built once through iconv: double-byte code to code point, and
// BMP code point to CP936 bytes. Lookups are then plain array reads on every thread.
struct Cp936Tables {
  std::vector<char16_t> toUnicode;  // index (lead << 8) | trail; 0 = not a character
  std::vector<uint16_t> fromUnicode;  // index code point; 0 = not representable

  Cp936Tables() : toUnicode(65536, 0), fromUnicode(65536, 0) {
    IconvHandle h(kUtf32, "CP936");
    if (!h.ok()) return;
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
      for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
        if (trail == 0x7F) continue;
        char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        char32_t cp = 0;
        char* src = in;
        size_t srcLeft = 2;
        char* dst = reinterpret_cast<char*>(&cp);
        size_t dstLeft = sizeof(cp);
        const size_t r = iconv(h.get(), &src, &srcLeft, &dst, &dstLeft);
        if (r == static_cast<size_t>(-1) || srcLeft != 0 || dstLeft != 0) {
          h.Reset();
          continue;
        }
        if (cp == 0 || cp > 0xFFFF) continue;
        const unsigned code = (lead << 8) | trail;
        toUnicode[code] = static_cast<char16_t>(cp);
        if (fromUnicode[cp] == 0) fromUnicode[cp] = static_cast<uint16_t>(code);
      }
    }
  }
};

const Cp936Tables& Tables() {
  static const Cp936Tables tables;
  return tables;
}

// GB18030's four-byte codes by linear index: ((b1 - 0x81) * 10 + b2 - 0x30) * 1260 +
// (b3 - 0x81) * 10 + b4 - 0x30. The first 39420 (81 30 81 30 .. 84 31 A4 39) are code points
// of the BMP by table; from 90 30 81 30 on they are U+10000 onwards in order.
constexpr uint32_t kFourByteBmpCodes = 39420;
constexpr uint32_t kFourByteSupplementaryStart = 189000;

uint32_t FourByteIndex(std::string_view s) {
  const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[k])); };
  return (((b(0) - 0x81) * 10 + b(1) - 0x30) * 126 + b(2) - 0x81) * 10 + b(3) - 0x30;
}

uint32_t FourByteCode(uint32_t index) {
  const uint32_t b4 = index % 10, b3 = index / 10 % 126, b2 = index / 1260 % 10, b1 = index / 12600;
  return (0x81 + b1) << 24 | (0x30 + b2) << 16 | (0x81 + b3) << 8 | (0x30 + b4);
}

// One conversion of a whole character through iconv; false when iconv refuses it.
bool ConvertOne(IconvHandle& h, const void* in, size_t inLen, void* out, size_t outCap,
                size_t& outLen) {
  char* src = static_cast<char*>(const_cast<void*>(in));
  char* dst = static_cast<char*>(out);
  size_t srcLeft = inLen, dstLeft = outCap;
  const size_t r = iconv(h.get(), &src, &srcLeft, &dst, &dstLeft);
  h.Reset();
  outLen = outCap - dstLeft;
  return r != static_cast<size_t>(-1) && srcLeft == 0;
}

// What GB18030 adds to code page 936, as tables built once through iconv.
struct Gb18030Tables {
  std::vector<char32_t> pairToUnicode;  // double-byte codes CP936 lacks; 0 = not a character
  std::vector<char16_t> fourToBmp;      // four-byte codes of the BMP by index; 0 = none
  // Code point of the BMP that CP936 lacks to its GB18030 code: a double-byte code below
  // 0x10000, a four-byte code above; 0 = not representable.
  std::vector<uint32_t> bmpToCode;
  // Supplementary code points that GB18030 puts on double-byte codes, sorted.
  std::vector<std::pair<char32_t, uint16_t>> supplementaryPairs;

  Gb18030Tables()
      : pairToUnicode(65536, 0), fourToBmp(kFourByteBmpCodes, 0), bmpToCode(65536, 0) {
    const Cp936Tables& cp936 = Tables();
    IconvHandle decode(kUtf32, "GB18030");
    IconvHandle encode("GB18030", kUtf32);
    if (!decode.ok() || !encode.ok()) return;
    char32_t cp = 0;
    size_t len = 0;
    for (unsigned code = 0x8140; code <= 0xFEFE; ++code) {
      const unsigned char in[2] = {static_cast<unsigned char>(code >> 8),
                                   static_cast<unsigned char>(code & 0xFF)};
      if (in[1] < 0x40 || in[1] == 0x7F || in[1] == 0xFF || cp936.toUnicode[code] != 0) continue;
      if (!ConvertOne(decode, in, 2, &cp, sizeof cp, len) || len != sizeof cp) continue;
      pairToUnicode[code] = cp;
      if (cp > 0xFFFF) supplementaryPairs.emplace_back(cp, static_cast<uint16_t>(code));
    }
    std::sort(supplementaryPairs.begin(), supplementaryPairs.end());
    for (uint32_t index = 0; index < kFourByteBmpCodes; ++index) {
      const uint32_t code = FourByteCode(index);
      const unsigned char in[4] = {static_cast<unsigned char>(code >> 24),
                                   static_cast<unsigned char>(code >> 16),
                                   static_cast<unsigned char>(code >> 8),
                                   static_cast<unsigned char>(code)};
      if (ConvertOne(decode, in, 4, &cp, sizeof cp, len) && len == sizeof cp && cp <= 0xFFFF) {
        fourToBmp[index] = static_cast<char16_t>(cp);
      }
    }
    for (char32_t u = 0x80; u <= 0xFFFF; ++u) {
      if ((u >= 0xD800 && u <= 0xDFFF) || u == U'\u20AC' || cp936.fromUnicode[u] != 0) continue;
      unsigned char out[8];
      if (!ConvertOne(encode, &u, sizeof u, out, sizeof out, len)) continue;
      if (len == 2) bmpToCode[u] = static_cast<uint32_t>(out[0]) << 8 | out[1];
      if (len == 4) {
        bmpToCode[u] = static_cast<uint32_t>(out[0]) << 24 | static_cast<uint32_t>(out[1]) << 16 |
                       static_cast<uint32_t>(out[2]) << 8 | out[3];
      }
    }
  }
};

const Gb18030Tables& Gb18030() {
  static const Gb18030Tables tables;
  return tables;
}

// The code point of the four-byte character at the start of `s` ("?" when it is none).
char32_t FourByteCodePoint(std::string_view s, const Gb18030Tables& g) {
  const uint32_t index = FourByteIndex(s);
  if (index < kFourByteBmpCodes) return g.fourToBmp[index] != 0 ? g.fourToBmp[index] : kReplacement;
  if (index >= kFourByteSupplementaryStart && index - kFourByteSupplementaryStart <= 0xFFFFF) {
    return 0x10000 + (index - kFourByteSupplementaryStart);
  }
  return kReplacement;
}

// Calls `put` with each code point of the program's text; what is no character gives the
// replacement mark ("?") and the walk goes on at the next byte, so a following ASCII byte reads
// on its own.
template <class Put>
void ForEachTextCodePoint(std::string_view in, Put&& put) {
  const Cp936Tables& t = Tables();
  const Gb18030Tables& g = Gb18030();
  for (size_t i = 0; i < in.size();) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      put(c);
      ++i;
    } else if (c == 0x80) {
      put(U'\u20AC');
      ++i;
    } else if (CharLenAt(in, i) == 4) {
      put(FourByteCodePoint(in.substr(i, 4), g));
      i += 4;
    } else if (IsLeadByte(c) && i + 1 < in.size()) {
      const unsigned code = (c << 8) | static_cast<unsigned char>(in[i + 1]);
      const char32_t u = t.toUnicode[code] != 0 ? t.toUnicode[code] : g.pairToUnicode[code];
      if (u != 0) {
        put(u);
        i += 2;
      } else {
        put(kReplacement);
        ++i;
      }
    } else {
      put(kReplacement);
      ++i;
    }
  }
}

void AppendCode(Text& out, uint32_t code) {
  if (code > 0xFFFF) {
    out.push_back(static_cast<char>(code >> 24));
    out.push_back(static_cast<char>(code >> 16));
  }
  out.push_back(static_cast<char>(code >> 8));
  out.push_back(static_cast<char>(code));
}

// The GB18030 code of a code point CP936 lacks; 0 when it has none.
uint32_t Gb18030Code(char32_t cp, const Gb18030Tables& g) {
  if (cp <= 0xFFFF) return g.bmpToCode[cp];
  if (cp > 0x10FFFF) return 0;
  const auto it = std::lower_bound(g.supplementaryPairs.begin(), g.supplementaryPairs.end(),
                                   std::make_pair(cp, uint16_t{0}));
  if (it != g.supplementaryPairs.end() && it->first == cp) return it->second;
  return FourByteCode(kFourByteSupplementaryStart + (cp - 0x10000));
}

// Appends the CP936 bytes of `cp`; false (and "?" appended) when code page 936 has no such
// character.
bool AppendGbk(Text& out, char32_t cp, const Cp936Tables& t) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp == U'\u20AC') {
    out.push_back('\x80');
  } else if (cp <= 0xFFFF && t.fromUnicode[cp] != 0) {
    out.push_back(static_cast<char>(t.fromUnicode[cp] >> 8));
    out.push_back(static_cast<char>(t.fromUnicode[cp] & 0xFF));
  } else {
    out.push_back('?');
    return false;
  }
  return true;
}

// Appends the bytes of `cp` in the program's text: CP936 where it has the character, GB18030
// otherwise ("?" when neither does). With `euroAsGb18030`, the euro sign is GB18030's A2 E3.
void AppendText(Text& out, char32_t cp, const Cp936Tables& t, const Gb18030Tables& g,
                bool euroAsGb18030 = false) {
  if (cp == U'\u20AC' && euroAsGb18030) {
    out += "\xA2\xE3";
    return;
  }
  if (AppendGbk(out, cp, t)) return;
  const uint32_t code = Gb18030Code(cp, g);
  if (code == 0) return;  // the "?" stays
  out.pop_back();
  AppendCode(out, code);
}

Text EncodeGbk(std::u32string_view in) {
  const Cp936Tables& t = Tables();
  Text out;
  out.reserve(in.size() * 2);
  for (char32_t cp : in) AppendGbk(out, cp, t);
  return out;
}

struct NoBadSequence {
  void operator()() const {}
};

// Calls `put` with each code point of UTF-8 `in`; bad sequences give the replacement mark (and
// a call of `bad`).
template <class Put, class Bad = NoBadSequence>
void ForEachUtf8CodePoint(std::string_view in, Put&& put, Bad&& bad = {}) {
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  size_t i = 0;
  auto cont = [&](size_t k) { return k < n && (s[k] & 0xC0) == 0x80; };
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      put(c);
      ++i;
    } else if (c >= 0xC2 && c <= 0xDF && cont(i + 1)) {
      put(static_cast<char32_t>(((c & 0x1F) << 6) | (s[i + 1] & 0x3F)));
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF && cont(i + 1) && cont(i + 2)) {
      const char32_t cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) {
        bad();
        put(kReplacement);
      } else {
        put(cp);
      }
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
      const char32_t cp = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) |
                          ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
      if (cp < 0x10000 || cp > 0x10FFFF) {
        bad();
        put(kReplacement);
      } else {
        put(cp);
      }
      i += 4;
    } else {
      // A cut-off sequence counts as one bad character: its lead and the continuation
      // bytes that did follow.
      size_t want = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : 1;
      size_t k = 1;
      while (k < want && cont(i + k)) ++k;
      bad();
      put(kReplacement);
      i += k;
    }
  }
}

std::u32string DecodeUtf8(std::string_view in) {
  std::u32string out;
  out.reserve(in.size());
  ForEachUtf8CodePoint(in, [&](char32_t cp) { out.push_back(cp); });
  return out;
}

std::string EncodeUtf8(std::u32string_view in) {
  std::string out;
  out.reserve(in.size() * 3);
  for (char32_t cp : in) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::u32string DecodeUtf16(std::u16string_view in) {
  std::u32string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const char16_t u = in[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
        in[i + 1] <= 0xDFFF) {
      out.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (in[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out.push_back(kReplacement);
    } else {
      out.push_back(u);
    }
  }
  return out;
}

std::u16string EncodeUtf16(std::u32string_view in) {
  std::u16string out;
  out.reserve(in.size());
  for (char32_t cp : in) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace

// The program's text may hold characters CP936 lacks (a UTF-8 page's emoji, rare ideographs) in
// their GB18030 form, which no CP936 text uses: they read as themselves.
std::u16string GbkToUtf16(std::string_view gbk) { return Gb18030ToUtf16(gbk); }
Text Utf16ToGbk(std::u16string_view utf16) { return EncodeGbk(DecodeUtf16(utf16)); }
std::string GbkToUtf8(std::string_view gbk) { return Gb18030ToUtf8(gbk); }
Text Utf8ToGbk(std::string_view utf8, size_t* replaced) {
  // Straight through, without the code points in between: state files and pages convert
  // many short texts.
  const Cp936Tables& t = Tables();
  Text out;
  out.reserve(utf8.size());
  size_t lost = 0;
  ForEachUtf8CodePoint(utf8, [&](char32_t cp) {
    if (!AppendGbk(out, cp, t)) ++lost;
  });
  if (replaced != nullptr) *replaced += lost;
  return out;
}
std::u16string Utf8ToUtf16(std::string_view utf8) { return EncodeUtf16(DecodeUtf8(utf8)); }
std::string Utf16ToUtf8(std::u16string_view utf16) { return EncodeUtf8(DecodeUtf16(utf16)); }

std::filesystem::path FsPath(std::string_view gbkPath) {
  return std::filesystem::path(GbkToUtf8(gbkPath));
}

std::string Gb18030ToUtf8(std::string_view text) {
  std::u32string cps;
  cps.reserve(text.size());
  ForEachTextCodePoint(text, [&](char32_t cp) { cps.push_back(cp); });
  return EncodeUtf8(cps);
}

std::u16string Gb18030ToUtf16(std::string_view text) {
  std::u32string cps;
  cps.reserve(text.size());
  ForEachTextCodePoint(text, [&](char32_t cp) { cps.push_back(cp); });
  return EncodeUtf16(cps);
}

namespace {

Text Utf8ToText(std::string_view utf8, bool euroAsGb18030) {
  const Cp936Tables& t = Tables();
  const Gb18030Tables& g = Gb18030();
  Text out;
  out.reserve(utf8.size());
  ForEachUtf8CodePoint(utf8, [&](char32_t cp) { AppendText(out, cp, t, g, euroAsGb18030); });
  return out;
}

}  // namespace

Text Utf8ToGb18030(std::string_view utf8) { return Utf8ToText(utf8, false); }

Text Utf16ToGb18030(std::u16string_view utf16) {
  const Cp936Tables& t = Tables();
  const Gb18030Tables& g = Gb18030();
  Text out;
  out.reserve(utf16.size() * 2);
  for (char32_t cp : DecodeUtf16(utf16)) AppendText(out, cp, t, g);
  return out;
}

Text Gb18030ToGbk(std::string_view text, size_t* replaced) {
  const Cp936Tables& t = Tables();
  const Gb18030Tables& g = Gb18030();
  Text out;
  out.reserve(text.size());
  size_t lost = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t n = CharLenAt(text, i);
    const unsigned code =
        n == 2 ? static_cast<unsigned char>(text[i]) << 8 | static_cast<unsigned char>(text[i + 1])
               : 0;
    if (n == 4 || (n == 2 && t.toUnicode[code] == 0 && g.pairToUnicode[code] != 0)) {
      out.push_back('?');
      ++lost;
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  if (replaced != nullptr) *replaced += lost;
  return out;
}

std::string ValidUtf8(std::string_view utf8) {
  if (utf8.substr(0, 3) == "\xEF\xBB\xBF") utf8.remove_prefix(3);
  bool clean = true;
  ForEachUtf8CodePoint(utf8, [](char32_t) {}, [&] { clean = false; });
  return clean ? std::string(utf8) : EncodeUtf8(DecodeUtf8(utf8));
}

bool IsBlankUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (s[i] == ' ' || s[i] == '\t') {
      ++i;
    } else if (s.substr(i, 3) == "\xE3\x80\x80") {  // the ideographic space
      i += 3;
    } else if (s.substr(i, 2) == "\xC2\xA0") {  // the no-break space
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

std::string_view BookEncodingName(BookEncoding encoding) {
  switch (encoding) {
    case BookEncoding::kGbk:
      return "GBK";
    case BookEncoding::kGb18030:
      return "GB18030";
    case BookEncoding::kUtf8:
      break;
  }
  return "UTF-8";
}

std::string_view BookEncodingOption(BookEncoding encoding) {
  switch (encoding) {
    case BookEncoding::kGbk:
      return "gbk";
    case BookEncoding::kGb18030:
      return "gb18030";
    case BookEncoding::kUtf8:
      break;
  }
  return "utf-8";
}

std::optional<BookEncoding> BookEncodingNamed(std::string_view name) {
  const Text lower = AsciiLower(name);
  for (BookEncoding e : {BookEncoding::kGbk, BookEncoding::kGb18030, BookEncoding::kUtf8}) {
    if (lower == BookEncodingOption(e)) return e;
  }
  return std::nullopt;
}

Text ToBookEncoding(std::string_view text, BookEncoding encoding, size_t* replaced) {
  switch (encoding) {
    case BookEncoding::kGbk:
      return Gb18030ToGbk(text, replaced);
    case BookEncoding::kGb18030:
      return ReplaceText(text, "\x80", "\xA2\xE3");
    case BookEncoding::kUtf8:
      break;
  }
  return Gb18030ToUtf8(text);
}

Text FromBookEncoding(std::string_view bytes, BookEncoding encoding) {
  switch (encoding) {
    case BookEncoding::kGbk:
      return Text(bytes);
    case BookEncoding::kGb18030:
      return ReplaceText(bytes, "\xA2\xE3", "\x80");
    case BookEncoding::kUtf8:
      break;
  }
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return Utf8ToGb18030(bytes);
}

Text Utf8ToBookEncoding(std::string_view utf8, BookEncoding encoding, size_t* replaced) {
  switch (encoding) {
    case BookEncoding::kGbk:
      return Utf8ToGbk(utf8, replaced);
    case BookEncoding::kGb18030:
      return Utf8ToText(utf8, true);
    case BookEncoding::kUtf8:
      break;
  }
  return ValidUtf8(utf8);
}

std::string BookEncodingToUtf8(std::string_view bytes, BookEncoding encoding) {
  // GB18030's A2 E3 reads as the euro sign like CP936's 0x80.
  return encoding == BookEncoding::kUtf8 ? ValidUtf8(bytes) : Gb18030ToUtf8(bytes);
}

}  // namespace qv
