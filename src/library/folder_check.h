// Whether the chapter files a book state records as saved are still in the book folder as they
// were saved: the recorded size and content hash (or, for a file untouched since the save, its
// recorded stamp).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "library/book_state_model.h"
#include "rules/file_descriptor.h"

namespace qv {

// Fills the record's inode and times from the file at the CP936 `path`; false when it cannot.
bool StampChapterFile(std::string_view path, ChapterRecord& record);

// True when the record is saved and its file is in `folder` with the recorded size and hash
// (see ChapterRecord::inode for when the hash is taken as it was recorded).
bool ChapterFileIntact(std::string_view folder, const ChapterRecord& record);

// Matches the chapters at `links` against `state` of the book in `folder`, looking at the file
// of each record the list names (once). Without a state (null) nothing is saved and nothing
// counts as new.
ListMatch MatchChapterList(std::string_view folder, const BookState* state,
                           const std::vector<Text>& links);

// Reads a book folder's state and checks the file of each record (as ChapterFileIntact),
// shared by whichever threads have time for it: the first to call Work reads the state, then
// every caller takes files in batches until none is left. A fetch starts it on a helper thread as
// soon as it knows the folder, and its own thread joins in once the list is read.
class FolderCheck {
 public:
  explicit FolderCheck(Text folder) : folder_(std::move(folder)) {}
  FolderCheck(const FolderCheck&) = delete;
  FolderCheck& operator=(const FolderCheck&) = delete;

  const Text& Folder() const { return folder_; }
  // Does a share of the work; returns when no file is left to start on.
  void Work();
  // Works along, waits until every file is checked, and hands over the state (nullopt: the
  // folder has none) and, per record, whether its file is intact. Once only.
  std::pair<std::optional<BookState>, std::vector<bool>> Take();

 private:
  enum class Phase { kUnread, kReading, kChecking };
  const Text folder_;
  std::mutex mu_;
  std::condition_variable cv_;
  Phase phase_ = Phase::kUnread;
  std::optional<BookState> state_;
  std::vector<char> intact_;
  FileDescriptor dir_;  // the folder, open once its state is read
  std::atomic<size_t> next_{0};
  size_t checked_ = 0;
  size_t workers_ = 0;  // threads checking files
};

}  // namespace qv
