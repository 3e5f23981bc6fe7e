// Which file in the book folder holds which chapter: the file a chapter's record names, else
// the numbered file of its row ("N.txt", as folders made before the state was kept hold them)
// unless that file is recorded for another chapter; and the names a run hands out to chapters
// without a file.
#pragma once

#include <string_view>
#include <unordered_map>

#include "library/book_state_model.h"
#include "text/gbk_text.h"

namespace qv {

// "N.txt", the numbered chapter file N; and the N of such a name (0 for any other name).
Text NumberedChapterFile(long long n);
long long ChapterFileNumber(std::string_view file);

// The file of a table row whose chapter is at `link` and which stands at 0-based `row`: the
// file named in its record; without a record the numbered file of the row, unless the state
// records that file for another chapter (then empty: the row has no file). `state` may be null.
Text RowFileName(const BookState* state, std::string_view link, int row);

// Hands out the chapter files of a run: a chapter keeps the file its record names; any other
// gets the numbered file of its row unless another chapter owns that name, else the next
// number that no chapter owns. Names handed out are owned from then on.
class ChapterFileNamer {
 public:
  explicit ChapterFileNamer(const BookState& state);
  Text NameFor(const Text& link, int row);

 private:
  const BookState& state_;
  std::unordered_map<Text, Text> given_;       // link -> file, this run's new names
  std::unordered_map<Text, bool> givenFiles_;  // the names handed out
  long long next_ = 1;
};

}  // namespace qv
