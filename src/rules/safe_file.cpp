/*
 * Reads whole regular files and replaces files by writing a temporary sibling that is flushed and
 * then renamed over the target. AtomicFileWriter owns the temporary's descriptor and name from
 * construction until Commit renames it or Discard unlinks it. Write may be called any number of
 * times in between. The first failure closes and removes the temporary, so later calls return
 * false. Every live temporary name sits in a mutex-guarded, process-wide set, which
 * RemoveStaleTemporaries consults so a sweep skips names this process is still writing.
 * FileErrorText turns the error numbers reported here into CP936 words for the user.
 */
#include "rules/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>

#include "text/encoding.h"

namespace qv {

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

void FileDescriptor::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// Clears the member before closing so the destructor never closes the number again; an already
// empty holder counts as a successful close.
bool FileDescriptor::Close() {
  const int fd = fd_;
  fd_ = -1;
  return fd < 0 || ::close(fd) == 0;
}

namespace {

// Loops because write may take only part of the bytes; EINTR retries, and a write of zero bytes
// counts as failure so the loop cannot spin forever.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Shared by all writers and threads; together with the pid it keeps one process's temporary names
// distinct.
std::atomic<unsigned> tempCounter{0};

}  // namespace

std::optional<std::string> ReadFileBytes(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return std::nullopt;
  struct stat st {};
  // Directories, devices and pipes are refused here, not read.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string bytes;
  // The size is only a capacity hint; reading goes on to end of file, so a file that grows or
  // shrinks meanwhile still comes back whole.
  bytes.reserve(static_cast<size_t>(st.st_size));
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

namespace {

constexpr size_t kMaxNameBytes = 255;
constexpr std::string_view kShortTempStem = "quorvane";

// The temporary names this process has open, so a sweep never takes a live one of its own.
std::mutex& OpenTempsLock() {
  static std::mutex m;
  return m;
}
std::set<std::string>& OpenTemps() {
  static std::set<std::string> names;
  return names;
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The pid in a temporary name of this program's naming, or -1 for any other name.
long TempNamePid(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  // Example: ".book.txt.1234.7.tmp" loses its leading dot and ".tmp", leaving "book.txt.1234.7".
  // The last dot gives the counter "7" and the one before it the pid "1234". The stem "book.txt"
  // ends in ".txt", so 1234 is returned.
  if (name.size() < 2 || name.front() != '.' || !name.ends_with(kSuffix)) return -1;
  name.remove_prefix(1);
  name.remove_suffix(kSuffix.size());
  const size_t counterDot = name.rfind('.');
  if (counterDot == std::string_view::npos || counterDot == 0 ||
      !AllDigits(name.substr(counterDot + 1))) {
    return -1;
  }
  const size_t pidDot = name.rfind('.', counterDot - 1);
  if (pidDot == std::string_view::npos) return -1;
  const std::string_view pid = name.substr(pidDot + 1, counterDot - pidDot - 1);
  // Nine digits at most keep std::stol below any overflow.
  if (!AllDigits(pid) || pid.size() > 9) return -1;
  const std::string_view stem = name.substr(0, pidDot);
  // Every kind of file the program replaces this way: chapters and books, the rule file, the
  // book state and the shelf, the EPUB, the settings.
  const bool ours = stem == kShortTempStem ||
                    (stem.size() > 4 && (stem.ends_with(".txt") || stem.ends_with(".xml") ||
                                         stem.ends_with(".tsv") || stem.ends_with(".epub") ||
                                         stem.ends_with(".ini")));
  return ours ? std::stol(std::string(pid)) : -1;
}

bool ProcessRuns(long pid) {
  if (pid <= 0) return true;  // never guess about those
  // Signal 0 only checks for the process; EPERM means it exists under another user, so it counts
  // as running.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(const std::filesystem::path& path, std::optional<unsigned> mode)
    : target_(path) {
  std::error_code ec;
  // A link is resolved so the rename replaces the file it points to rather than the link; when
  // resolution fails, the link path itself is kept.
  if (std::filesystem::is_symlink(path, ec)) {
    std::filesystem::path resolved = std::filesystem::canonical(path, ec);
    if (!ec) target_ = std::move(resolved);
  }
  struct stat old {};
  // The old file's mode is read before the temporary exists, to be copied onto it when no mode is
  // given.
  const bool hadOld = ::stat(target_.c_str(), &old) == 0;
  const std::string pid = std::to_string(::getpid());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string counter = std::to_string(tempCounter++);
    // Example: target "ch.txt" in process 4321 with counter 0 gives ".ch.txt.4321.0.tmp".
    std::string name = "." + target_.filename().string() + "." + pid + "." + counter + ".tmp";
    if (name.size() > kMaxNameBytes) {
      name = "." + std::string(kShortTempStem) + "." + pid + "." + counter + ".tmp";
    }
    {
      // The name is registered before the file is created, so a sweep in another thread cannot
      // find and unlink the new file in between.
      std::lock_guard<std::mutex> lock(OpenTempsLock());
      OpenTemps().insert(name);
    }
    temp_ = target_.parent_path() / name;
    // O_EXCL never opens an existing file; creation bits are limited to 0777 and pass through the
    // umask, and the fchmod below then sets exact bits when a mode is given or an old file
    // existed.
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                 static_cast<mode_t>(mode.value_or(0666) & 0777));
    if (fd_ >= 0) break;
    const int error = errno;
    {
      std::lock_guard<std::mutex> lock(OpenTempsLock());
      OpenTemps().erase(name);
    }
    temp_.clear();
    error_ = error;
    // Only a name clash is retried, with the next counter, up to 100 times; any other error leaves
    // the writer closed with that error.
    if (error != EEXIST) return;
  }
  // Clears the EEXIST kept from earlier clashing attempts.
  if (fd_ >= 0) error_ = 0;
  if (fd_ >= 0 && mode) {
    ::fchmod(fd_, static_cast<mode_t>(*mode & 07777));
  } else if (fd_ >= 0 && hadOld) {
    ::fchmod(fd_, old.st_mode & 07777);
  }
}

AtomicFileWriter::~AtomicFileWriter() { Discard(); }

// Once fd_ is -1 and temp_ is empty, further calls do nothing, so the destructor may follow a Fail
// or Commit.
void AtomicFileWriter::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (temp_.empty()) return;
  ::unlink(temp_.c_str());
  std::lock_guard<std::mutex> lock(OpenTempsLock());
  OpenTemps().erase(temp_.filename().string());
  temp_.clear();
}

void AtomicFileWriter::Fail(int errorNumber) {
  // Only the first error is kept; a zero errno, as after a write that took no bytes, becomes EIO.
  if (error_ == 0) error_ = errorNumber != 0 ? errorNumber : EIO;
  Discard();
}

bool AtomicFileWriter::Write(std::string_view bytes) {
  if (fd_ < 0) return false;
  if (WriteAll(fd_, bytes)) return true;
  Fail(errno);
  return false;
}

bool AtomicFileWriter::Commit() {
  if (fd_ < 0) return false;
  const int fd = fd_;
  // fd_ is cleared first so the Fail below does not close the descriptor twice, while temp_ stays
  // set for it to unlink.
  fd_ = -1;
  // The flush comes before the rename so the target name never points at content not yet on disk;
  // the rename is skipped after any earlier error.
  int error = ::fsync(fd) == 0 ? 0 : errno;
  // A late write error shows at the close.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) error = errno;
  if (error != 0) {
    Fail(error);
    return false;
  }
  // After a successful rename the temporary name no longer exists, so it only leaves the set.
  std::lock_guard<std::mutex> lock(OpenTempsLock());
  OpenTemps().erase(temp_.filename().string());
  temp_.clear();
  return true;
}

bool ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes, int* error,
                           std::optional<unsigned> mode) {
  AtomicFileWriter writer(path, mode);
  const bool done = writer.Write(bytes) && writer.Commit();
  // Falls back to EIO should the writer report no error of its own.
  if (error != nullptr) *error = done ? 0 : (writer.Error() != 0 ? writer.Error() : EIO);
  return done;
}

Text FileErrorText(int errorNumber) {
  const char* words = nullptr;
  // Several error numbers share one message; the words are held in UTF-8 and converted to CP936 on
  // each call.
  switch (errorNumber) {
    case ENOSPC:
    case EDQUOT:
      words = "磁盘已满";
      break;
    case EFBIG:
      words = "文件太大";
      break;
    case EROFS:
      words = "只读文件系统";
      break;
    case EACCES:
    case EPERM:
      words = "权限不够";
      break;
    case ENOENT:
    case ENOTDIR:
      words = "文件夹不存在";
      break;
    case ENAMETOOLONG:
      words = "文件名太长";
      break;
    case EISDIR:
      words = "已有同名文件夹";
      break;
    case EIO:
      words = "读写出错";
      break;
    default:
      return Utf8ToGbk("错误 ") + std::to_string(errorNumber);
  }
  return Utf8ToGbk(words);
}

int RemoveStaleTemporaries(const std::filesystem::path& folder) {
  int removed = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec);
  if (ec) return 0;
  const long self = static_cast<long>(::getpid());
  for (const std::filesystem::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    const long pid = TempNamePid(name);
    // Names not of the writer's pattern are skipped first; symbolic links are skipped even when
    // they point at a regular file, since is_regular_file follows them.
    if (pid < 0 || !entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    // Names with this process's pid are removed unless the set shows a writer here holding them,
    // which covers leftovers of an earlier run that had the same pid.
    if (pid == self) {
      std::lock_guard<std::mutex> lock(OpenTempsLock());
      if (OpenTemps().count(name) != 0) continue;  // a writer of this process has it open
    } else if (ProcessRuns(pid)) {
      continue;
    }
    if (::unlink(entry.path().c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace qv
