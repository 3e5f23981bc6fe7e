#include "library/book_state_format.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "library/chapter_file_namer.h"
#include "library/tsv.h"
#include "rules/safe_file.h"
#include "text/encoding.h"

namespace qv {
namespace {

constexpr std::string_view kMagic = "quorvane-book-state\t1";
constexpr std::string_view kJournalMagic = "quorvane-book-journal\t1";
constexpr std::string_view kColumns = "link\ttitle\toutcome\treason\tfile\tsize\thash\tsaved\tstat";
constexpr size_t kRecordFields = 9;
// A saved chapter file in another encoding than GBK names it in a tenth field ("gb18030",
// "utf-8"); a GBK one has none, so its line is as it always was. A reader that knows only
// nine fields leaves such a record out (and downloads the chapter again) rather than read
// the file as GBK.
constexpr size_t kMaxRecordFields = kRecordFields + 1;
constexpr std::string_view kSaved = "saved";
constexpr std::string_view kGivenUp = "given-up";
constexpr std::string_view kLeftOut = "left-out";

// "inode/mtime/ctime" into the record (the times may be before 1970: negative); left at 0 when
// it does not read, and so is a stamp without an inode, which the writer would not write.
void ParseStamp(std::string_view s, ChapterRecord& r) {
  const size_t a = s.find('/');
  const size_t b = a == std::string_view::npos ? a : s.find('/', a + 1);
  uint64_t ino = 0;
  int64_t m = 0, c = 0;
  if (b == std::string_view::npos || !ParseTsvNumber(s.substr(0, a), 10, ino) || ino == 0 ||
      !ParseTsvSigned(s.substr(a + 1, b - a - 1), m) || !ParseTsvSigned(s.substr(b + 1), c)) {
    return;
  }
  r.inode = ino;
  r.mtimeNs = m;
  r.ctimeNs = c;
}

// A record's file name is a plain name inside the folder: nothing that climbs out of it.
bool PlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

std::string BookStateRecordLine(const ChapterRecord& r) {
  std::string line;
  line.reserve(r.link.size() + r.title.size() * 2 + 64);
  AppendTsvText(line, r.link);
  line += '\t';
  AppendTsvText(line, r.title);
  line += '\t';
  line += r.outcome == ChapterOutcome::kSaved     ? kSaved
          : r.outcome == ChapterOutcome::kLeftOut ? kLeftOut
                                                  : kGivenUp;
  line += '\t';
  AppendTsvText(line, r.reason);
  line += '\t';
  AppendTsvText(line, r.file);
  line += '\t';
  if (r.outcome == ChapterOutcome::kSaved) {
    line += std::to_string(r.size);
    line += '\t';
    line += TsvHex64(r.hash);
    line += '\t';
    line += TsvTime(r.savedAt);
    line += '\t';
    if (r.inode != 0) {
      line += std::to_string(r.inode) + "/" + std::to_string(r.mtimeNs) + "/" +
              std::to_string(r.ctimeNs);
    }
    if (r.encoding != BookEncoding::kGbk) {
      line += '\t';
      line += BookEncodingOption(r.encoding);
    }
  } else {
    line += "\t\t\t";
  }
  line += '\n';
  return line;
}

std::optional<ChapterRecord> ParseBookStateRecord(std::string_view line) {
  const TsvFields<kMaxRecordFields> f(line);
  if (f.size() < kRecordFields || f.size() > kMaxRecordFields || f[0].empty()) return std::nullopt;
  ChapterRecord r;
  r.link = TsvText(f[0]);
  r.title = TsvText(f[1]);
  r.reason = TsvText(f[3]);
  r.file = TsvText(f[4]);
  if (!r.file.empty() && !PlainFileName(r.file)) return std::nullopt;
  if (f[2] == kSaved) {
    r.outcome = ChapterOutcome::kSaved;
    if (r.file.empty() || !ParseTsvNumber(f[5], 10, r.size) || !ParseTsvNumber(f[6], 16, r.hash)) {
      return std::nullopt;
    }
    if (!ParseTsvTime(f[7], r.savedAt)) r.savedAt = 0;
    ParseStamp(f[8], r);
    if (f.size() == kMaxRecordFields) {
      // An encoding this program does not know: the file cannot be read as the chapter.
      const std::optional<BookEncoding> encoding = BookEncodingNamed(f[9]);
      if (!encoding) return std::nullopt;
      r.encoding = *encoding;
    }
  } else if (f[2] == kGivenUp && f.size() == kRecordFields) {
    r.outcome = ChapterOutcome::kGivenUp;
  } else if (f[2] == kLeftOut) {
    r.outcome = ChapterOutcome::kLeftOut;
  } else {
    return std::nullopt;
  }
  return r;
}

namespace {

// The first line `magic`, the book's lines and the column line.
std::string HeaderText(const BookState& s, std::string_view magic) {
  std::string out(magic);
  out += "\naddress\t";
  AppendTsvText(out, s.address);
  out += "\nrule\t";
  AppendTsvText(out, s.rule);
  out += "\ntitle\t";
  AppendTsvText(out, s.title);
  out += "\nauthor\t";
  AppendTsvText(out, s.author);
  out += "\nchapters\t" + std::to_string(s.chapterCount) + "\n";
  out += kColumns;
  out += '\n';
  return out;
}

// The lines after the first one of a state file or a journal: the book's lines, the column
// line, then the records, put into `state` in their order. With `wholeLines`, a last line
// without its "\n" (a torn append) is left out. Whether the column line was read.
bool ParseBody(TsvLines& lines, BookState& state, bool wholeLines) {
  state.Reserve(lines.Count());
  bool inRecords = false;
  std::string_view line;
  while (lines.Next(line)) {
    if (line.empty() || (wholeLines && !lines.Whole())) continue;
    if (inRecords) {
      if (std::optional<ChapterRecord> r = ParseBookStateRecord(line)) state.Put(std::move(*r));
      continue;
    }
    if (line == kColumns) {
      inRecords = true;
      continue;
    }
    const TsvFields<2> f(line);
    if (f.size() != 2) continue;
    if (f[0] == "address") state.address = TsvText(f[1]);
    if (f[0] == "rule") state.rule = TsvText(f[1]);
    if (f[0] == "title") state.title = TsvText(f[1]);
    if (f[0] == "author") state.author = TsvText(f[1]);
    uint64_t n = 0;
    if (f[0] == "chapters" && ParseTsvNumber(f[1], 10, n) && n < (1u << 30)) {
      state.chapterCount = static_cast<int>(n);
    }
  }
  return inRecords;
}

}  // namespace

std::string BookStateHeader(const BookState& state) { return HeaderText(state, kMagic); }

std::string BookJournalHead(const BookState& state) { return HeaderText(state, kJournalMagic); }

// Numbered files by number, so that the file reads in chapter order and two runs over the same
// book write the same lines.
std::vector<size_t> BookStateFileOrder(const std::vector<ChapterRecord>& records) {
  std::vector<std::pair<long long, size_t>> keyed;
  keyed.reserve(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    keyed.emplace_back(ChapterFileNumber(records[i].file), i);
  }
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

std::string FormatBookState(const BookState& state) {
  std::string out = BookStateHeader(state);
  for (size_t i : BookStateFileOrder(state.Records())) {
    out += BookStateRecordLine(state.Records()[i]);
  }
  return out;
}

std::optional<BookState> ParseBookState(std::string_view text) {
  TsvLines lines(text);
  std::string_view line;
  if (!lines.Next(line) || line != kMagic) return std::nullopt;
  BookState state;
  ParseBody(lines, state, false);
  return state;
}

std::optional<BookState> ParseBookJournal(std::string_view text) {
  TsvLines lines(text);
  std::string_view line;
  if (!lines.Next(line) || !lines.Whole() || line != kJournalMagic) return std::nullopt;
  BookState state;
  if (!ParseBody(lines, state, true)) return std::nullopt;
  return state;
}

std::optional<BookState> ReadBookState(std::string_view folder) {
  const std::optional<std::string> stateBytes = ReadFileBytes(FsPath(BookStatePath(folder)));
  const std::optional<std::string> journalBytes = ReadFileBytes(FsPath(BookJournalPath(folder)));
  std::optional<BookState> state;
  if (stateBytes) state = ParseBookState(*stateBytes);
  std::optional<BookState> journal;
  if (journalBytes) journal = ParseBookJournal(*journalBytes);
  if (!journal) return state;
  // Killed before the state file was first written: the journal is the whole state.
  if (!state) return journal;
  for (const ChapterRecord& r : journal->Records()) state->Put(r);
  return state;
}

bool WriteBookState(std::string_view folder, const BookState& state) {
  if (!ReplaceFileAtomically(FsPath(BookStatePath(folder)), FormatBookState(state))) return false;
  // The file holds the whole state now: a journal's lines would only read over it.
  const std::filesystem::path journal = FsPath(BookJournalPath(folder));
  return ::unlink(journal.c_str()) == 0 || errno == ENOENT;
}

}  // namespace qv
