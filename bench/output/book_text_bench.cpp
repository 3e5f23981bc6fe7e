// The text of the books at merge time: 5,000 chapters with UTF-8 output, 20 replacement lines,
// one title per chapter and 繁简转换 (t2s), beside today's plain GBK path, timed side by side
// in one run (rounds interleaved, medians reported, ratios new / plain).
//
// Each merge-shaped row reads every chapter file from disk and writes the text book atomically
// (the plain path: the file's bytes as they are; the new path: BookTextMaker::Chapter of them).
// The session rows are the book session's merge (what the window and quorvane-cli run): the plain
// GBK book against the UTF-8 one with the same options, the lines read from the shared
// replacement file, chapters made on the merge's threads. The last rows are the transformation
// alone, in memory, per chapter.
//
//   book_text_bench [chapters=5000] [rounds=3]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/timing.h"
#include "download/book_files.h"
#include "download/book_session.h"
#include "library/book_state.h"
#include "merged_book.h"
#include "output/book_text.h"
#include "rules/safe_file.h"
#include "text/encoding.h"
#include "text/markers.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qv::BookEncoding;
using qvbench::Median;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// About 6 KB of chapter text (UTF-8, simplified): the title repeated as the first line, thirty
// paragraphs, an ad line and a notice, cleaned as a downloaded chapter is.
std::string ChapterUtf8(int n) {
  const std::string title = "第" + std::to_string(n) + "章 云海";
  std::string body = title + "<br />";
  for (int p = 0; p < 30; ++p) {
    body += "&nbsp;&nbsp;&nbsp;&nbsp;第" + std::to_string(n) + "章的第" + std::to_string(p + 1) +
            "段：山风吹过天玄峰，少年握紧了手中的剑，望向远处翻涌的云海。<br /><br />";
    if (p == 10) body += "一秒记住【笔趣阁】，精彩小说无弹窗免费阅读！<br />";
  }
  body += "（本章未完，请点击下一页继续阅读）";
  return qv::Gb18030ToUtf8(qv::CleanChapterText(qv::Utf8ToGb18030(title + "\r\n" + body)));
}

// Twenty lines a reader might keep against a site's ads, in the site's (traditional) script.
constexpr const char* kLines =
    "一秒記住.*\n"
    "（本章未完.*?）\n"
    "\\(本章完\\)\n"
    "本章完\n"
    "天才一秒記住本站地址.*\n"
    "手機版閱讀網址.*\n"
    "請收藏本站.*\n"
    "最新章節.*?筆趣閣\n"
    "(?i)https?://\\S+\n"
    "(?i)www\\.\\w+\\.(?:com|net|org)\n"
    "百度搜索.*?最快更新\n"
    "喜歡.*?請大家收藏\n"
    "為您提供.*?最快更新\n"
    "筆趣閣\\s*\n"
    "記住本站.*\n"
    "下載.*?APP.*\n"
    "^\\s*[-=]{3,}\\s*$\n"
    "【.*?推薦.*?】\n"
    "标题:^第(\\d+)章\\s*##第$1章 \n"
    "标题:（.*?求.*?）\n";

qv::BookTextOptions NewOptions() {
  qv::BookTextOptions o;
  o.encoding = BookEncoding::kUtf8;
  o.conversion = qv::ScriptConversion::kToSimplified;
  o.dedupTitle = true;
  return o;
}

qv::ReplacementSet NewLines() {
  return qv::ReplacementSet(qv::ParseReplacementLines(kLines, "bench"));
}

}  // namespace

