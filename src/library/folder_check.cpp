/*
 * Decides whether a saved chapter's file is still as it was saved. It first checks size, then
 * trusts a matching inode and times, and otherwise reads the file and compares its ContentHash.
 * Each check looks the name up relative to an open folder descriptor, so the folder is opened once
 * per batch of checks. FolderCheck shares the work among threads. The first caller of Work reads
 * the state and opens the folder while others wait for the kChecking phase. All callers then claim
 * 64-record batches from an atomic counter, and Take waits until every record is counted and no
 * worker remains.
 */
#include "library/folder_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "library/book_state_format.h"
#include "library/content_hash.h"
#include "text/encoding.h"

namespace qv {
namespace {

int64_t Nanoseconds(const timespec& t) {
  // For example, tv_sec 2 and tv_nsec 5 give 2000000005.
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The check of ChapterFileIntact, with the folder open as `dirFd`.
bool FileIntactAt(int dirFd, const ChapterRecord& record) {
  if (record.outcome != ChapterOutcome::kSaved || record.file.empty()) return false;
  const std::string name = GbkToUtf8(record.file);
  struct stat st {};
  // The size check runs before any read, so a file of the wrong size is rejected without opening
  // it. Flags 0 follow symbolic links.
  if (::fstatat(dirFd, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) != record.size) {
    return false;
  }
  // An inode of 0 means no stamp was recorded, which forces the hash path.
  if (record.inode != 0 && static_cast<uint64_t>(st.st_ino) == record.inode &&
      Nanoseconds(st.st_mtim) == record.mtimeNs && Nanoseconds(st.st_ctim) == record.ctimeNs) {
    return true;  // untouched since the save
  }
  // The descriptor is checked again with fstat, so the size compared is that of the file actually
  // opened.
  const FileDescriptor fd(::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) != record.size) {
    return false;
  }
  std::string bytes(record.size, '\0');
  size_t got = 0;
  // Reads are retried after EINTR and stop at end of file or on an error; a short read then fails
  // the size comparison below.
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got == bytes.size() && ContentHash(bytes) == record.hash;
}

// The book folder, open for the checks of its files (not ok when it cannot be opened).
int OpenFolder(std::string_view folder) {
  // An empty folder name means the current directory.
  return ::open(folder.empty() ? "." : FsPath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

bool StampChapterFile(std::string_view path, ChapterRecord& record) {
  struct stat st {};
  // Takes the stamp the intact check later compares, so it must be taken after the file's last
  // write.
  if (::stat(FsPath(path).c_str(), &st) != 0) return false;
  record.inode = static_cast<uint64_t>(st.st_ino);
  record.mtimeNs = Nanoseconds(st.st_mtim);
  record.ctimeNs = Nanoseconds(st.st_ctim);
  return true;
}

bool ChapterFileIntact(std::string_view folder, const ChapterRecord& record) {
  const FileDescriptor dir(OpenFolder(folder));
  return dir.ok() && FileIntactAt(dir.get(), record);
}

ListMatch MatchChapterList(std::string_view folder, const BookState* state,
                           const std::vector<Text>& links) {
  std::vector<bool> intact;
  if (state != nullptr) {
    const FileDescriptor dir(OpenFolder(folder));
    const std::vector<ChapterRecord>& records = state->Records();
    intact.assign(records.size(), false);
    std::vector<bool> looked(records.size(), false);  // a chapter listed twice is looked at once
    for (const Text& link : links) {
      const ChapterRecord* r = state->Find(link);
      if (r == nullptr) continue;
      const size_t index = static_cast<size_t>(r - records.data());
      if (looked[index]) continue;
      looked[index] = true;
      // If the folder cannot be opened, every record counts as not intact.
      intact[index] = dir.ok() && FileIntactAt(dir.get(), *r);
    }
  }
  return MatchChapterList(state, intact, links);
}

void FolderCheck::Work() {
  std::unique_lock lock(mu_);
  // Only the first caller reads the state. The lock is released during the read, and the other
  // callers block in the wait below until the phase reaches kChecking.
  if (phase_ == Phase::kUnread) {
    phase_ = Phase::kReading;
    lock.unlock();
    std::optional<BookState> state = ReadBookState(folder_);
    const int fd = state ? OpenFolder(folder_) : -1;
    lock.lock();
    state_ = std::move(state);
    dir_.Reset(fd);
    // A vector of char, unlike vector<bool>, gives each record its own byte, so threads writing
    // different records do not share storage.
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
    // Each batch start is returned to exactly one thread. Once the counter passes n, every caller
    // leaves, including when the state is missing and n is 0.
    const size_t from = next_.fetch_add(kBatch, std::memory_order_relaxed);
    if (from >= n) break;
    const size_t to = std::min(n, from + kBatch);
    for (size_t i = from; i < to; ++i) {
      intact_[i] = dir_.ok() && FileIntactAt(dir_.get(), state_->Records()[i]) ? 1 : 0;
    }
    mine += to - from;
  }
  lock.lock();
  // Take compares the sum of all workers' counts with the record count to know that checking is
  // done.
  checked_ += mine;
  --workers_;
  cv_.notify_all();
}

std::pair<std::optional<BookState>, std::vector<bool>> FolderCheck::Take() {
  Work();
  std::unique_lock lock(mu_);
  // Also waits for the thread that read the state, since checked_ reaches the size only after
  // every batch is done.
  cv_.wait(lock, [&] { return checked_ == intact_.size() && workers_ == 0; });
  std::vector<bool> intact(intact_.begin(), intact_.end());
  // The state is moved out, so a second Take would find nothing.
  return {std::move(state_), std::move(intact)};
}

}  // namespace qv
