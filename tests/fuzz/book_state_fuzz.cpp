// The book state file's reader: whatever it reads, written again it reads back as the same book
// and records, and that text writes again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "library/book_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<qv::BookState> state = qv::ParseBookState(text);
  if (!state) return 0;
  const std::string written = qv::FormatBookState(*state);
  const std::optional<qv::BookState> again = qv::ParseBookState(written);
  QV_FUZZ_CHECK(again.has_value(), "a written state is not read as one");
  QV_FUZZ_CHECK(again->address == state->address && again->rule == state->rule &&
                    again->title == state->title && again->author == state->author &&
                    again->chapterCount == state->chapterCount,
                "the book's lines change when written and read");
  QV_FUZZ_CHECK(again->Records().size() == state->Records().size(),
                "a written state reads back with another number of records");
  for (const qv::ChapterRecord& r : state->Records()) {
    const qv::ChapterRecord* back = again->Find(r.link);
    QV_FUZZ_CHECK(back != nullptr && *back == r, "a record changes when written and read");
  }
  QV_FUZZ_CHECK(qv::FormatBookState(*again) == written, "a written state writes other bytes");
  return 0;
}