int main(int argc, char** argv) {
  const int chapters = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  // The same traditional-script book twice: as today's GBK chapter files (in the engine's book
  // folder) and as UTF-8 chapter files.
  qvbench::MergedBook book("qv_book_text_bench");
  if (!book.ok()) return 1;
  const fs::path dir = book.dir;
  fs::create_directory("utf8");
  qv::ScriptConverter toTraditional(qv::ScriptConversion::kToTraditional);
  std::vector<std::string> gbkFiles, utf8Files;
  std::vector<fs::path> gbkPaths, utf8Paths;
  size_t gbkBytes = 0, utf8Bytes = 0;
  for (int i = 0; i < chapters; ++i) {
    const std::string utf8 = toTraditional.Convert(ChapterUtf8(i + 1));
    gbkFiles.push_back(qv::Utf8ToGbk(utf8));
    utf8Files.push_back(utf8);
    gbkPaths.push_back(qv::FsPath(qv::ChapterFilePathFor(book.title, i)));
    utf8Paths.push_back(dir / "utf8" / (std::to_string(i + 1) + ".txt"));
    book.AddChapter(gbkFiles.back());
    qv::ReplaceFileAtomically(utf8Paths.back(), utf8Files.back());
    gbkBytes += gbkFiles.back().size();
    utf8Bytes += utf8Files.back().size();
  }

  // Two book sessions over the same book: today's GBK chapter files, merged plain; and the
  // UTF-8 chapter files (recorded as UTF-8 in their book state) with the new options.
  const qv::Text utf8Title = qv::Utf8ToGbk("天玄记新");
  {
    qv::MakeFolder(qv::BookFolderPath(utf8Title));
    qv::BookState state;
    state.title = utf8Title;
    for (int i = 0; i < chapters; ++i) {
      qv::ChapterRecord r;
      r.link = "http://127.0.0.1/book/" + std::to_string(i + 1) + ".html";
      r.title = "x";
      r.outcome = qv::ChapterOutcome::kSaved;
      r.file = std::to_string(i + 1) + ".txt";
      r.size = utf8Files[static_cast<size_t>(i)].size();
      r.encoding = BookEncoding::kUtf8;
      state.Put(r);
      qv::WriteFileBytes(qv::ChapterFilePathFor(utf8Title, i), utf8Files[static_cast<size_t>(i)]);
    }
    qv::WriteBookState(qv::BookFolderPath(utf8Title), state);
    qv::ReplaceFileAtomically(dir / "替换规则.txt", kLines);
  }
  auto makeSession = [&](const qv::Text& title, bool fresh) {
    auto s = std::make_unique<qv::BookSession>();
    std::vector<qv::BookRow> rows(static_cast<size_t>(chapters));
    for (int i = 0; i < chapters; ++i) {
      rows[static_cast<size_t>(i)].address = "http://127.0.0.1/book/" + std::to_string(i + 1) + ".html";
      rows[static_cast<size_t>(i)].title = "x";
      rows[static_cast<size_t>(i)].state = qv::ChapterState::Saved();
    }
    s->SetRows(std::move(rows));
    s->SetBook(title, book.author, "http://127.0.0.1/book/");
    qv::SessionOptions o;
    o.formats = qv::BookFormats{true, false};
    if (fresh) {
      o.text = NewOptions();
      o.sharedReplacements = dir / "替换规则.txt";
    }
    s->SetOptions(o);
    return s;
  };
  auto plainSession = makeSession(book.title, false);
  auto freshSession = makeSession(utf8Title, true);
  std::vector<double> sessionPlain, sessionFresh;

  // A text book from chapter files: each read, made by `make`, written with the separator.
  auto merge = [&](const std::vector<fs::path>& paths, const fs::path& book, auto&& make) {
    qv::AtomicFileWriter out(book);
    for (size_t i = 0; i < paths.size(); ++i) {
      const std::optional<std::string> file = qv::ReadFileBytes(paths[i]);
      out.Write(make(file ? *file : std::string()));
      if (i + 1 < paths.size()) out.Write("\r\n\r\n");
    }
    return out.Commit();
  };

  std::vector<double> plain, fresh, engineTimes, plainMem, freshMem;
  std::vector<double> onlyLines, onlyConvert, onlyUtf8;
  bool ok = true;
  size_t freshSize = 0;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    ok = merge(gbkPaths, dir / "plain.txt", [](const std::string& f) { return f; }) && ok;
    plain.push_back(Seconds(start));

    start = Clock::now();
    {
      qv::BookTextMaker maker(NewOptions(), NewLines());  // set up once per merge, timed with it
      ok = maker.ok() && ok;
      ok = merge(utf8Paths, dir / "new.txt",
                 [&](const std::string& f) {
                   return maker.Chapter(f, BookEncoding::kUtf8, true, false).txt;
                 }) &&
           ok;
    }
    fresh.push_back(Seconds(start));

    start = Clock::now();
    ok = book.Session(qv::BookFormats{true, false}).Merge().ok && ok;
    engineTimes.push_back(Seconds(start));

    start = Clock::now();
    ok = plainSession->Merge().ok && ok;
    sessionPlain.push_back(Seconds(start));
    start = Clock::now();
    const qv::MergeResult m = freshSession->Merge();
    ok = m.ok && m.replacementProblems.empty() && ok;
    sessionFresh.push_back(Seconds(start));

    // The transformation alone, in memory: everything, then its parts (the lines alone, the
    // conversion alone, UTF-8 output from GBK files alone).
    start = Clock::now();
    for (const std::string& f : gbkFiles) freshSize += qv::Text(f).size();
    plainMem.push_back(Seconds(start));
    auto transform = [&](const qv::BookTextOptions& o, bool lines,
                         const std::vector<std::string>& files, BookEncoding savedAs) {
      const auto begin = Clock::now();
      qv::BookTextMaker maker(o, lines ? NewLines() : qv::ReplacementSet());
      for (const std::string& f : files)
        freshSize += maker.Chapter(f, savedAs, true, false).txt.size();
      return Seconds(begin);
    };
    qv::BookTextOptions utf8Only;
    utf8Only.encoding = BookEncoding::kUtf8;
    qv::BookTextOptions convertOnly = utf8Only;
    convertOnly.conversion = qv::ScriptConversion::kToSimplified;
    freshMem.push_back(transform(NewOptions(), true, utf8Files, BookEncoding::kUtf8));
    onlyLines.push_back(transform(utf8Only, true, utf8Files, BookEncoding::kUtf8));
    onlyConvert.push_back(transform(convertOnly, false, utf8Files, BookEncoding::kUtf8));
    onlyUtf8.push_back(transform(utf8Only, false, gbkFiles, BookEncoding::kGbk));
  }

  const double p = Median(plain), n = Median(fresh), e = Median(engineTimes);
  const double perChapter = 1e6 / chapters;
  std::printf("%d chapters: %.1f MB GBK / %.1f MB UTF-8 chapter files, %d rounds%s\n", chapters,
              gbkBytes / 1e6, utf8Bytes / 1e6, rounds, ok ? "" : " (A MERGE FAILED)");
  std::printf("merge, files read and book written:\n");
  std::printf("  plain GBK (bytes as saved):        %8.3f s  %7.1f us/chapter\n", p,
              p * perChapter);
  std::printf("  UTF-8 + 20 lines + t2s + dedup:    %8.3f s  %7.1f us/chapter  %6.2f x plain\n", n,
              n * perChapter, n / p);
  std::printf("  book session's merge (TXT):       %8.3f s  %7.1f us/chapter  %6.2f x plain\n", e,
              e * perChapter, e / p);
  const double sp = Median(sessionPlain), sf = Median(sessionFresh);
  std::printf("book session's merge (TXT), %u cores:\n", std::thread::hardware_concurrency());
  std::printf("  plain GBK:                         %8.3f s  %7.1f us/chapter\n", sp, sp * perChapter);
  std::printf("  UTF-8 + 20 lines + t2s + dedup:    %8.3f s  %7.1f us/chapter  %6.2f x plain\n", sf,
              sf * perChapter, sf / sp);
  std::printf("transformation alone, in memory (us/chapter):\n");
  std::printf("  plain GBK copy:                    %8.1f\n", Median(plainMem) * perChapter);
  std::printf("  UTF-8 + 20 lines + t2s + dedup:    %8.1f\n", Median(freshMem) * perChapter);
  std::printf("  UTF-8 + 20 lines, no t2s:          %8.1f\n", Median(onlyLines) * perChapter);
  std::printf("  UTF-8 + t2s, no lines:             %8.1f\n", Median(onlyConvert) * perChapter);
  std::printf("  GBK file to UTF-8 book, nothing else: %5.1f\n", Median(onlyUtf8) * perChapter);
  if (freshSize == 0) std::printf("(nothing was made)\n");

  return ok ? 0 : 1;
}
