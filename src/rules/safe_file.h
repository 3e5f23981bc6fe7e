// Whole-file reading and atomic replacement, for the rule file, the chapter files and the book.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "rules/file_descriptor.h"
#include "text/gbk_text.h"

namespace qv {

// Writes a file under a temporary name in the target's folder and, on Commit, flushes it to disk
// and renames it over the target. Until then the target keeps its previous content; a writer
// destroyed without a successful Commit removes its temporary file. The temporary name is
// ".<name>.<pid>.<n>.tmp", or ".quorvane.<pid>.<n>.tmp" when that would be longer than a name
// may be. A replaced file keeps its permission bits unless `mode` is given: then the file has
// those bits from its first byte on (0600 for a file only its owner may read); a symbolic link
// is followed.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(const std::filesystem::path& target,
                            std::optional<unsigned> mode = std::nullopt);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // Whether the temporary file is open and every write so far went through.
  bool ok() const { return fd_ >= 0; }
  bool Write(std::string_view bytes);
  bool Commit();
  // The system's error number of the first step that failed (0 while none did).
  int Error() const { return error_; }

 private:
  void Discard();
  void Fail(int errorNumber);

  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_ = -1;
  int error_ = 0;
};

// Removes the temporary files of AtomicFileWriter's naming in `folder` that no live writer
// owns: those of a process that no longer runs, and those of this process's pid that no writer
// of this process has open (left by an earlier run that had the same pid). Other files, and
// the temporaries of other running processes, are left alone. Returns how many were removed.
int RemoveStaleTemporaries(const std::filesystem::path& folder);

// The bytes of a regular file; nullopt when it is missing, not a regular file or cannot be read.
std::optional<std::string> ReadFileBytes(const std::filesystem::path& path);

// Replaces the file's content with `bytes` atomically: the bytes go to a new temporary file in
// the same folder, which is flushed to disk and then renamed over the target. On any failure
// the temporary file is removed and the target keeps its previous content. A replaced file
// keeps its permission bits (or has `mode`, when given); a symbolic link is followed, not
// replaced. `error`, when given, receives the system's error number of a failure (0 on success).
bool ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                           int* error = nullptr, std::optional<unsigned> mode = std::nullopt);

// The system's reason for a failed file operation, in CP936 for the user: "磁盘已满",
// "只读文件系统", "权限不够", "文件夹不存在", ..., or "错误 n" for a number without its own words.
Text FileErrorText(int errorNumber);

}  // namespace qv
