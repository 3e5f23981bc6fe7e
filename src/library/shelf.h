// The bookshelf: every book fetched and downloaded, in "书架.tsv" (UTF-8) beside the rule file,
// one line per book: title, author, the rule it was downloaded with, its chapter-list address,
// its book folder, saved and total chapters, when its list was last checked and how many new
// chapters that check found.
//
// A book is known by its book folder (an absolute path): the folder holds its state and its
// chapter files, so two downloads of one address into two save folders are two books.
//
// Every change reads the file as it is now, changes that one book and replaces the file
// atomically, so the window and the command line both keep what the other wrote. A file that
// exists but is not a shelf file is never overwritten; lines of a shelf file that cannot be read
// are kept as they are. Temporary files of a write that never completed are not read.
//
// Texts are CP936 in memory; the file holds them as UTF-8.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/gbk_text.h"

namespace qv {

// "书架.tsv", and the shelf file beside the rule file `ruleFile`.
std::filesystem::path ShelfFileName();
std::filesystem::path ShelfPathBeside(const std::filesystem::path& ruleFile);

struct ShelfBook {
  Text title;
  Text author;
  Text rule;     // the rule's name
  Text address;  // the chapter-list address
  Text folder;   // the book folder, absolute (CP936): the book's key on the shelf
  int saved = 0;
  int total = 0;
  int64_t lastChecked = 0;  // seconds since 1970 UTC; 0: never
  int fresh = 0;            // new chapters found by the last check (or fetch)

  // Chapters still to download: new ones, given-up ones, files missing or altered.
  int Missing() const { return total > saved ? total - saved : 0; }
  bool operator==(const ShelfBook&) const = default;
};

// The shelf file's text, and back. Parse gives nullopt for a text that is not a shelf file; a
// book line it cannot read goes to `unread` (when given) as it is.
std::string FormatShelf(const std::vector<ShelfBook>& books,
                        const std::vector<std::string>& unread = {});
std::optional<std::vector<ShelfBook>> ParseShelf(std::string_view text,
                                                 std::vector<std::string>* unread = nullptr);

// `folder` (CP936, relative to the current directory or absolute) as an absolute path in CP936,
// without "." and ".." parts: the form a book's folder has on the shelf.
Text AbsoluteFolder(const Text& folder);

// "2026-12-11 18:40" in local time; "" for 0.
std::string ShelfTimeText(int64_t seconds);

class Shelf {
 public:
  explicit Shelf(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }

  // The books as the file holds them now, in shelf order. A missing file is an empty shelf;
  // `readable` (when given) says false for a file that exists but cannot be read as a shelf.
  std::vector<ShelfBook> Books(bool* readable = nullptr) const;
  std::optional<ShelfBook> Find(const Text& folder) const;

  // Adds the book, or replaces the book of the same folder in its place. False when the file
  // could not be written (it keeps its previous content) or is not a shelf file.
  bool Put(const ShelfBook& book);
  // Changes the book of `folder` in place; false when it is not on the shelf or the write failed.
  bool Change(const Text& folder, const std::function<void(ShelfBook&)>& change);
  // Takes the book off the shelf (its files stay). False when it was not there or the write
  // failed.
  bool Remove(const Text& folder);

 private:
  // Reads, lets `edit` change the books (it returns whether anything changed), writes.
  bool Edit(const std::function<bool(std::vector<ShelfBook>&)>& edit);

  std::filesystem::path path_;
};

// What a successful chapter-list fetch or a finished run knows of a book, put on the shelf at
// `shelfPath` (nothing when empty): a book already on the shelf is updated, one not on it is
// added only when `add` (its folder holds a downloaded chapter). `checked`: the figures come
// from a fetched list, so the book's last check is now and `book.fresh` is its new chapters;
// otherwise (a run) the last check stays (a book the run adds was checked now, its list was
// fetched for the run) and the new chapters still missing are kept. An empty
// rule name keeps the rule on the shelf. False when the shelf could not be written.
bool NoteBookOnShelf(const std::filesystem::path& shelfPath, ShelfBook book, bool add,
                     bool checked);

// Now, in seconds since 1970 UTC.
int64_t NowSeconds();

}  // namespace qv
