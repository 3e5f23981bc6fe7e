/*
 * Keeps a book's download state as text: a magic line, the key-value header lines and the column
 * line, then one tab-separated record per chapter. Fields are escaped and stored as UTF-8, and are
 * read back into CP936. BookState indexes its records by link and by file; the parser, FileOrder
 * and the writer all go through that index. FileIntactAt checks a saved chapter's file by its stat
 * stamp, or otherwise by size and ContentHash. FolderCheck runs those checks on several threads,
 * and MatchChapterList marks a chapter list against them. ChapterFileNamer picks file names that
 * never collide, and BookStateWriter batches record changes into one atomic rewrite per interval
 * on its own thread.
 */
#include "library/book_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "library/book_files.h"
#include "rules/safe_file.h"
#include "text/encoding.h"

namespace qv {
namespace {

// ParseBookState rejects any text whose first line is not exactly this.
constexpr std::string_view kMagic = "quorvane-book-state\t1";
// This line separates the header from the records; lines before it are read as key-value pairs.
constexpr std::string_view kColumns = "link\ttitle\toutcome\treason\tfile\tsize\thash\tsaved\tstat";
constexpr std::string_view kSaved = "saved";
constexpr std::string_view kGivenUp = "given-up";

// Little-endian whatever the host order, so a hash stored on one machine matches on another.
uint64_t Load64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Multiplies into 128 bits and xors the high half into the low half, so every input bit affects
// the result.
uint64_t Fold(uint64_t a, uint64_t b) {
  const unsigned __int128 m = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(m) ^ static_cast<uint64_t>(m >> 64);
}

// Tabs, line ends and backslashes inside a field are written as \t, \n, \r and \\.
void AppendEscaped(std::string& out, std::string_view field) {
  for (char c : field) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
}

// An unknown escape yields the character itself, so "\\\\" gives one backslash, and a trailing
// lone backslash is kept as it is. Example: "a\\tb" becomes a, TAB, b.
std::string Unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    const char c = field[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

// A backslash counts as not plain: an escaped field always holds one, so it takes TextOf's
// unescaping path.
bool PlainAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\\') return false;
  }
  return true;
}

// Links, file names and numbers are mostly plain ASCII, the same in both encodings.
void AppendText(std::string& out, const Text& gbk) {
  if (PlainAscii(gbk)) {
    AppendEscaped(out, gbk);
  } else {
    AppendEscaped(out, GbkToUtf8(gbk));
  }
}
// Reverses AppendText. A plain field holds no escapes and the same bytes in both encodings, so it
// is returned as is.
Text TextOf(std::string_view utf8Field) {
  if (PlainAscii(utf8Field)) return Text(utf8Field);
  return Utf8ToGbk(Unescape(utf8Field));
}

// Always 16 lowercase, zero-padded digits, which ParseUnsigned reads back in base 16.
std::string Hex64(uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// No time (zero or less) is written as an empty field; ParseIsoTime reads that back as 0.
std::string IsoTime(int64_t seconds) {
  if (seconds <= 0) return {};
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return {};
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// A whole field as an unsigned number in base 10 or 16; false when anything else is in it or
// it does not fit in 64 bits. (A plain loop: the state of a long book holds tens of thousands.)
bool ParseUnsigned(std::string_view s, int base, uint64_t& out) {
  // 20 characters is the most any 64-bit value needs in decimal; the overflow checks below catch
  // values that are longer in effect.
  if (s.empty() || s.size() > 20) return false;
  uint64_t v = 0;
  for (char c : s) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    // "18446744073709551616" (2^64) fails at its last add: 1844674407370955161 * 10 + 6 does not
    // fit.
    if (__builtin_mul_overflow(v, static_cast<uint64_t>(base), &v) ||
        __builtin_add_overflow(v, static_cast<uint64_t>(digit), &v)) {
      return false;
    }
  }
  out = v;
  return true;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts the year from March, so the leap day comes last. 1970-01-01 gives y = 1969, era 4, yoe
  // 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// "YYYY-MM-DDTHH:MM:SSZ" as seconds since 1970; 0 when it does not read.
int64_t ParseIsoTime(std::string_view s) {
  // The shape is checked before any digit. The day is only bounded to 1..31, and a seconds value
  // of 60 is accepted.
  if (s.size() != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
      s[16] != ':' || s[19] != 'Z') {
    return 0;
  }
  uint64_t y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  if (!ParseUnsigned(s.substr(0, 4), 10, y) || !ParseUnsigned(s.substr(5, 2), 10, mo) ||
      !ParseUnsigned(s.substr(8, 2), 10, d) || !ParseUnsigned(s.substr(11, 2), 10, h) ||
      !ParseUnsigned(s.substr(14, 2), 10, mi) || !ParseUnsigned(s.substr(17, 2), 10, se) ||
      mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) {
    return 0;
  }
  return DaysFromCivil(static_cast<int64_t>(y), static_cast<unsigned>(mo),
                       static_cast<unsigned>(d)) * 86400 +
         static_cast<int64_t>(h * 3600 + mi * 60 + se);
}

// The tab-separated fields of a line: at most kMaxFields (a line with more gives count
// kMaxFields + 1).
constexpr size_t kMaxFields = 9;
// Views into the line in a fixed array, so splitting allocates nothing for the many record lines.
struct Fields {
  std::array<std::string_view, kMaxFields> f;
  size_t count = 0;
  std::string_view operator[](size_t i) const { return f[i]; }
  size_t size() const { return count; }
};

Fields SplitTabs(std::string_view line) {
  Fields fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    // Reached only when a tab follows the ninth field. A line of ten fields therefore gives count
    // 10, which the record check rejects.
    if (fields.count == kMaxFields) {
      ++fields.count;
      return fields;
    }
    // With no tab left, npos as the length takes the rest of the line.
    fields.f[fields.count++] = line.substr(start, tab == std::string_view::npos ? tab : tab - start);
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

// Always nine fields with eight tabs. A given-up record leaves size, hash, time and stamp empty;
// "\t\t\t" after the file field makes those four.
std::string RecordLine(const ChapterRecord& r) {
  std::string line;
  line.reserve(r.link.size() + r.title.size() * 2 + 64);
  AppendText(line, r.link);
  line += '\t';
  AppendText(line, r.title);
  line += '\t';
  line += r.outcome == ChapterOutcome::kSaved ? kSaved : kGivenUp;
  line += '\t';
  AppendText(line, r.reason);
  line += '\t';
  AppendText(line, r.file);
  line += '\t';
  if (r.outcome == ChapterOutcome::kSaved) {
    line += std::to_string(r.size);
    line += '\t';
    line += Hex64(r.hash);
    line += '\t';
    line += IsoTime(r.savedAt);
    line += '\t';
    // A record that was never stamped (inode 0) writes an empty stamp, which ParseStamp leaves at
    // zeros.
    if (r.inode != 0) {
      line += std::to_string(r.inode) + "/" + std::to_string(r.mtimeNs) + "/" +
              std::to_string(r.ctimeNs);
    }
  } else {
    line += "\t\t\t";
  }
  line += '\n';
  return line;
}

// Each header line has two fields, as ParseBookState expects. The chapter count is a number and is
// written without escaping.
std::string HeaderText(const BookState& s) {
  std::string out(kMagic);
  out += "\naddress\t";
  AppendText(out, s.address);
  out += "\nrule\t";
  AppendText(out, s.rule);
  out += "\ntitle\t";
  AppendText(out, s.title);
  out += "\nauthor\t";
  AppendText(out, s.author);
  out += "\nchapters\t" + std::to_string(s.chapterCount) + "\n";
  out += kColumns;
  out += '\n';
  return out;
}

int64_t Nanoseconds(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// "inode/mtime/ctime" into the record; left at 0 when it does not read.
void ParseStamp(std::string_view s, ChapterRecord& r) {
  // Needs two slashes. "12/34/56" fills inode 12, mtime 34 and ctime 56; a third slash leaves
  // non-digits in the last part, and the record stays at zeros.
  const size_t a = s.find('/');
  const size_t b = a == std::string_view::npos ? a : s.find('/', a + 1);
  uint64_t ino = 0, m = 0, c = 0;
  if (b == std::string_view::npos || !ParseUnsigned(s.substr(0, a), 10, ino) ||
      !ParseUnsigned(s.substr(a + 1, b - a - 1), 10, m) || !ParseUnsigned(s.substr(b + 1), 10, c)) {
    return;
  }
  r.inode = ino;
  r.mtimeNs = static_cast<int64_t>(m);
  r.ctimeNs = static_cast<int64_t>(c);
}

// The number N of a numbered chapter file "N.txt", or 0.
long long FileNumber(std::string_view file) {
  // At most 18 digits, so n stays below 10^18 and fits a long long. "12.txt" gives 12, "007.txt"
  // gives 7, and "a1.txt" and ".txt" give 0.
  if (!file.ends_with(".txt") || file.size() <= 4 || file.size() > 4 + 18) return 0;
  long long n = 0;
  for (char c : file.substr(0, file.size() - 4)) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

Text NumberedFile(long long n) { return Decimal(n) + ".txt"; }

// The records in the order of their files (numbered files by number), so that the file reads
// in chapter order and two runs over the same book write the same lines.
std::vector<size_t> FileOrder(const std::vector<ChapterRecord>& records) {
  std::vector<std::pair<long long, size_t>> keyed;
  keyed.reserve(records.size());
  for (size_t i = 0; i < records.size(); ++i) keyed.emplace_back(FileNumber(records[i].file), i);
  // Files that are not numbered share key 0 and come first, ordered by name and then by link, so
  // the order is total and repeatable.
  std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    const ChapterRecord& x = records[a.second];
    const ChapterRecord& y = records[b.second];
    return x.file != y.file ? x.file < y.file : x.link < y.link;
  });
  std::vector<size_t> order;
  order.reserve(keyed.size());
  for (const auto& k : keyed) order.push_back(k.second);
  return order;
}

// A record's file name is a plain name inside the folder: nothing that climbs out of it.
bool PlainFileName(std::string_view name) {
  // The empty name is rejected here; ParseBookState calls this only for non-empty file fields.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

Text BookStateFileName() { return Utf8ToGbk("书籍状态.tsv"); }

// Joins the same way as InFolder: no second slash when the folder already ends in one.
Text BookStatePath(std::string_view folder) {
  if (folder.empty()) return BookStateFileName();
  return Text(folder) + (folder.back() == '/' ? "" : "/") + BookStateFileName();
}

// The length is mixed in first, so inputs that differ only by trailing zero bytes still hash
// differently. Whole 8-byte words follow, then the 0 to 7 leftover bytes as one word, and a final
// shift-xor.
uint64_t ContentHash(std::string_view bytes) {
  constexpr uint64_t k1 = 0x9E3779B97F4A7C15ULL;
  constexpr uint64_t k2 = 0xC2B2AE3D27D4EB4FULL;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  uint64_t h = Fold(k1 ^ n, k2);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) h = Fold(h ^ Load64(p + i) ^ k1, k2);
  uint64_t tail = 0;
  // Builds the tail little-endian, as Load64 would on zero padding. Three bytes b0 b1 b2 give
  // b2<<16 | b1<<8 | b0.
  for (size_t j = n; j > i; --j) tail = (tail << 8) | p[j - 1];
  h = Fold(h ^ tail ^ k2, k1);
  return h ^ (h >> 29);
}

const ChapterRecord* BookState::Find(std::string_view link) const {
  const auto it = byLink_.find(link);
  // The pointer is into records_; MatchChapterList turns it back into an index by subtracting
  // Records().data().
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

// A new link is appended and gets the next index. For a known link, a given-up outcome never
// replaces a saved one, and the index of the kept record is returned. Callers compare that index
// with the previous size to tell the two cases apart.
size_t BookState::Put(ChapterRecord record) {
  const auto [it, added] = byLink_.try_emplace(record.link, records_.size());
  if (added) {
    const size_t index = it->second;
    // A record without a file is not indexed by file, so OwnerOf never finds it.
    if (!record.file.empty()) byFile_.emplace(record.file, index);
    records_.push_back(std::move(record));
    return index;
  }
  ChapterRecord& old = records_[it->second];
  if (record.outcome == ChapterOutcome::kGivenUp && old.outcome == ChapterOutcome::kSaved) {
    return it->second;
  }
  if (old.file != record.file) {
    const auto f = byFile_.find(old.file);
    // The old name is unindexed only while it still points at this record; another record may have
    // taken it.
    if (f != byFile_.end() && f->second == it->second) byFile_.erase(f);
    if (!record.file.empty()) byFile_[record.file] = it->second;
  }
  old = std::move(record);
  return it->second;
}

// Counts saved records, which may differ from the number of chapters in the current list.
int BookState::SavedCount() const {
  int n = 0;
  for (const ChapterRecord& r : records_) n += r.outcome == ChapterOutcome::kSaved ? 1 : 0;
  return n;
}

std::string FormatBookState(const BookState& state) {
  std::string out = HeaderText(state);
  for (size_t i : FileOrder(state.Records())) out += RecordLine(state.Records()[i]);
  return out;
}

// CR before LF is dropped, so CRLF text reads too. Header keys that are unknown are ignored. A
// record is skipped when it has a field count other than nine, an empty link, an unsafe file name
// or an unknown outcome, or when it is saved without a file, size or hash. A later line for the
// same link replaces the earlier one by Put's rules.
std::optional<BookState> ParseBookState(std::string_view text) {
  size_t pos = 0;
  auto nextLine = [&](std::string_view& line) {
    if (pos >= text.size()) return false;
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = end + 1;
    return true;
  };
  std::string_view line;
  if (!nextLine(line) || line != kMagic) return std::nullopt;
  BookState state;
  size_t lines = 0;
  // The number of newlines bounds the number of records, so the indexes are reserved once and not
  // regrown.
  for (const char* p = text.data(); (p = static_cast<const char*>(std::memchr(
                                         p, '\n', text.data() + text.size() - p))) != nullptr;
       ++p) {
    ++lines;
  }
  state.Reserve(lines);
  bool inRecords = false;
  while (nextLine(line)) {
    if (line.empty()) continue;
    const Fields f = SplitTabs(line);
    if (!inRecords) {
      if (line == kColumns) {
        inRecords = true;
      } else if (f.size() == 2) {
        if (f[0] == "address") state.address = TextOf(f[1]);
        if (f[0] == "rule") state.rule = TextOf(f[1]);
        if (f[0] == "title") state.title = TextOf(f[1]);
        if (f[0] == "author") state.author = TextOf(f[1]);
        uint64_t n = 0;
        // Bounded below 2^30, so the value fits an int.
        if (f[0] == "chapters" && ParseUnsigned(f[1], 10, n) && n < (1u << 30)) {
          state.chapterCount = static_cast<int>(n);
        }
      }
      continue;
    }
    if (f.size() != 9 || f[0].empty()) continue;
    ChapterRecord r;
    r.link = TextOf(f[0]);
    r.title = TextOf(f[1]);
    r.reason = TextOf(f[3]);
    r.file = TextOf(f[4]);
    if (!r.file.empty() && !PlainFileName(r.file)) continue;
    if (f[2] == kSaved) {
      r.outcome = ChapterOutcome::kSaved;
      if (r.file.empty() || !ParseUnsigned(f[5], 10, r.size) || !ParseUnsigned(f[6], 16, r.hash)) {
        continue;
      }
      r.savedAt = ParseIsoTime(f[7]);
      ParseStamp(f[8], r);
    } else if (f[2] == kGivenUp) {
      r.outcome = ChapterOutcome::kGivenUp;
    } else {
      continue;
    }
    state.Put(std::move(r));
  }
  return state;
}

std::optional<BookState> ReadBookState(std::string_view folder) {
  const std::optional<std::string> bytes = ReadFileBytes(FsPath(BookStatePath(folder)));
  // A missing file reads as empty text; ParseBookState then fails the magic-line check and returns
  // nullopt.
  if (!bytes) return std::nullopt;
  return ParseBookState(*bytes);
}

bool WriteBookState(std::string_view folder, const BookState& state) {
  return ReplaceFileAtomically(FsPath(BookStatePath(folder)), FormatBookState(state));
}

// The recorded file wins. Otherwise the row's numbered name is used: row 4 gives "5.txt". If
// another record already owns that name, the result is empty.
Text RowFileName(const BookState* state, std::string_view link, int row) {
  if (state != nullptr) {
    if (const ChapterRecord* r = state->Find(link); r != nullptr && !r->file.empty()) return r->file;
  }
  const Text numbered = NumberedFile(static_cast<long long>(row) + 1);
  if (state != nullptr && state->OwnerOf(numbered) != nullptr) return {};
  return numbered;
}

// The inode and nanosecond times let FileIntactAt skip hashing a file that has not been touched
// since the save.
bool StampChapterFile(std::string_view path, ChapterRecord& record) {
  struct stat st {};
  if (::stat(FsPath(path).c_str(), &st) != 0) return false;
  record.inode = static_cast<uint64_t>(st.st_ino);
  record.mtimeNs = Nanoseconds(st.st_mtim);
  record.ctimeNs = Nanoseconds(st.st_ctim);
  return true;
}

namespace {

// The check of ChapterFileIntact, with the folder open as `dirFd`.
bool FileIntactAt(int dirFd, const ChapterRecord& record) {
  if (record.outcome != ChapterOutcome::kSaved || record.file.empty()) return false;
  // The name is converted to the system's UTF-8 under the same plain-ASCII rule AppendText uses.
  const std::string name = PlainAscii(record.file) ? record.file : GbkToUtf8(record.file);
  struct stat st {};
  if (::fstatat(dirFd, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) != record.size) {
    return false;
  }
  // Inode, mtime and ctime must all match the stamp; an unstamped record always takes the hashing
  // path.
  if (record.inode != 0 && static_cast<uint64_t>(st.st_ino) == record.inode &&
      Nanoseconds(st.st_mtim) == record.mtimeNs && Nanoseconds(st.st_ctim) == record.ctimeNs) {
    return true;  // untouched since the save
  }
  const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Checked again on the open descriptor, because the file may have been replaced between fstatat
  // and openat.
  bool intact = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                static_cast<uint64_t>(st.st_size) == record.size;
  if (intact) {
    std::string bytes(record.size, '\0');
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    // A short read or a different hash counts as not intact.
    intact = got == bytes.size() && ContentHash(bytes) == record.hash;
  }
  ::close(fd);
  return intact;
}

// The book folder, open for the checks of its files (not ok when it cannot be opened).
int OpenFolder(std::string_view folder) {
  // An empty folder means the current directory.
  return ::open(folder.empty() ? "." : FsPath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

bool ChapterFileIntact(std::string_view folder, const ChapterRecord& record) {
  const FileDescriptor dir(OpenFolder(folder));
  return dir.get() >= 0 && FileIntactAt(dir.get(), record);
}

void FolderCheck::Work() {
  std::unique_lock lock(mu_);
  // Only the first caller reads the state and opens the folder, outside the lock. Later callers
  // wait until kChecking, when state_, dir_ and intact_ are ready.
  if (phase_ == Phase::kUnread) {
    phase_ = Phase::kReading;
    lock.unlock();
    std::optional<BookState> state = ReadBookState(folder_);
    const int fd = state ? OpenFolder(folder_) : -1;
    lock.lock();
    state_ = std::move(state);
    dir_.Reset(fd);
    // intact_ is sized before kChecking is announced, so each worker reads the same n.
    intact_.assign(state_ ? state_->Records().size() : 0, 0);
    phase_ = Phase::kChecking;
    cv_.notify_all();
  } else {
    cv_.wait(lock, [&] { return phase_ == Phase::kChecking; });
  }
  ++workers_;
  lock.unlock();
  // Batches small enough that two threads end together, large enough to share rarely.
  constexpr size_t kBatch = 64;
  const size_t n = intact_.size();
  size_t mine = 0;
  for (;;) {
    // Claims the next batch. With n = 100, the claims start at 0 and 64, and the claim at 128 ends
    // the loop. Each index is written by one thread only; checked_ and workers_ under the mutex
    // publish the results.
    const size_t from = next_.fetch_add(kBatch, std::memory_order_relaxed);
    if (from >= n) break;
    const size_t to = std::min(n, from + kBatch);
    for (size_t i = from; i < to; ++i) {
      intact_[i] = dir_.ok() && FileIntactAt(dir_.get(), state_->Records()[i]) ? 1 : 0;
    }
    mine += to - from;
  }
  lock.lock();
  checked_ += mine;
  --workers_;
  cv_.notify_all();
}

// The caller works too, so the result is ready even when no other thread helps. Waiting for
// workers_ to reach zero keeps intact_ from being read while a batch is still written. state_ is
// moved out.
std::pair<std::optional<BookState>, std::vector<bool>> FolderCheck::Take() {
  Work();
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return checked_ == intact_.size() && workers_ == 0; });
  std::vector<bool> intact(intact_.begin(), intact_.end());
  return {std::move(state_), std::move(intact)};
}

ListMatch MatchChapterList(const BookState* state, const std::vector<bool>& intact,
                           const std::vector<Text>& links) {
  ListMatch match;
  match.hasState = state != nullptr;
  match.saved.assign(links.size(), false);
  match.summary.total = static_cast<int>(links.size());
  if (state == nullptr) return match;
  for (size_t i = 0; i < links.size(); ++i) {
    const ChapterRecord* r = state->Find(links[i]);
    if (r == nullptr) {
      ++match.summary.fresh;
      continue;
    }
    const size_t index = static_cast<size_t>(r - state->Records().data());
    // The record's index comes from its address; an intact vector shorter than the records counts
    // as not intact.
    match.saved[i] = index < intact.size() && intact[index];
    match.summary.saved += match.saved[i] ? 1 : 0;
  }
  return match;
}

ListMatch MatchChapterList(std::string_view folder, const BookState* state,
                           const std::vector<Text>& links) {
  ListMatch match;
  match.hasState = state != nullptr;
  match.saved.assign(links.size(), false);
  match.summary.total = static_cast<int>(links.size());
  if (state == nullptr) return match;
  const FileDescriptor dir(OpenFolder(folder));
  // Per record: 0 not looked at yet, 1 intact, 2 not (a chapter listed twice is looked at once).
  std::vector<signed char> seen(state->Records().size(), 0);
  for (size_t i = 0; i < links.size(); ++i) {
    const ChapterRecord* r = state->Find(links[i]);
    if (r == nullptr) {
      ++match.summary.fresh;
      continue;
    }
    signed char& known = seen[static_cast<size_t>(r - state->Records().data())];
    if (known == 0) known = dir.get() >= 0 && FileIntactAt(dir.get(), *r) ? 1 : 2;
    match.saved[i] = known == 1;
    match.summary.saved += known == 1 ? 1 : 0;
  }
  return match;
}

BookSummary SummarizeBookState(const BookState& state) {
  BookSummary s;
  // The total is the header's chapter count, not the number of records.
  s.total = state.chapterCount;
  s.saved = state.SavedCount();
  return s;
}

ChapterFileNamer::ChapterFileNamer(const BookState& state) : state_(state) {
  // next_ ends up at least one past the highest numbered file already recorded.
  for (const ChapterRecord& r : state.Records()) next_ = std::max(next_, FileNumber(r.file) + 1);
}

// Tries, in order: the recorded file, the name already given to this link by this namer, the row's
// number, and then the next free number. For row 2, "3.txt" is used unless it is taken; with next_
// at 10 and "10.txt" free, it gives "10.txt" and next_ becomes 11.
Text ChapterFileNamer::NameFor(const Text& link, int row) {
  if (const ChapterRecord* r = state_.Find(link); r != nullptr && !r->file.empty()) return r->file;
  if (const auto it = given_.find(link); it != given_.end()) return it->second;
  auto taken = [&](const Text& name) {
    return state_.OwnerOf(name) != nullptr || givenFiles_.count(name) != 0;
  };
  Text name = NumberedFile(static_cast<long long>(row) + 1);
  if (taken(name)) {
    while (taken(NumberedFile(next_))) ++next_;
    name = NumberedFile(next_++);
  }
  // Keeps next_ past every name handed out, so later fallbacks probe less.
  next_ = std::max(next_, FileNumber(name) + 1);
  given_.emplace(link, name);
  givenFiles_.emplace(name, true);
  return name;
}

BookStateWriter::BookStateWriter(Text folder, BookState state, std::chrono::milliseconds interval)
    : folder_(std::move(folder)), interval_(interval), state_(std::move(state)) {
  // lines_ holds each record's formatted line at the record's index, so a write only concatenates.
  // The thread starts last, once every member is ready.
  lines_.reserve(state_.Records().size());
  for (const ChapterRecord& r : state_.Records()) lines_.push_back(RecordLine(r));
  thread_ = std::thread([this] { Loop(); });
}

BookStateWriter::~BookStateWriter() {
  {
    // The loop is stopped and joined first; Flush then writes what is still pending, on the
    // calling thread.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  Flush();
}

void BookStateWriter::Record(ChapterRecord record) {
  // Formatted before taking the lock, so the writer thread is held up less.
  std::string line = RecordLine(record);
  {
    std::lock_guard lock(mu_);
    const size_t before = state_.Records().size();
    const size_t index = state_.Put(std::move(record));
    // An index below the old size means the link was known; its line is rebuilt from the record
    // that Put kept.
    if (index >= before) {
      lines_.push_back(std::move(line));
    } else {
      // A given-up outcome may have left a saved record as it was.
      lines_[index] = RecordLine(state_.Records()[index]);
    }
    ++changes_;
  }
  wake_.notify_all();
}

bool BookStateWriter::WriteNow() {
  // writeMu_ keeps the loop and Flush from writing at once. mu_ is held only while the text is
  // built, so Record is not blocked during the file write.
  std::lock_guard write(writeMu_);
  std::string text;
  uint64_t changes = 0;
  {
    std::lock_guard lock(mu_);
    // Nothing new and the last write worked: no write at all.
    if (written_ == changes_ && !lastWriteFailed_) return true;
    changes = changes_;
    size_t bytes = 256;
    for (const std::string& l : lines_) bytes += l.size();
    text.reserve(bytes);
    text = HeaderText(state_);
    for (size_t i : FileOrder(state_.Records())) text += lines_[i];
  }
  const auto started = std::chrono::steady_clock::now();
  const bool ok = ReplaceFileAtomically(FsPath(BookStatePath(folder_)), text);
  const auto took = std::chrono::steady_clock::now() - started;
  std::lock_guard lock(mu_);
  ++writes_;
  writeTime_ += std::chrono::duration_cast<std::chrono::nanoseconds>(took);
  lastWriteFailed_ = !ok;
  // Recording the snapshot's count means changes that came during the write stay pending. With 5
  // written and 2 more recorded meanwhile, it returns false and the loop writes again.
  if (ok) written_ = std::max(written_, changes);
  return ok && written_ == changes_;
}

bool BookStateWriter::Flush() { return WriteNow(); }

void BookStateWriter::Loop() {
  using Clock = std::chrono::steady_clock;
  // Starting an interval back lets the first change go out at once.
  Clock::time_point lastWrite = Clock::now() - interval_;
  std::unique_lock lock(mu_);
  for (;;) {
    // A write that failed is tried again an interval later, changed or not.
    wake_.wait(lock, [&] { return stopping_ || changes_ != written_ || lastWriteFailed_; });
    if (stopping_) return;
    // At most one write per interval: the changes of that interval go out together.
    if (wake_.wait_until(lock, lastWrite + interval_, [&] { return stopping_; })) return;
    lock.unlock();
    WriteNow();
    lastWrite = Clock::now();
    lock.lock();
  }
}

// A copy taken under the lock, so the caller can read it while records keep arriving.
BookState BookStateWriter::Snapshot() const {
  std::lock_guard lock(mu_);
  return state_;
}

int BookStateWriter::WriteCount() const {
  std::lock_guard lock(mu_);
  return writes_;
}

std::chrono::nanoseconds BookStateWriter::WriteTime() const {
  std::lock_guard lock(mu_);
  return writeTime_;
}

}  // namespace qv
