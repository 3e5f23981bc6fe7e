/*
 * Maps chapter file names of the form "N.txt" to their number and back, and chooses the file each
 * row or chapter uses. A record's file always wins. Otherwise a row gets its 1-based row number,
 * unless another chapter already owns that name. The namer remembers every name it hands out, so
 * later calls in the same run do not reuse them.
 */
#include "library/chapter_file_namer.h"

#include <algorithm>

namespace qv {

long long ChapterFileNumber(std::string_view file) {
  // Accepts 1 to 18 digits before ".txt", so the number cannot overflow a long long: "12.txt"
  // gives 12, while "a.txt", ".txt" and "0.txt" all give 0.
  if (!file.ends_with(".txt") || file.size() <= 4 || file.size() > 4 + 18) return 0;
  long long n = 0;
  for (char c : file.substr(0, file.size() - 4)) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

Text NumberedChapterFile(long long n) { return Decimal(n) + ".txt"; }

Text RowFileName(const BookState* state, std::string_view link, int row) {
  if (state != nullptr) {
    if (const ChapterRecord* r = state->Find(link); r != nullptr && !r->file.empty()) return r->file;
  }
  const Text numbered = NumberedChapterFile(static_cast<long long>(row) + 1);
  // The row has no record with a file, so an owner of this name must be a different chapter.
  if (state != nullptr && state->OwnerOf(numbered) != nullptr) return {};
  return numbered;
}

ChapterFileNamer::ChapterFileNamer(const BookState& state) : state_(state) {
  for (const ChapterRecord& r : state.Records()) {
    // Starts past the highest numbered file on record. Names that are not numbered count as 0,
    // which leaves next_ at 1.
    next_ = std::max(next_, ChapterFileNumber(r.file) + 1);
  }
}

Text ChapterFileNamer::NameFor(const Text& link, int row) {
  if (const ChapterRecord* r = state_.Find(link); r != nullptr && !r->file.empty()) return r->file;
  if (const auto it = given_.find(link); it != given_.end()) return it->second;
  auto taken = [&](const Text& name) {
    return state_.OwnerOf(name) != nullptr || givenFiles_.count(name) != 0;
  };
  Text name = NumberedChapterFile(static_cast<long long>(row) + 1);
  // For example, row 4 would get "5.txt". If that name is owned and next_ is 9, the loop skips
  // owned names from 9.txt upward and takes the first free one.
  if (taken(name)) {
    while (taken(NumberedChapterFile(next_))) ++next_;
    name = NumberedChapterFile(next_++);
  }
  next_ = std::max(next_, ChapterFileNumber(name) + 1);
  // Asking again for the same link returns this same name.
  given_.emplace(link, name);
  givenFiles_.emplace(name, true);
  return name;
}

}  // namespace qv
