// The book state's file, "书籍状态.tsv" in the book folder (UTF-8, tab-separated, see tsv.h):
// a first line naming the format, the book's lines (address, rule, title, author, chapters),
// the column line, then one line per chapter record in the order of their files.
//
// The file is always replaced atomically (temporary file, flush, rename). A folder without a
// state file, or with one that cannot be read, simply has no known saved chapter; record lines
// that cannot be read are left out, and so is a record whose file would not lie inside the
// book folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/book_state_model.h"

namespace qv {

// The state file's text, and back. Parse gives nullopt for a text that is not a state file;
// record lines it cannot read are left out.
std::string FormatBookState(const BookState& state);
std::optional<BookState> ParseBookState(std::string_view text);

// The journal's text (see book_journal.h): its first line, the book's lines and the column
// line; and back. Parse gives nullopt for a text that is not a journal (or one torn before its
// first record); record lines it cannot read are left out, and so is a torn last line.
std::string BookJournalHead(const BookState& state);
std::optional<BookState> ParseBookJournal(std::string_view text);

// The state of the book in `folder`: the state file with the journal's records put over it
// (the journal alone when there is no state file yet); nullopt when the folder has neither or
// they cannot be read. Temporary files of a write that never completed are not looked at.
std::optional<BookState> ReadBookState(std::string_view folder);
// Replaces the folder's state file atomically and removes its journal; false (the old file
// kept) when that failed.
bool WriteBookState(std::string_view folder, const BookState& state);

// The pieces of the text, for the writer that keeps them between rewrites: the lines before
// the records, one record's line (with its "\n"), the order in which the records are written,
// and a record line read back (nullopt: not a record the state may hold).
std::string BookStateHeader(const BookState& state);
std::string BookStateRecordLine(const ChapterRecord& record);
std::vector<size_t> BookStateFileOrder(const std::vector<ChapterRecord>& records);
std::optional<ChapterRecord> ParseBookStateRecord(std::string_view line);

}  // namespace qv
