// A 5,000-chapter book merged by a book session: the text book and the EPUB written from the same
// chapter files, timed side by side in one run (rounds interleaved, medians reported).
//
//   epub_bench [chapters=5000] [rounds=3]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/timing.h"
#include "download/book_files.h"
#include "merged_book.h"
#include "text/encoding.h"
#include "text/markers.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// About 6 KB of CP936 chapter text, cleaned as a downloaded chapter is.
std::string ChapterFile(int n) {
  std::string body;
  for (int p = 0; p < 30; ++p) {
    body += "&nbsp;&nbsp;&nbsp;&nbsp;第" + std::to_string(n) + "章的第" + std::to_string(p + 1) +
            "段：山风吹过天玄峰，少年握紧了手中的剑，望向远处翻涌的云海。<br /><br />";
  }
  return qv::CleanChapterText(qv::Utf8ToGbk("第" + std::to_string(n) + "章 云海\r\n" + body));
}

using qvbench::Median;

}  // namespace

int main(int argc, char** argv) {
  const int chapters = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  qvbench::MergedBook book("qv_epub_bench");
  if (!book.ok()) return 1;
  size_t textBytes = 0;
  for (int i = 0; i < chapters; ++i) {
    const std::string file = ChapterFile(i + 1);
    textBytes += file.size();
    book.AddChapter(file);
  }

  std::vector<double> txtTimes, epubTimes;
  bool ok = true;
  {
    for (int r = 0; r < rounds; ++r) {
      for (const bool epub : {false, true}) {
        qv::BookSession& session = book.Session(qv::BookFormats{!epub, epub});
        const auto start = Clock::now();
        ok = session.Merge().ok && ok;
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        (epub ? epubTimes : txtTimes).push_back(s);
      }
    }
  }
  const auto txtSize = fs::file_size(qv::FsPath(qv::BookFilePathFor(book.title, book.author)));
  const auto epubSize = fs::file_size(qv::FsPath(qv::EpubFilePathFor(book.title, book.author)));
  const double txt = Median(txtTimes);
  const double epub = Median(epubTimes);
  std::printf("%d chapters, %.1f MB of chapter text, %d rounds%s\n", chapters, textBytes / 1e6,
              rounds, ok ? "" : " (A MERGE FAILED)");
  std::printf("text book merge: %8.3f s  (%.1f MB)\n", txt, txtSize / 1e6);
  std::printf("EPUB writing:    %8.3f s  (%.1f MB)\n", epub, epubSize / 1e6);
  std::printf("EPUB / text:     %8.2f x\n", epub / txt);

  return ok ? 0 : 1;
}
