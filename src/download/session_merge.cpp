// The book merge: the text book and the EPUB book, each from the same chapter files in row
// order, each replacing the previous book only once it is complete. The books' text (encoding,
// replacement lines, one title per chapter, simplified / traditional) is made once per chapter
// for both, on a few threads when there is more to do than copying the saved bytes.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "download/book_session.h"
#include "download/engine_texts.h"
#include "download/session_internal.h"
#include "library/book_files.h"
#include "output/book_text.h"
#include "output/epub_writer.h"
#include "rules/safe_file.h"
#include "text/encoding.h"

namespace qv {
namespace {

// The chapter files a merge joins: those of the saved rows, in row order, taken once so that
// every format is written from the same list.
struct MergeList {
  std::vector<Text> files;
  std::vector<BookEncoding> encodings;  // each file's, as its record says
  bool endsWithLastRow = false;  // the last row is among them (no separator after it)
};

// Chapters made at a time: the text book is written block by block, so only a block of its text
// is held at once.
constexpr size_t kMergeBlock = 256;
constexpr unsigned kMaxMergeThreads = 4;

// The text of the books, chapter by chapter: one BookTextMaker per thread (neither a converter
// nor a set of compiled lines is shared between threads), each chapter made once for both books.
class MergeText {
 public:
  MergeText(const BookTextOptions& options, const std::vector<ReplacementLine>& lines, size_t chapters) {
    const bool plain = options.encoding == BookEncoding::kGbk && !options.dedupTitle &&
                       options.conversion == ScriptConversion::kNone && lines.empty();
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t threads =
        plain ? 1 : std::clamp<size_t>(std::min<size_t>(cores, kMaxMergeThreads), 1, std::max<size_t>(chapters, 1));
    for (size_t i = 0; i < threads; ++i) {
      makers_.push_back(std::make_unique<BookTextMaker>(options, ReplacementSet(lines)));
    }
  }

  bool ok() const { return makers_.front()->ok(); }
  const std::string& error() const { return makers_.front()->error(); }
  BookTextMaker& first() { return *makers_.front(); }

  struct Made {
    BookChapter chapter;
    bool page = false;  // the file holds something: the EPUB has a page for it
  };
  // Chapters [begin, end) of the list: `txt` for the text book, `epub` for the EPUB.
  std::vector<Made> Make(const MergeList& list, size_t begin, size_t end, bool txt, bool epub) {
    std::vector<Made> out(end - begin);
    std::atomic<size_t> next{begin};
    auto work = [&](BookTextMaker& maker) {
      for (size_t i; (i = next.fetch_add(1)) < end;) {
        const std::string bytes = ReadFileBytes(std::string_view(list.files[i]));
        Made& made = out[i - begin];
        made.page = epub && !bytes.empty();
        made.chapter = maker.Chapter(bytes, list.encodings[i], txt, made.page);
      }
    };
    {
      std::vector<std::jthread> helpers;
      for (size_t k = 1; k < makers_.size() && begin + k < end; ++k) {
        helpers.emplace_back([&, k] { work(*makers_[k]); });
      }
      work(*makers_.front());
    }
    return out;
  }

  size_t ReplacedCount() const {
    size_t n = 0;
    for (const auto& m : makers_) n += m->ReplacedCount();
    return n;
  }

  // Every maker's problems, each line once: those found compiling, then those of the runs.
  std::vector<Text> Problems() const {
    std::set<std::pair<std::string, int>> seen;
    std::vector<Text> out;
    for (const auto& m : makers_) {
      for (const ReplacementProblem& p : m->Problems()) {
        if (seen.insert({p.origin, p.lineNumber}).second) out.push_back(Utf8ToGbk(p.Describe()));
      }
    }
    return out;
  }

