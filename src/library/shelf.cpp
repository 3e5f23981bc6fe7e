/*
 * Reads and writes the bookshelf file: a magic line, a column line, then one tab-separated line
 * per book, keyed by its absolute folder. Every change goes through Edit. Under a process-wide
 * mutex, Edit reads and parses the file, keeps the lines it cannot parse, lets a callback change
 * the list and replaces the file atomically. Put, Change and Remove are such callbacks.
 * NoteBookOnShelf normalises the folder and merges the check time, fresh count and rule with the
 * book already on the shelf.
 */
#include "library/shelf.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>
#include <system_error>

#include "library/tsv.h"
#include "rules/safe_file.h"
#include "text/encoding.h"

namespace qv {
namespace {

constexpr std::string_view kMagic = "quorvane-bookshelf\t1";
constexpr std::string_view kColumns =
    "title\tauthor\trule\taddress\tfolder\tsaved\ttotal\tchecked\tnew";
// Must match the nine names in kColumns and the fields FormatShelf writes.
constexpr size_t kFieldCount = 9;

// Changes within this process go one after another: each reads the file another one wrote.
std::mutex& ShelfMutex() {
  static std::mutex mu;
  return mu;
}

std::optional<ShelfBook> ParseBookLine(std::string_view line) {
  const TsvFields<kFieldCount> f(line);
  // A line with too few or too many fields is not a book; Edit keeps it as unread.
  if (f.size() != kFieldCount) return std::nullopt;
  ShelfBook b;
  b.title = TsvText(f[0]);
  b.author = TsvText(f[1]);
  b.rule = TsvText(f[2]);
  b.address = TsvText(f[3]);
  b.folder = TsvText(f[4]);
  // The folder is the key, so a book without one is rejected, as is any count or time that does
  // not parse.
  if (b.folder.empty() || !ParseTsvCount(f[5], b.saved) || !ParseTsvCount(f[6], b.total) ||
      !ParseTsvTime(f[7], b.lastChecked) || !ParseTsvCount(f[8], b.fresh)) {
    return std::nullopt;
  }
  return b;
}

}  // namespace

std::filesystem::path ShelfFileName() { return std::filesystem::u8path("书架.tsv"); }

std::filesystem::path ShelfPathBeside(const std::filesystem::path& ruleFile) {
  return ruleFile.parent_path() / ShelfFileName();
}

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string ShelfTimeText(int64_t seconds) {
  // Zero or a negative time means never, shown as empty text.
  if (seconds <= 0) return {};
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return {};
  char buf[32];
  // The year, month, day, hour and minute in local time fit in the 32-byte buffer.
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

std::string FormatShelf(const std::vector<ShelfBook>& books, const std::vector<std::string>& unread) {
  std::string out(kMagic);
  out += '\n';
  out += kColumns;
  out += '\n';
  for (const ShelfBook& b : books) {
    // Text fields go through the TSV escaping; numbers are written as they are.
    for (const Text* field : {&b.title, &b.author, &b.rule, &b.address, &b.folder}) {
      AppendTsvText(out, *field);
      out += '\t';
    }
    out += std::to_string(b.saved) + '\t' + std::to_string(b.total) + '\t' +
           TsvTime(b.lastChecked) + '\t' + std::to_string(b.fresh) + '\n';
  }
  // Lines that could not be read are written back after the books, so a rewrite does not lose
  // them.
  for (const std::string& line : unread) out += line + '\n';
  return out;
}

std::optional<std::vector<ShelfBook>> ParseShelf(std::string_view text,
                                                 std::vector<std::string>* unread) {
  // A UTF-8 byte order mark before the magic line is skipped.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<ShelfBook> books;
  bool first = true;
  TsvLines lines(text);
  for (std::string_view line; lines.Next(line);) {
    if (first) {
      // Only a file whose first line is exactly the magic counts as a shelf.
      if (line != kMagic) return std::nullopt;
      first = false;
      continue;
    }
    // Blank lines and repeated column lines are skipped.
    if (line.empty() || line == kColumns) continue;
    if (std::optional<ShelfBook> b = ParseBookLine(line)) {
      books.push_back(std::move(*b));
    } else if (unread != nullptr) {
      unread->emplace_back(line);
    }
  }
  // Empty text has no magic line and is not a shelf.
  if (first) return std::nullopt;
  return books;
}

Text AbsoluteFolder(const Text& folder) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(FsPath(folder.empty() ? Text(".") : folder), ec);
  if (ec) return folder;
  p = p.lexically_normal();
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  // If absolute fails, the folder is returned unchanged; otherwise the path is converted back into
  // the in-memory encoding.
  return Utf8ToGbk(s);
}

Shelf::Shelf(std::filesystem::path path) : path_(std::move(path)) {}

std::vector<ShelfBook> Shelf::Books(bool* readable) const {
  if (readable != nullptr) *readable = true;
  std::error_code ec;
  // A missing file is an empty shelf and still counts as readable.
  if (!std::filesystem::exists(path_, ec)) return {};
  const std::optional<std::string> bytes = ReadFileBytes(path_);
  std::optional<std::vector<ShelfBook>> books;
  if (bytes) books = ParseShelf(*bytes);
  // A file that cannot be read or is not a shelf gives no books and sets readable to false.
  if (!books) {
    if (readable != nullptr) *readable = false;
    return {};
  }
  return std::move(*books);
}

std::optional<ShelfBook> Shelf::Find(const Text& folder) const {
  // Each call reads and parses the whole file again.
  for (ShelfBook& b : Books()) {
    if (b.folder == folder) return std::move(b);
  }
  return std::nullopt;
}

bool Shelf::Edit(const std::function<bool(std::vector<ShelfBook>&)>& edit) {
  // Only changes made within this process are serialised.
  std::lock_guard lock(ShelfMutex());
  std::vector<ShelfBook> books;
  std::vector<std::string> unread;
  std::error_code ec;
  if (std::filesystem::exists(path_, ec)) {
    const std::optional<std::string> bytes = ReadFileBytes(path_);
    if (!bytes) return false;
    std::optional<std::vector<ShelfBook>> read = ParseShelf(*bytes, &unread);
    // Not a shelf file: someone else's, left as it is.
    if (!read) return false;
    books = std::move(*read);
  } else if (ec) {
    return false;
  }
  // A callback that returns false leaves the file untouched.
  if (!edit(books)) return false;
  // A write cut off earlier (a crash, a full disk) may have left its temporary file.
  RemoveStaleTemporaries(path_.parent_path().empty() ? std::filesystem::path(".") : path_.parent_path());
  return ReplaceFileAtomically(path_, FormatShelf(books, unread));
}

bool Shelf::Put(const ShelfBook& book) {
  return Edit([&](std::vector<ShelfBook>& books) {
    for (ShelfBook& b : books) {
      if (b.folder == book.folder) {
        b = book;
        return true;
      }
    }
    books.push_back(book);
    return true;
  });
}

bool Shelf::Change(const Text& folder, const std::function<void(ShelfBook&)>& change) {
  return Edit([&](std::vector<ShelfBook>& books) {
    for (ShelfBook& b : books) {
      if (b.folder == folder) {
        change(b);
        // Restoring the key keeps the callback from moving the book to another folder.
        b.folder = folder;
        return true;
      }
    }
    return false;
  });
}

bool Shelf::Remove(const Text& folder) {
  return Edit([&](std::vector<ShelfBook>& books) {
    for (size_t i = 0; i < books.size(); ++i) {
      if (books[i].folder == folder) {
        books.erase(books.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
      }
    }
    return false;
  });
}

bool NoteBookOnShelf(const std::filesystem::path& shelfPath, ShelfBook book, bool add,
                     bool checked) {
  // With no shelf or no folder there is nothing to note, which counts as success.
  if (shelfPath.empty() || book.folder.empty()) return true;
  book.folder = AbsoluteFolder(book.folder);
  Shelf shelf(shelfPath);
  const std::optional<ShelfBook> old = shelf.Find(book.folder);
  // A book that is not on the shelf is added only when `add` is true.
  if (!old && !add) return true;
  if (checked) {
    book.lastChecked = NowSeconds();
  } else {
    // A book new on the shelf had its list fetched for the run that put it there.
    book.lastChecked = old ? old->lastChecked : NowSeconds();
    // The new count is the smaller of the old fresh count and book.Missing(): an old count of 5
    // and Missing() of 3 give 3, and a book new on the shelf gets 0.
    book.fresh = std::min(old ? old->fresh : 0, book.Missing());
  }
  // A book noted without a rule keeps the rule already on the shelf.
  if (book.rule.empty() && old) book.rule = old->rule;
  return shelf.Put(book);
}

}  // namespace qv
