#include "library/book_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "library/book_files.h"
#include "library/book_state_format.h"
#include "library/book_state_model.h"
#include "text/encoding.h"

namespace qv {
namespace {

// Every byte of `bytes` at the end of `fd`; false with errno on the first failure.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// `length` bytes of `fd` from `offset`; shorter when the file is.
std::string ReadAt(int fd, uint64_t offset, uint64_t length) {
  std::string bytes(length, '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got,
                              static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

// The temporary file a compaction writes before it takes the journal's place. Not of the
// atomic writer's naming: a leftover one is overwritten by the next compaction and read by no
// one.
Text CompactionPath(std::string_view folder) {
  return InFolder(folder, "." + BookJournalFileName() + ".tmp");
}

}  // namespace

BookJournal::BookJournal(Text folder) : folder_(std::move(folder)) {
  // A compaction cut off by the end of its process: the journal it was to replace is whole.
  ::unlink(FsPath(CompactionPath(folder_)).c_str());
  Open(false);
}

bool BookJournal::Open(bool create) {
  size_ = 0;
  fd_.Reset(::open(FsPath(BookJournalPath(folder_)).c_str(),
                   O_RDWR | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0), 0666));
  if (!fd_.ok()) return false;
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    fd_.Reset(-1);
    errno = EISDIR;
    return false;
  }
  const std::string bytes = ReadAt(fd_.get(), 0, static_cast<uint64_t>(st.st_size));
  uint64_t keep = 0;
  if (ParseBookJournal(bytes).has_value()) keep = bytes.rfind('\n') + 1;
  if (keep != bytes.size() && ::ftruncate(fd_.get(), static_cast<off_t>(keep)) != 0) {
    fd_.Reset(-1);
    return false;
  }
  size_ = keep;
  return true;
}

bool BookJournal::Append(std::string_view line, std::string_view head) {
  if (!fd_.ok() && !Open(true)) return false;
  std::string bytes;
  if (size_ == 0) {
    bytes.reserve(head.size() + line.size());
    bytes.append(head);
  }
  bytes.append(line);
  if (WriteAll(fd_.get(), bytes)) {
    size_ += bytes.size();
    return true;
  }
  // Part of it may be written (a full disk): cut it off, so that the next line starts whole.
  const int error = errno;
  if (::ftruncate(fd_.get(), static_cast<off_t>(size_)) != 0) fd_.Reset(-1);
  errno = error;
  return false;
}

bool BookJournal::Compact(uint64_t mark, std::string_view head) {
  const std::string path = FsPath(BookJournalPath(folder_)).string();
  if (size_ <= mark) {
    fd_.Reset(-1);
    size_ = 0;
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  }
  // Lines appended while the state was being written: they alone make the new journal.
  std::string kept = mark == 0 ? std::string() : std::string(head);
  const std::string tail = ReadAt(fd_.get(), mark, size_ - mark);
  if (tail.size() != size_ - mark) return false;
  kept += tail;
  // The journal keeps its place until the new one is whole and renamed over it.
  const std::string temp = FsPath(CompactionPath(folder_)).string();
  fd_.Reset(::open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666));
  if (!fd_.ok() || !WriteAll(fd_.get(), kept) || ::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    Open(false);
    errno = error;
    return false;
  }
  size_ = kept.size();
  return true;
}

}  // namespace qv
