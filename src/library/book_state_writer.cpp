#include "library/book_state_writer.h"

#include <algorithm>
#include <utility>

#include "library/book_state_format.h"
#include "rules/safe_file.h"
#include "text/encoding.h"

namespace qv {

BookStateWriter::BookStateWriter(Text folder, BookState state, std::chrono::milliseconds interval)
    : folder_(std::move(folder)), interval_(interval), state_(std::move(state)) {
  lines_.reserve(state_.Records().size());
  for (const ChapterRecord& r : state_.Records()) lines_.push_back(BookStateRecordLine(r));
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

void BookStateWriter::Record(ChapterRecord record) {
  std::string line = BookStateRecordLine(record);
  {
    std::lock_guard lock(mu_);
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
  wake_.notify_all();
}

bool BookStateWriter::WriteNow() {
  std::lock_guard write(writeMu_);
  std::string text;
  uint64_t changes = 0;
  {
    std::lock_guard lock(mu_);
    if (written_ == changes_ && !lastWriteFailed_) return true;
    changes = changes_;
    size_t bytes = 256;
    for (const std::string& l : lines_) bytes += l.size();
    text.reserve(bytes);
    text = BookStateHeader(state_);
    for (size_t i : BookStateFileOrder(state_.Records())) text += lines_[i];
  }
  const auto started = std::chrono::steady_clock::now();
  const bool ok = ReplaceFileAtomically(FsPath(BookStatePath(folder_)), text);
  const auto took = std::chrono::steady_clock::now() - started;
  std::lock_guard lock(mu_);
  ++writes_;
  writeTime_ += std::chrono::duration_cast<std::chrono::nanoseconds>(took);
  lastWriteFailed_ = !ok;
  if (ok) written_ = std::max(written_, changes);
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

}  // namespace qv
