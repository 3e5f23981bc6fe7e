// The journal's reader, alone and folded over a state: what it reads, appended again record by
// record, reads back as the same records; and read over a state file, it changes only the
// records it holds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "library/book_state.h"
#include "rules/safe_file.h"
#include "text/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<qv::BookState> journal = qv::ParseBookJournal(text);
  if (!journal) return 0;
  std::string written = qv::BookJournalHead(*journal);
  for (const qv::ChapterRecord& r : journal->Records()) written += qv::BookStateRecordLine(r);
  const std::optional<qv::BookState> again = qv::ParseBookJournal(written);
  QV_FUZZ_CHECK(again.has_value(), "a written journal is not read as one");
  QV_FUZZ_CHECK(again->title == journal->title && again->chapterCount == journal->chapterCount,
                "the journal's book lines change when written and read");
  QV_FUZZ_CHECK(again->Records() == journal->Records(),
                "a journal's records change when appended again and read");
  // A torn last append loses that record and no other.
  if (!journal->Records().empty()) {
    const std::optional<qv::BookState> torn = qv::ParseBookJournal(
        std::string_view(written).substr(0, written.size() - 1));
    QV_FUZZ_CHECK(torn.has_value() && torn->Records().size() + 1 == journal->Records().size(),
                  "a torn last line costs more than its own record");
  }

  // Folded over a state file (as ReadBookState does), in a folder of its own.
  const std::filesystem::path folder = qvfuzz::ScratchFolder() / "journal";
  std::filesystem::create_directories(folder);
  qv::BookState base;
  base.title = "base";
  qv::ChapterRecord other;
  other.link = "\x01not a link any journal line can hold";
  other.outcome = qv::ChapterOutcome::kGivenUp;
  base.Put(other);
  const qv::Text gbkFolder = folder.string();
  QV_FUZZ_CHECK(qv::ReplaceFileAtomically(qv::FsPath(qv::BookStatePath(gbkFolder)),
                                          qv::FormatBookState(base)),
                "scratch state not written");
  QV_FUZZ_CHECK(qv::ReplaceFileAtomically(qv::FsPath(qv::BookJournalPath(gbkFolder)), text),
                "scratch journal not written");
  const std::optional<qv::BookState> read = qv::ReadBookState(gbkFolder);
  QV_FUZZ_CHECK(read.has_value() && read->title == "base", "the state file's book lines lost");
  QV_FUZZ_CHECK(read->Find(other.link) != nullptr, "a record the journal does not hold was lost");
  for (const qv::ChapterRecord& r : journal->Records()) {
    QV_FUZZ_CHECK(read->Find(r.link) != nullptr && *read->Find(r.link) == r,
                  "a journal record is not read over the state");
  }
  return 0;
}
