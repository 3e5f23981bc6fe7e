// The bookshelf's reader: the books and the lines it could not read, written again, read back
// as the same books and the same unread lines, and write again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "library/shelf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> unread;
  const std::optional<std::vector<qv::ShelfBook>> books = qv::ParseShelf(text, &unread);
  if (!books) return 0;
  const std::string written = qv::FormatShelf(*books, unread);
  std::vector<std::string> unreadAgain;
  const std::optional<std::vector<qv::ShelfBook>> again = qv::ParseShelf(written, &unreadAgain);
  QV_FUZZ_CHECK(again.has_value(), "a written shelf is not read as one");
  QV_FUZZ_CHECK(again->size() == books->size(), "a written shelf reads back with other books");
  QV_FUZZ_CHECK(*again == *books, "a book changes when written and read");
  QV_FUZZ_CHECK(unreadAgain == unread, "a line the shelf could not read is not kept as it was");
  QV_FUZZ_CHECK(qv::FormatShelf(*again, unreadAgain) == written,
                "a written shelf writes other bytes");
  return 0;
}
