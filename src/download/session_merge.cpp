// The book merge: the text book and the EPUB book, each from the same chapter files in row
// order, each replacing the previous book only once it is complete.
#include <filesystem>
#include <fstream>
#include <system_error>

#include "download/book_session.h"
#include "download/engine_texts.h"
#include "download/session_internal.h"
#include "library/book_files.h"
#include "output/epub_writer.h"
#include "rules/safe_file.h"
#include "text/encoding.h"

namespace qv {
namespace {

// The chapter files a merge joins: those of the saved rows, in row order, taken once so that
// every format is written from the same list.
struct MergeList {
  std::vector<Text> files;
  bool endsWithLastRow = false;  // the last row is among them (no separator after it)
};

// The text book: every chapter file (a missing one reads as empty), each followed by
// "\r\n\r\n" unless it is the last row. Written beside the book under a temporary name and
// renamed over it once complete, so a failed merge leaves the previous book as it was.
bool WriteTextBook(const MergeList& list, const Text& bookPath) {
  AtomicFileWriter out(FsPath(bookPath));
  std::vector<char> buffer(1 << 16);
  for (size_t i = 0; i < list.files.size() && out.ok(); ++i) {
    std::ifstream in(FsPath(list.files[i]), std::ios::binary);
    while (in && out.ok()) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      out.Write(std::string_view(buffer.data(), static_cast<size_t>(in.gcount())));
    }
    if (i + 1 != list.files.size() || !list.endsWithLastRow) out.Write("\r\n\r\n");
  }
  return out.Commit();
}

bool NonEmptyFile(const Text& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(FsPath(path), ec);
  return !ec && size > 0;
}

}  // namespace

MergeResult BookSession::MergeBook(const Text& title, const Text& author, const Text& address,
                                   const BookFormats& formats) {
  MergeResult result;
  MergeList list;
  Text saveFolder;
  {
    std::lock_guard lock(mu_);
    if (merging_) return result;  // one merge at a time
    merging_ = true;
    saveFolder = options_.saveFolder;
    // Each row's own chapter file, by its chapter's record in the book state.
    const std::function<Text(int)> files = RowFilesLocked(title);
    const int n = static_cast<int>(rows_.size());
    for (int row = 0; row < n; ++row) {
      if (rows_[static_cast<size_t>(row)].state.IsSaved()) {
        list.files.push_back(files(row));
        list.endsWithLastRow = row == n - 1;
      }
    }
  }
  // What a killed merge or run left behind in the save folder and the book's folder.
  RemoveStaleTemporaries(FsPath(saveFolder.empty() ? Text(".") : saveFolder));
  RemoveStaleTemporaries(FsPath(BookFolderIn(saveFolder, title)));
  bool txt = formats.txt;
  bool epub = formats.epub;
  result.ok = txt || epub;
  if (result.ok && list.files.empty()) {
    // No saved chapter: no book is written, not even an empty one.
    result.ok = false;
    result.problem = DownloadTexts().nothingToMerge;
    txt = epub = false;
  }
  if (txt && !WriteTextBook(list, InFolder(saveFolder, BookFilePathFor(title, author)))) {
    result.ok = false;
  }
  if (epub) {
    // A chapter whose file is gone or empty has nothing to show: no page for it.
    std::vector<const Text*> chapters;
    for (const Text& f : list.files) {
      if (NonEmptyFile(f)) chapters.push_back(&f);
    }
    EpubMetadata meta;
    meta.title = GbkToUtf8(title);
    meta.author = GbkToUtf8(author);
    meta.identifier = IdentifierForAddress(GbkToUtf8(address));
    const EpubResult written =
        WriteEpub(FsPath(InFolder(saveFolder, EpubFilePathFor(title, author))), meta, chapters.size(),
                  [&](size_t i) { return ChapterFromFile(ReadFileBytes(std::string_view(*chapters[i]))); });
    if (!written.ok) {
      result.ok = false;
      result.problem = DownloadTexts().epubFailed + Utf8ToGbk(written.error);
    }
  }
  if (result.ok) {
    result.bookFile = InFolder(saveFolder, txt ? BookFilePathFor(title, author) : EpubFilePathFor(title, author));
  }
  std::lock_guard lock(mu_);
  merging_ = false;
  return result;
}

MergeResult BookSession::Merge() {
  const EngineTexts& t = DownloadTexts();
  Text title, author, address;
  BookFormats formats;
  {
    std::lock_guard lock(mu_);
    title = title_;
    author = author_;
    address = address_;
    formats = options_.formats;
  }
  if (!formats.Any()) {
    SetStatus(t.noFormatChosen);
    TellNotice(t.noFormatChosen, NoticeStyle::kError);
    return MergeResult{};
  }
  MergeResult result = MergeBook(title, author, address, formats);
  if (result.ok) {
    // The whole book only when no chapter is still waiting for its download.
    {
      std::lock_guard lock(mu_);
      for (const BookRow& r : rows_) result.missing += r.checked ? 1 : 0;
    }
    const Text done = result.missing == 0
                          ? t.bookDone
                          : t.mergedPrefix + Decimal(result.missing) + t.mergedMissingSuffix;
    SetStatus(done);
    TellNotice(done, NoticeStyle::kInfo, 0, result.bookFile);
  } else {
    SetStatus(t.mergeFailedLabel);
    TellNotice(result.problem.empty() ? t.mergeFailedNotice : t.mergeFailedNotice + "\r\n" + result.problem,
               NoticeStyle::kError);
  }
  return result;
}

bool BookSession::StartMerge() {
  {
    std::lock_guard lock(mu_);
    if (activity_ != SessionActivity::kIdle || shutDown_ || merging_) return false;
    activity_ = SessionActivity::kMerging;
    ++finishing_;  // until the merge thread is done with the session
  }
  Collect(mergeThread_);
  Tell([](SessionObserver& o) { o.ActivityChanged(SessionActivity::kMerging, false); });
  mergeThread_ = std::thread([this] {
    Merge();
    SetActivity(SessionActivity::kIdle);
    std::lock_guard lock(mu_);
    --finishing_;
    idle_.notify_all();
  });
  return true;
}

}  // namespace qv
