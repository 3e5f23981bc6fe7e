/*
 * Reads and writes the fields of the library's tab-separated files. Texts go out as escaped UTF-8
 * and come back as CP936, with a shortcut for ASCII without backslashes. Numbers, counts and UTC
 * times must fill the whole field or they are refused. TsvLines walks a text line by line over the
 * caller's buffer, and ParseTsvTime reads back exactly what TsvTime writes.
 */
#include "library/tsv.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "text/encoding.h"

namespace qv {
namespace {

// Text without a byte above 0x7F or a backslash is the same in CP936, in UTF-8 and unescaped:
// links, file names and numbers mostly are, and are copied without a conversion.
bool PlainAscii(std::string_view s) {
  // A backslash is refused too, so a field that passes needs no unescaping on the way back;
  // AppendEscaped still escapes its tabs and line ends.
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\\') return false;
  }
  return true;
}

void AppendEscaped(std::string& out, std::string_view field) {
  for (char c : field) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
}

std::string Unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // A backslash that is the very last byte is copied as itself; any other one is dropped and the
    // byte after it is kept, with t, n and r turned back into tab and line ends.
    if (field[i] != '\\' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    const char c = field[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March so that the leap day falls at the end; e.g. 1970-01-01: y=1969,
  // era 4, yoe 369, doy 306, doe 135080, and 4*146097+135080-719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

void AppendTsvText(std::string& out, std::string_view text) {
  if (PlainAscii(text)) {
    AppendEscaped(out, text);
  } else {
    AppendEscaped(out, GbkToUtf8(text));
  }
}

Text TsvText(std::string_view field) {
  // A field without high bytes or backslashes holds no escapes and no multibyte UTF-8, so it is
  // already its CP936 text.
  if (PlainAscii(field)) return Text(field);
  return Utf8ToGb18030(Unescape(field));
}

bool TsvLines::Next(std::string_view& line) {
  if (pos_ >= text_.size()) return false;
  size_t end = text_.find('\n', pos_);
  // whole_ records whether this line ended in a line feed. pos_ moves past the end, so a last line
  // without one is given once and the next call fails; a text ending in a line feed gives no empty
  // last line.
  whole_ = end != std::string_view::npos;
  if (!whole_) end = text_.size();
  line = text_.substr(pos_, end - pos_);
  while (line.ends_with('\r')) line.remove_suffix(1);
  pos_ = end + 1;
  return true;
}

size_t TsvLines::Count() const {
  size_t lines = 0;
  const char* const end = text_.data() + text_.size();
  for (const char* p = text_.data();
       (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) != nullptr;
       ++p) {
    ++lines;
  }
  return lines;
}

// A plain loop: the state of a long book holds tens of thousands of numbers.
bool ParseTsvNumber(std::string_view field, int base, uint64_t& out) {
  // Twenty digits are the most a 64-bit value can need, so longer fields are refused at once and
  // the overflow checks catch the rest; e.g. 18446744073709551616 overflows on its last digit.
  if (field.empty() || field.size() > 20) return false;
  uint64_t v = 0;
  for (char c : field) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    if (__builtin_mul_overflow(v, static_cast<uint64_t>(base), &v) ||
        __builtin_add_overflow(v, static_cast<uint64_t>(digit), &v)) {
      return false;
    }
  }
  out = v;
  return true;
}

bool ParseTsvSigned(std::string_view field, int64_t& out) {
  const bool negative = field.starts_with('-');
  uint64_t v = 0;
  if (!ParseTsvNumber(negative ? field.substr(1) : field, 10, v)) return false;
  constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  // Only with a minus sign may the magnitude reach one past INT64_MAX; negating the unsigned value
  // makes "-9223372036854775808" INT64_MIN, and a lone "-" fails as an empty field.
  if (v > kMax + (negative ? 1 : 0)) return false;
  out = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

bool ParseTsvCount(std::string_view field, int& out) {
  uint64_t v = 0;
  // With at most nine digits the value stays below 1,000,000,000, so the cast to int cannot
  // overflow.
  if (field.size() > 9 || !ParseTsvNumber(field, 10, v)) return false;
  out = static_cast<int>(v);
  return true;
}

std::string TsvHex64(uint64_t value) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(value));
  return buf;
}

std::string TsvTime(int64_t seconds) {
  if (seconds <= 0) return {};
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return {};
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

bool ParseTsvTime(std::string_view s, int64_t& seconds) {
  if (s.empty()) {
    seconds = 0;
    return true;
  }
  if (s.size() != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
      s[16] != ':' || s[19] != 'Z') {
    return false;
  }
  uint64_t y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  if (!ParseTsvNumber(s.substr(0, 4), 10, y) || !ParseTsvNumber(s.substr(5, 2), 10, mo) ||
      !ParseTsvNumber(s.substr(8, 2), 10, d) || !ParseTsvNumber(s.substr(11, 2), 10, h) ||
      !ParseTsvNumber(s.substr(14, 2), 10, mi) || !ParseTsvNumber(s.substr(17, 2), 10, se) ||
      mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) {
    return false;
  }
  const int64_t value = DaysFromCivil(static_cast<int64_t>(y), static_cast<unsigned>(mo),
                                      static_cast<unsigned>(d)) * 86400 +
                        static_cast<int64_t>(h * 3600 + mi * 60 + se);
  // Before 1970 the writer writes no time: such a field is none the writer could have written.
  if (value <= 0) return false;
  seconds = value;
  return true;
}

}  // namespace qv
