// A book for a session's merge, in a fresh temporary folder that is the current directory
// while it lives: the process objects, a session with the book's title, author and address, the
// book folder, and one saved row per chapter file added. Removed with everything in it at the end.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include <vector>

#include "download/book_session.h"
#include "download/download_state.h"
#include "download/book_files.h"
#include "text/encoding.h"

namespace qvbench {

class MergedBook {
 public:
  explicit MergedBook(const char* name)
      : title(qv::Utf8ToGbk("天玄记")), author(qv::Utf8ToGbk("张三")) {
    std::string pattern = std::string("/tmp/") + name + "_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir = pattern;
    std::filesystem::current_path(dir);
    qv::CreateProcessObjects();
    session_ = std::make_unique<qv::BookSession>();
    session_->SetBook(title, author);
    session_->SetAddress("http://127.0.0.1/book/");
    qv::MakeFolder(qv::BookFolderPath(title));
  }
  ~MergedBook() {
    if (dir.empty()) return;
    session_.reset();
    qv::ExitCleanup();
    std::filesystem::current_path("/");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  MergedBook(const MergedBook&) = delete;
  MergedBook& operator=(const MergedBook&) = delete;

  bool ok() const { return !dir.empty(); }

  // The next chapter file, saved as a run saves it, with its saved row.
  void AddChapter(std::string_view file) {
    const int row = static_cast<int>(rows_.size());
    qv::WriteFileBytes(qv::ChapterFilePathFor(title, row), file);
    qv::BookRow r;
    r.number = qv::RowNumberText(row);
    r.title = r.link = r.address = "x" + std::to_string(row);
    r.checked = false;
    r.state = qv::ChapterState::Saved();
    rows_.push_back(std::move(r));
    rowsSet_ = false;
  }

  // The book's session, its rows those added, merging into the current directory in `formats`.
  qv::BookSession& Session(qv::BookFormats formats) {
    if (!rowsSet_) session_->SetRows(rows_);
    rowsSet_ = true;
    qv::SessionOptions options = session_->Options();
    options.formats = formats;
    session_->SetOptions(options);
    return *session_;
  }

  std::filesystem::path dir;
  const qv::Text title;
  const qv::Text author;

 private:
  std::unique_ptr<qv::BookSession> session_;
  std::vector<qv::BookRow> rows_;
  bool rowsSet_ = false;
};

}  // namespace qvbench