 private:
  std::vector<std::unique_ptr<BookTextMaker>> makers_;
};

}  // namespace

MergeResult BookSession::MergeBook(const Text& title, const Text& author, const Text& address,
                                   const BookFormats& formats) {
  MergeResult result;
  MergeList list;
  Text saveFolder;
  BookTextOptions textOptions;
  std::filesystem::path sharedReplacements;
  std::optional<Rule> rule;
  {
    std::lock_guard lock(mu_);
    if (merging_) return result;  // one merge at a time
    merging_ = true;
    saveFolder = options_.saveFolder;
    textOptions = options_.text;
    sharedReplacements = options_.sharedReplacements;
    rule = run_ ? std::optional<Rule>(run_->rule) : rule_;
    // Each row's own chapter file, by its chapter's record in the book state.
    const std::function<RowFile(int)> files = RowFilesLocked(title);
    const int n = static_cast<int>(rows_.size());
    for (int row = 0; row < n; ++row) {
      if (rows_[static_cast<size_t>(row)].state.IsSaved()) {
        RowFile file = files(row);
        list.files.push_back(std::move(file.path));
        list.encodings.push_back(file.encoding);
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
  MergeText text(textOptions, ReplacementLinesFor(sharedReplacements, rule ? rule->name : Text(),
                                             rule ? rule->settings.replacements : Text()), list.files.size());
  if ((txt || epub) && !text.ok()) {
    // The conversion asked for cannot be made: no book rather than one in the wrong script.
    result.ok = false;
    result.problem = Utf8ToGbk(text.error());
    txt = epub = false;
  }
  // The text book: every chapter (a missing file reads as empty), each followed by "\r\n\r\n"
  // unless it is the last row; written beside the book under a temporary name and renamed over
  // it once complete, so a failed merge leaves the previous book as it was. The EPUB's chapters
  // are kept for it meanwhile: a chapter whose file is gone or empty has no page.
  std::vector<EpubChapter> pages;
  if (txt || epub) {
    std::optional<AtomicFileWriter> out;
    if (txt) out.emplace(FsPath(InFolder(saveFolder, BookFilePathFor(title, author))));
    for (size_t begin = 0; begin < list.files.size(); begin += kMergeBlock) {
      const size_t end = std::min(list.files.size(), begin + kMergeBlock);
      std::vector<MergeText::Made> made = text.Make(list, begin, end, txt, epub);
      for (size_t i = begin; i < end; ++i) {
        BookChapter& c = made[i - begin].chapter;
        if (out && out->ok()) {
          out->Write(c.txt);
          if (i + 1 != list.files.size() || !list.endsWithLastRow) out->Write("\r\n\r\n");
        }
        if (made[i - begin].page) pages.push_back(std::move(c.epub));
      }
    }
    if (out && !out->Commit()) result.ok = false;
  }
  if (epub) {
    EpubMetadata meta;
    meta.title = text.first().MetadataText(title);
    meta.author = text.first().MetadataText(author);
    meta.identifier = IdentifierForAddress(GbkToUtf8(address));
    const EpubResult written = WriteEpub(FsPath(InFolder(saveFolder, EpubFilePathFor(title, author))), meta,
                                         pages.size(), [&](size_t i) { return std::move(pages[i]); });
    if (!written.ok) {
      result.ok = false;
      result.problem = DownloadTexts().epubFailed + Utf8ToGbk(written.error);
    }
  }
  result.replacedCharacters = text.ReplacedCount();
  result.replacementProblems = text.Problems();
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
    Text done = result.missing == 0 ? t.bookDone
                                    : t.mergedPrefix + Decimal(result.missing) + t.mergedMissingSuffix;
    if (result.replacedCharacters > 0) {
      done += t.listNoteSeparator + Utf8ToGbk(ReplacedCharactersNotice(result.replacedCharacters));
    }
    SetStatus(done);
    TellNotice(done, NoticeStyle::kInfo, 0, result.bookFile);
  }
  // A replacement line that was skipped is named: the book is not what its lines asked for.
  for (const Text& problem : result.replacementProblems) TellNotice(problem, NoticeStyle::kError);
  if (!result.ok) {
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
