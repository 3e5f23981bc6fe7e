// A book for the engine's merge, in a fresh temporary folder that is the current directory
// while it lives: the process objects, the window's title, author and address, the book folder,
// and one "下载完毕" row per chapter file added. Removed with everything in it at the end.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "download/book_files.h"
#include "download/download_state.h"
#include "shell/memory_ports.h"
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
    controls.SetText(qv::Ctl::TitleLabel, title);
    controls.SetText(qv::Ctl::AuthorLabel, author);
    controls.SetText(qv::Ctl::AddressBox, "http://127.0.0.1/book/");
    qv::MakeFolder(qv::BookFolderPath(title));
  }
  ~MergedBook() {
    if (dir.empty()) return;
    qv::ExitCleanup();
    std::filesystem::current_path("/");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  MergedBook(const MergedBook&) = delete;
  MergedBook& operator=(const MergedBook&) = delete;

  bool ok() const { return !dir.empty(); }

  // The next chapter file, saved as the engine saves it, with its row.
  void AddChapter(std::string_view file) {
    const int row = table.RowCount();
    qv::WriteFileBytes(qv::ChapterFilePathFor(title, row), file);
    table.AppendChapter(qv::Decimal(row + 1), "x", "x", qv::Utf8ToGbk("下载完毕"), qv::kUnchecked);
  }

  std::filesystem::path dir;
  qv::MemoryTable table;
  qv::MemoryControls controls;
  const qv::Text title;
  const qv::Text author;
};

}  // namespace qvbench
