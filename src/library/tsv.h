// The tab-separated text of the library's files (the book state, its journal, the bookshelf):
// UTF-8 lines of fields separated by tabs. Inside a field, tabs, line ends and backslashes are
// written as \t, \n, \r and \\, so that every field stays on its line; the texts are CP936 in
// memory, as everywhere in the program. Numbers are plain decimal (or hexadecimal) digits and
// times are "YYYY-MM-DDTHH:MM:SSZ" in UTC.
#pragma once

#include <array>
#include <cstdint>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/gbk_text.h"

namespace qv {

// Appends the CP936 `text` as a field: its UTF-8 form, escaped.
void AppendTsvText(std::string& out, std::string_view text);
// The CP936 text of a field, unescaped. A backslash before any other character stands for that
// character; a backslash at the end stands for itself.
Text TsvText(std::string_view field);

// The fields of a line, at most N of them; a line with more has size() N + 1 (and only the first
// N are kept), so that a reader can tell it from a line with N fields.
template <size_t N>
class TsvFields {
 public:
  explicit TsvFields(std::string_view line) {
    size_t start = 0;
    for (;;) {
      if (count_ == N) {
        ++count_;
        return;
      }
      const size_t tab = line.find('\t', start);
      f_[count_++] = line.substr(start, tab == std::string_view::npos ? tab : tab - start);
      if (tab == std::string_view::npos) return;
      start = tab + 1;
    }
  }
  std::string_view operator[](size_t i) const { return f_[i]; }
  size_t size() const { return count_; }

 private:
  std::array<std::string_view, N> f_{};
  size_t count_ = 0;
};

// The lines of a text in turn, without their line end ("\n", with every "\r" before it: no
// field the writers write ends in a bare "\r"). A last line without "\n" is given too; Whole()
// tells whether the line given last ended with one.
class TsvLines {
 public:
  explicit TsvLines(std::string_view text) : text_(text) {}
  bool Next(std::string_view& line);
  bool Whole() const { return whole_; }
  // How many "\n" the text holds: an upper bound on its lines, for reserving room.
  size_t Count() const;

 private:
  std::string_view text_;
  size_t pos_ = 0;
  bool whole_ = false;
};

// A whole field as an unsigned number in base 10 or 16 (either case); false when anything else
// is in it, it is empty or it does not fit in 64 bits.
bool ParseTsvNumber(std::string_view field, int base, uint64_t& out);
// A whole field as a decimal number that fits in 64 bits with its sign: digits, perhaps after
// a "-".
bool ParseTsvSigned(std::string_view field, int64_t& out);
// A whole field of at most 9 decimal digits (a count).
bool ParseTsvCount(std::string_view field, int& out);
// `value` as 16 lowercase hexadecimal digits.
std::string TsvHex64(uint64_t value);

// `seconds` since 1970 as "YYYY-MM-DDTHH:MM:SSZ"; "" for 0 or before.
std::string TsvTime(int64_t seconds);
// A field written by TsvTime: "" reads as 0; a time after 1970 in exactly that form as its
// seconds; false for anything else.
bool ParseTsvTime(std::string_view field, int64_t& seconds);

}  // namespace qv
