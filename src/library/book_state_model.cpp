/*
 * Keeps chapter records in one vector, reached through two hash maps that hold vector positions:
 * one keyed by chapter link, one by file name. Put is the only way records enter, and none is ever
 * removed, so an index it returns stays valid for the state's lifetime. MatchChapterList turns
 * each found record into its vector index by pointer subtraction, and that index selects the
 * caller's per-record intact flag.
 */
#include "library/book_state_model.h"

#include "library/book_files.h"
#include "text/encoding.h"

namespace qv {

Text BookStateFileName() { return Utf8ToGbk("书籍状态.tsv"); }

Text BookStatePath(std::string_view folder) { return InFolder(folder, BookStateFileName()); }

Text BookJournalFileName() { return Utf8ToGbk("书籍状态.journal"); }

Text BookJournalPath(std::string_view folder) { return InFolder(folder, BookJournalFileName()); }

const ChapterRecord* BookState::Find(std::string_view link) const {
  const auto it = byLink_.find(link);
  // The pointer points into records_, so it holds only until a Put adds a record and the vector
  // grows.
  return it == byLink_.end() ? nullptr : &records_[it->second];
}

const ChapterRecord* BookState::OwnerOf(std::string_view file) const {
  const auto it = byFile_.find(file);
  return it == byFile_.end() ? nullptr : &records_[it->second];
}

void BookState::Reserve(size_t records) {
  records_.reserve(records);
  byLink_.reserve(records);
  byFile_.reserve(records);
}

size_t BookState::Put(ChapterRecord record) {
  // A new link is mapped to records_.size(), which is the slot the push_back below gives the
  // record.
  const auto [it, added] = byLink_.try_emplace(record.link, records_.size());
  if (added) {
    const size_t index = it->second;
    // Records with no file stay out of byFile_, so OwnerOf never finds an owner for an empty name.
    if (!record.file.empty()) byFile_.emplace(record.file, index);
    records_.push_back(std::move(record));
    return index;
  }
  ChapterRecord& old = records_[it->second];
  // For example, a saved record later put again as kGivenUp keeps its saved outcome and file, and
  // its old index is returned.
  if (record.outcome != ChapterOutcome::kSaved && old.outcome == ChapterOutcome::kSaved) {
    return it->second;
  }
  if (old.file != record.file) {
    const auto f = byFile_.find(old.file);
    // Only drop the old name if it still points here, since another record may have taken that
    // name since.
    if (f != byFile_.end() && f->second == it->second) byFile_.erase(f);
    // Any earlier owner of the new name loses it to this record.
    if (!record.file.empty()) byFile_[record.file] = it->second;
  }
  old = std::move(record);
  return it->second;
}

int BookState::SavedCount() const {
  int n = 0;
  for (const ChapterRecord& r : records_) n += r.outcome == ChapterOutcome::kSaved ? 1 : 0;
  return n;
}

ListMatch MatchChapterList(const BookState* state, const std::vector<bool>& intact,
                           const std::vector<Text>& links) {
  ListMatch match;
  match.hasState = state != nullptr;
  match.saved.assign(links.size(), false);
  match.summary.total = static_cast<int>(links.size());
  // Without a state, every row stays unsaved and fresh stays 0.
  if (state == nullptr) return match;
  for (size_t i = 0; i < links.size(); ++i) {
    const ChapterRecord* r = state->Find(links[i]);
    if (r == nullptr) {
      ++match.summary.fresh;
      continue;
    }
    const size_t index = static_cast<size_t>(r - state->Records().data());
    // An intact vector shorter than the records counts the missing entries as not intact.
    match.saved[i] = index < intact.size() && intact[index];
    match.summary.saved += match.saved[i] ? 1 : 0;
  }
  return match;
}

BookSummary SummarizeBookState(const BookState& state) {
  BookSummary s;
  s.total = state.chapterCount;
  s.saved = state.SavedCount();
  return s;
}

}  // namespace qv
