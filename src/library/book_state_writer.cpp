#include "library/book_state_writer.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "library/book_state_format.h"
#include "rules/safe_file.h"
#include "text/encoding.h"

namespace qv {

BookStateWriter::BookStateWriter(Text folder, BookState state, std::chrono::milliseconds interval)
    : folder_(std::move(folder)),
      interval_(interval),
      state_(std::move(state)),
      journal_(folder_),
      journalHead_(BookJournalHead(state_)) {
  lines_.reserve(state_.Records().size());
  for (const ChapterRecord& r : state_.Records()) lines_.push_back(BookStateRecordLine(r));
  // A journal left by a process that ended before its rewrite: its records came with `state`
  // (ReadBookState), and the first rewrite takes them over.
  if (journal_.Present()) changes_ = 1;
  thread_ = std::thread([this] { Loop(); });
}

BookStateWriter::~BookStateWriter() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  Flush();
}

bool BookStateWriter::Record(ChapterRecord record) {
  std::string line = BookStateRecordLine(record);
  int error = 0;
  {
    std::lock_guard lock(mu_);
    if (record.outcome == ChapterOutcome::kSaved) {
      // In the journal before anywhere else: a rewrite that takes this record in is the one
      // that may drop it from the journal.
      const auto started = std::chrono::steady_clock::now();
      if (!journal_.Append(line, journalHead_)) error = errno != 0 ? errno : EIO;
      appendTime_ += std::chrono::steady_clock::now() - started;
      ++appends_;
    }
    if (error == 0) {
      const size_t before = state_.Records().size();
      const size_t index = state_.Put(std::move(record));
      if (index >= before) {
        lines_.push_back(std::move(line));
      } else {
        // A given-up outcome may have left a saved record as it was.
        lines_[index] = BookStateRecordLine(state_.Records()[index]);
      }
      ++changes_;
    }
  }
  if (error != 0) {
    errno = error;
    return false;
  }
  wake_.notify_all();
  return true;
}

bool BookStateWriter::WriteNow() {
  std::lock_guard write(writeMu_);
  std::string text;
  uint64_t changes = 0;
  uint64_t journalMark = 0;  // the journal's lines the text holds
  {
    std::lock_guard lock(mu_);
    if (written_ == changes_ && !lastWriteFailed_) return true;
    changes = changes_;
    size_t bytes = 256;
    for (const std::string& l : lines_) bytes += l.size();
    text.reserve(bytes);
    text = BookStateHeader(state_);
    for (size_t i : BookStateFileOrder(state_.Records())) text += lines_[i];
    journalMark = journal_.Size();
  }
  const auto started = std::chrono::steady_clock::now();
  const bool ok = ReplaceFileAtomically(FsPath(BookStatePath(folder_)), text);
  std::lock_guard lock(mu_);
  if (ok) {
    written_ = std::max(written_, changes);
    journal_.Compact(journalMark, journalHead_);
  }
  ++writes_;
  writeTime_ += std::chrono::steady_clock::now() - started;
  lastWriteFailed_ = !ok;
  return ok && written_ == changes_;
}

bool BookStateWriter::Flush() { return WriteNow(); }

void BookStateWriter::Loop() {
  using Clock = std::chrono::steady_clock;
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

int BookStateWriter::JournalCount() const {
  std::lock_guard lock(mu_);
  return appends_;
}

std::chrono::nanoseconds BookStateWriter::JournalTime() const {
  std::lock_guard lock(mu_);
  return appendTime_;
}

}  // namespace qv
