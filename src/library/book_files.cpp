/*
 * Turns titles and authors taken from web pages into file and folder names, builds the book's
 * paths from them, and wraps the small file operations the library needs. Every name goes through
 * ReplaceUnsafeNameChars and then ShortenName, so it holds only whole CP936 characters and fits
 * the on-disk limit once converted to UTF-8. DiskBytes measures that limit in UTF-8 bytes, not
 * CP936 bytes. Paths stay CP936 text and reach the system only through FsPath.
 */
#include "library/book_files.h"

#include <cerrno>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "rules/safe_file.h"
#include "text/encoding.h"

namespace qv {
namespace {

// True for control bytes, DEL and the nine characters in the strchr set; each of them becomes "_"
// in a name.
bool UnsafeAscii(unsigned char c) {
  return c < 0x20 || c == 0x7F || std::strchr("\\/:*?\"<>|", c) != nullptr;
}

// A lead byte and the byte after it that together are one character of code page 936.
bool IsGbkPair(std::string_view s, size_t i) {
  // Cheap byte-range checks come first; the conversion then has to yield exactly one UTF-16 unit
  // other than '?', so a pair with no assigned character is rejected.
  if (i + 1 >= s.size() || !IsLeadByte(static_cast<unsigned char>(s[i]))) return false;
  const unsigned char trail = static_cast<unsigned char>(s[i + 1]);
  if (trail < 0x40 || trail == 0x7F || trail == 0xFF) return false;
  const std::u16string wide = GbkToUtf16(s.substr(i, 2));
  return wide.size() == 1 && wide[0] != u'?';
}

// The longest a name may be on disk, in UTF-8 bytes.
constexpr size_t kMaxNameBytes = 255;

size_t DiskBytes(std::string_view gbk) { return GbkToUtf8(gbk).size(); }

}  // namespace

// A name that already fits comes back unchanged. Otherwise characters are added while their UTF-8
// sizes fit, stopping at the first that would not. With a limit of 5 and two ideographs of 3 UTF-8
// bytes each, one is kept (3 bytes), because the second would make 6.
Text ShortenName(std::string_view name, size_t maxDiskBytes) {
  if (DiskBytes(name) <= maxDiskBytes) return Text(name);
  Text out;
  size_t used = 0;
  for (size_t i = 0; i < name.size();) {
    const size_t n = CharLenAt(name, i);
    const size_t bytes = DiskBytes(name.substr(i, n));
    if (used + bytes > maxDiskBytes) break;
    out.append(name.substr(i, n));
    used += bytes;
    i += n;
  }
  return out;
}

Text ReplaceUnsafeNameChars(std::string_view name) {
  Text out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // The pair test runs before the single-byte rules, so a trail byte equal to '\\' or '|' stays
    // inside its character.
    if (CharLenAt(name, i) == 2 && IsGbkPair(name, i)) {
      out.append(name.substr(i, 2));
      i += 2;
      continue;
    }
    // A character CP936 lacks, held in its GB18030 form (an emoji, a rare ideograph): kept whole.
    if (CharLenAt(name, i) == 4 && GbkToUtf16(name.substr(i, 4)) != u"?") {
      out.append(name.substr(i, 4));
      i += 4;
      continue;
    }
    // A single byte: ASCII, the euro sign 0x80, or a byte that is no character on its own.
    if (c < 0x80) {
      out.push_back(UnsafeAscii(c) ? '_' : static_cast<char>(c));
    } else {
      // Of the bytes at or above 0x80, only 0x80 is kept on its own; any other lone byte becomes
      // "_".
      out.push_back(c == 0x80 ? static_cast<char>(c) : '_');
    }
    ++i;
  }
  return out;
}

Text SafeFileName(std::string_view title) {
  Text name = ShortenName(ReplaceUnsafeNameChars(title), kMaxNameBytes);
  // The fallback "_" is also what an all-unsafe title of length zero after shortening becomes.
  if (name.empty() || name == "." || name == "..") name = "_";
  return name;
}

Text BookFolderPath(std::string_view title) { return SafeFileName(title); }

// "books" with "a" gives "books/a"; "books/" with "a" gives "books/a" too, because no second slash
// is added.
Text InFolder(std::string_view folder, std::string_view path) {
  if (folder.empty()) return Text(path);
  return Text(folder) + (folder.back() == '/' ? "" : "/") + Text(path);
}

Text BookFolderIn(std::string_view saveFolder, std::string_view title) {
  return InFolder(saveFolder, BookFolderPath(title));
}

Text ChapterFilePathFor(std::string_view title, int row) {
  // The row is widened before adding 1, so row 0 gives "<folder>/1.txt" and INT_MAX does not
  // overflow.
  return BookFolderPath(title) + "/" + Decimal(static_cast<long long>(row) + 1) + ".txt";
}

Text BookFilePathFor(std::string_view title, std::string_view author) {
  const Text safeTitle = SafeFileName(title);
  Text safeAuthor = ReplaceUnsafeNameChars(author);
  const auto name = [&](std::string_view t) { return Text(t) + "(" + safeAuthor + ").txt"; };
  // The room is 255 - 6 = 249 bytes for the title and the author together.
  const size_t room = kMaxNameBytes - std::string_view("().txt").size();
  const size_t titleBytes = DiskBytes(safeTitle);
  const size_t authorBytes = DiskBytes(safeAuthor);
  if (titleBytes + authorBytes <= room) return name(safeTitle);
  // Too long: the title gives way first, keeping at least half of the room, then the author.
  const size_t titleKeep =
      std::max(room > authorBytes ? room - authorBytes : 0, std::min(titleBytes, room / 2));
  const Text shortTitle = ShortenName(safeTitle, titleKeep);
  // The lambda captures safeAuthor by reference, so name() below uses this shortened author.
  safeAuthor = ShortenName(safeAuthor, room - DiskBytes(shortTitle));
  return name(shortTitle);
}

Text EpubFilePathFor(std::string_view title, std::string_view author) {
  return SafeFileName(title) + "(" + ReplaceUnsafeNameChars(author) + ").epub";
}

bool WriteFileBytes(std::string_view path, std::string_view bytes, int* error) {
  return ReplaceFileAtomically(FsPath(path), bytes, error);
}

Text FolderWriteProblem(std::string_view path) {
  const std::filesystem::path folder = FsPath(path.empty() ? std::string_view(".") : path);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // An error while creating the folder is ignored when the folder exists anyway.
  if (ec && !std::filesystem::is_directory(folder)) return FileErrorText(ec.value());
  // A write that reaches the disk: a full disk refuses the bytes or their flush.
  const std::filesystem::path probe = folder / FsPath(Utf8ToGbk(".写入测试.txt"));
  AtomicFileWriter out(probe);
  // A failure that reports no error code is given as EIO, so the text is never empty on failure.
  if (!out.Write("write check\n") || !out.Commit()) {
    return FileErrorText(out.Error() != 0 ? out.Error() : EIO);
  }
  // Removing the probe may fail silently; the folder was still writable.
  std::filesystem::remove(probe, ec);
  return {};
}

std::string ReadFileBytes(std::string_view path) {
  std::ifstream in(FsPath(path), std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool RegularFileExists(std::string_view path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(FsPath(path), ec);
}

bool MakeFolder(std::string_view path) {
  std::error_code ec;
  const std::filesystem::path p = FsPath(path);
  std::filesystem::create_directory(p, ec);
  // Checked afterwards instead of trusting create_directory, so a folder that already existed
  // counts as success.
  return std::filesystem::is_directory(p, ec);
}

}  // namespace qv
