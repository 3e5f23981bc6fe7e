// The EPUB book: what the merge writes beside the text book, checked against the text book and
// by epubcheck; the chapter split, the identifier, and a failed write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <zip.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "download/book_files.h"
#include "download/book_session.h"
#include "download/download_state.h"
#include "output/epub_writer.h"
#include "library/book_files.h"
#include "text/encoding.h"
#include "text/markers.h"
#include "epub_files.h"
#include "file_size_limit.h"

namespace {

namespace fs = std::filesystem;
using qvtest::Archive;
using qvtest::EpubCheckClean;
using qvtest::ReadArchive;
using qv::Text;

Text G(const std::string& utf8) { return qv::Utf8ToGbk(utf8); }

std::string Unescape(std::string s) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += std::strlen(to)) {
      s.replace(at, std::strlen(from), to);
    }
  }
  return s;
}

std::vector<std::string> AllMatches(const std::string& text, const std::string& pattern) {
  std::vector<std::string> out;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it) {
    out.push_back(Unescape((*it)[1].str()));
  }
  return out;
}

std::string FirstMatch(const std::string& text, const std::string& pattern) {
  const auto all = AllMatches(text, pattern);
  return all.empty() ? std::string() : all.front();
}

// The chapter pages in reading order, from the package document's spine.
std::vector<std::string> SpineChapterPages(const Archive& a) {
  const std::string opf = a.files.at("OEBPS/content.opf");
  std::vector<std::string> pages;
  for (const std::string& id : AllMatches(opf, "<itemref idref=\"([^\"]+)\"/>")) {
    const std::string href = FirstMatch(opf, "<item id=\"" + id + "\" href=\"([^\"]+)\"");
    if (id != "titlepage") pages.push_back("OEBPS/" + href);
  }
  return pages;
}

// Lines of a CP936 chapter that hold more than white space: what the EPUB shows of it.
std::vector<Text> ShownLines(const Text& chapter) {
  std::vector<Text> out;
  size_t start = 0;
  bool first = true;
  while (start <= chapter.size()) {
    size_t end = chapter.find("\r\n", start);
    if (end == Text::npos) end = chapter.size();
    const Text line = chapter.substr(start, end - start);
    if (first || line.find_first_not_of(" \t") != Text::npos) out.push_back(line);
    first = false;
    if (end == chapter.size()) break;
    start = end + 2;
  }
  return out;
}

// The notices a session raised.
class NoticeLog : public qv::SessionObserver {
 public:
  void Notice(const qv::SessionNotice& notice) override {
    std::lock_guard lock(mu_);
    notices_.push_back(notice);
  }
  std::vector<qv::SessionNotice> Notices() {
    std::lock_guard lock(mu_);
    return notices_;
  }

 private:
  std::mutex mu_;
  std::vector<qv::SessionNotice> notices_;
};

class EpubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldCwd_ = fs::current_path();
    char pattern[] = "/tmp/qv_epub_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::current_path(dir_);
    qv::CreateProcessObjects();
    session.AddObserver(&log);
    session.SetAddress("http://127.0.0.1:8080/book/1/");
    SetFormats(true, false);
  }
  void TearDown() override {
    session.Shutdown();
    session.RemoveObserver(&log);
    qv::ExitCleanup();
    fs::current_path(oldCwd_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The merge writes these formats into the current directory.
  void SetFormats(bool txt, bool epub) {
    qv::SessionOptions o = session.Options();
    o.formats = qv::BookFormats{txt, epub};
    o.autoMerge = true;
    session.SetOptions(o);
  }
  void SetBook(const std::string& title, const std::string& author) {
    title_ = G(title);
    session.SetBook(G(title), G(author));
    fs::create_directory(qv::FsPath(qv::BookFolderPath(G(title))));
  }
  // A row; a downloaded one has its chapter file as a run stores it (title line and cleaned
  // body) and is saved, the others are still checked for download.
  void AddChapter(const std::string& title, const std::string& html, bool downloaded = true) {
    std::vector<qv::BookRow> rows = session.Rows();
    const int row = static_cast<int>(rows.size());
    qv::BookRow r;
    r.number = qv::RowNumberText(row);
    r.title = G(title);
    r.link = r.address = "http://127.0.0.1:8080/book/1/" + std::to_string(row + 1) + ".html";
    r.checked = !downloaded;
    if (downloaded) {
      r.state = qv::ChapterState::Saved();
      std::ofstream out(qv::FsPath(qv::ChapterFilePathFor(title_, row)), std::ios::binary);
      out << qv::CleanChapterText(G(title) + "\r\n" + G(html));
      ASSERT_TRUE(out.flush().good());
    }
    rows.push_back(std::move(r));
    session.SetRows(std::move(rows));
  }

  qv::BookSession session;
  NoticeLog log;
  fs::path dir_;

 private:
  Text title_;
  fs::path oldCwd_;
};

// The whole book: both formats from one merge, compared chapter by chapter, and checked.
TEST_F(EpubTest, TheEpubShowsTheTextBooksChaptersInOrderAndPassesEpubcheck) {
  const std::string bookTitle = "天<玄>&\"记'";
  SetBook(bookTitle, "张&三");
  SetFormats(true, true);
  AddChapter("第1章 <开始> & \"序\"", "<p>第一段&hellip;&ldquo;好&rdquo;</p><p>  </p><p>a < b && c > d</p>");
  AddChapter("第2章 未下载", "<p>不在书里</p>", false);
  AddChapter("第3章 夜", "第一行<br />第二行<br/>　　全角缩进的一行<br /><br />&nbsp;");
  AddChapter("第4章 ' 单引号", "<p>&lsquo;引&rsquo;&mdash;&mdash;完</p>");

  EXPECT_TRUE(session.Merge().ok);
  ASSERT_EQ(log.Notices().size(), 1u);
  // Chapter 2 is still checked, not downloaded: the book is not the whole book.
  EXPECT_EQ(log.Notices()[0].text, G("小说已合并，但有1个章节未下载"));
  EXPECT_EQ(log.Notices()[0].style, qv::NoticeStyle::kInfo);

  const Text base = qv::SafeFileName(G(bookTitle)) + "(" + G("张&三") + ")";
  const Text book = qv::ReadFileBytes(base + ".txt");
  const fs::path epubPath = qv::FsPath(base + ".epub");
  ASSERT_TRUE(fs::is_regular_file(epubPath));
  EXPECT_EQ(qv::EpubFilePathFor(G(bookTitle), G("张&三")), base + ".epub");

  // The text book's chapters (no chapter body here holds an empty line).
  std::vector<Text> textChapters;
  for (size_t start = 0;;) {
    const size_t end = book.find("\r\n\r\n", start);
    Text piece = book.substr(start, end == Text::npos ? Text::npos : end - start);
    // A chapter that ends in a line end leaves it at the start of the next piece.
    while (piece.rfind("\r\n", 0) == 0) piece.erase(0, 2);
    textChapters.push_back(piece);
    if (end == Text::npos) break;
    start = end + 4;
  }
  ASSERT_EQ(textChapters.size(), 3u);

  const Archive a = ReadArchive(epubPath);
  ASSERT_FALSE(a.names.empty());
  EXPECT_EQ(a.names.front(), "mimetype");
  EXPECT_EQ(a.method.at("mimetype"), ZIP_CM_STORE);
  // Stored first with no extra field: the type reads at a fixed offset of the file.
  const std::string raw = qv::ReadFileBytes(base + ".epub");
  EXPECT_EQ(raw.substr(30, 28), "mimetypeapplication/epub+zip");

  const std::vector<std::string> pages = SpineChapterPages(a);
  ASSERT_EQ(pages.size(), textChapters.size());
  std::vector<std::string> headings;
  for (size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(pages[i]);
    const std::string& page = a.files.at(pages[i]);
    std::vector<Text> shown = {G(FirstMatch(page, "<h2>([^<]*)</h2>"))};
    headings.push_back(FirstMatch(page, "<h2>([^<]*)</h2>"));
    for (const std::string& p : AllMatches(page, "<p>([^<]*)</p>")) shown.push_back(G(p));
    EXPECT_EQ(shown, ShownLines(textChapters[i]));
  }
  const std::vector<std::string> expectHeadings = {"第1章 <开始> & \"序\"", "第3章 夜",
                                                   "第4章 ' 单引号"};
  EXPECT_EQ(headings, expectHeadings);
  // Both tables of contents list the same chapters in the same order.
  EXPECT_EQ(AllMatches(a.files.at("OEBPS/nav.xhtml"), "<li><a href=\"[^\"]+\">([^<]*)</a></li>"),
            expectHeadings);
  EXPECT_EQ(AllMatches(a.files.at("OEBPS/toc.ncx"), "<navLabel><text>([^<]*)</text>"),
            expectHeadings);

  const std::string opf = a.files.at("OEBPS/content.opf");
  EXPECT_EQ(FirstMatch(opf, "<dc:title>([^<]*)</dc:title>"), bookTitle);
  EXPECT_EQ(FirstMatch(opf, "<dc:creator>([^<]*)</dc:creator>"), "张&三");
  EXPECT_EQ(FirstMatch(opf, "<dc:language>([^<]*)</dc:language>"), "zh-CN");
  const std::string id = FirstMatch(opf, "<dc:identifier id=\"bookid\">([^<]*)</dc:identifier>");
  EXPECT_EQ(id, qv::IdentifierForAddress("http://127.0.0.1:8080/book/1/"));
  EXPECT_TRUE(std::regex_match(FirstMatch(opf, "<meta property=\"dcterms:modified\">([^<]*)</meta>"),
                               std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ")));

  std::string report;
  EXPECT_TRUE(EpubCheckClean(epubPath, report)) << report;

  // Merged again: the same identifier, and no temporary file is left behind.
  EXPECT_TRUE(session.Merge().ok);
  EXPECT_EQ(FirstMatch(ReadArchive(epubPath).files.at("OEBPS/content.opf"),
                       "<dc:identifier id=\"bookid\">([^<]*)</dc:identifier>"),
            id);
  std::set<std::string> tree;
  for (const auto& e : fs::directory_iterator(".")) tree.insert(e.path().filename().string());
  EXPECT_EQ(tree.size(), 3u) << "the folder, the text book and the EPUB only";
}

// A book with no downloaded chapter is no book: neither format is written.
TEST_F(EpubTest, ABookWithoutChaptersIsNotWritten) {
  SetBook("空书", "");
  SetFormats(false, true);
  AddChapter("第1章", "<p>x</p>", false);
  EXPECT_FALSE(session.Merge().ok);
  EXPECT_FALSE(qv::RegularFileExists(G("空书().txt")));
  EXPECT_FALSE(qv::RegularFileExists(G("空书().epub")));
}

TEST_F(EpubTest, OnlyTheChosenFormatsAreWrittenAndNoneChosenSaysSo) {
  SetBook("书", "某");
  AddChapter("章", "<p>文</p>");
  struct Case {
    bool txt, epub;
  };
  for (const Case c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(std::to_string(c.txt) + std::to_string(c.epub));
    fs::remove(qv::FsPath(G("书(某).txt")));
    fs::remove(qv::FsPath(G("书(某).epub")));
    SetFormats(c.txt, c.epub);
    ASSERT_TRUE(session.Merge().ok);
    EXPECT_EQ(qv::RegularFileExists(G("书(某).txt")), c.txt);
    EXPECT_EQ(qv::RegularFileExists(G("书(某).epub")), c.epub);
  }

  // Neither: nothing is written and the notice says that nothing was merged.
  fs::remove(qv::FsPath(G("书(某).txt")));
  fs::remove(qv::FsPath(G("书(某).epub")));
  SetFormats(false, false);
  const size_t before = log.Notices().size();
  EXPECT_FALSE(session.Merge().ok);
  EXPECT_FALSE(qv::RegularFileExists(G("书(某).txt")));
  EXPECT_FALSE(qv::RegularFileExists(G("书(某).epub")));
  EXPECT_EQ(session.StatusLine(), G("未选择生成TXT或生成EPUB，没有合并小说"));
  ASSERT_EQ(log.Notices().size(), before + 1);
  EXPECT_EQ(log.Notices().back().text, G("未选择生成TXT或生成EPUB，没有合并小说"));
  EXPECT_EQ(log.Notices().back().style, qv::NoticeStyle::kError);
}

using qvtest::FileSizeLimit;

TEST_F(EpubTest, AFailedWriteKeepsTheOldEpubAndSaysWhy) {
  const fs::path path = "book.epub";
  auto chapterAt = [](size_t i) {
    qv::EpubChapter c{"第" + std::to_string(i + 1) + "章", {}};
    // Text that hardly compresses, so that the book is far larger than the limit below.
    unsigned x = static_cast<unsigned>(i) * 2654435761u + 1;
    for (int p = 0; p < 20; ++p) {
      std::string line;
      for (int k = 0; k < 60; ++k) {
        x = x * 1103515245u + 12345u;
        line += std::to_string(x >> 8);
      }
      c.paragraphs.push_back(line);
    }
    return c;
  };
  qv::EpubMetadata meta{"书", "某", qv::IdentifierForAddress("a"), ""};
  ASSERT_TRUE(qv::WriteEpub(path, meta, 1, chapterAt).ok);
  const std::string old = qv::ReadFileBytes("book.epub");
  ASSERT_LT(old.size(), 60000u);
  {
    FileSizeLimit limit(old.size() + 1000);
    const qv::EpubResult r = qv::WriteEpub(path, meta, 40, chapterAt);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
  }
  EXPECT_EQ(qv::ReadFileBytes("book.epub"), old);
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1)
      << "no temporary file stays";

  // Through the merge: the text book is written, the EPUB is not, and the notice says why.
  SetBook("书", "某");
  SetFormats(true, true);
  AddChapter("章", "<p>文</p>");
  fs::create_directory(qv::FsPath(G("书(某).epub")));  // a folder holds the EPUB's name
  EXPECT_FALSE(session.Merge().ok);
  EXPECT_TRUE(qv::RegularFileExists(G("书(某).txt")));
  EXPECT_EQ(session.StatusLine(), G("合并失败,请手动重新合并!"));
  ASSERT_EQ(log.Notices().size(), 1u);
  const std::string notice = qv::GbkToUtf8(log.Notices()[0].text);
  EXPECT_EQ(notice.rfind("合并失败,请手动重新合并\r\n生成EPUB失败：", 0), 0u) << notice;
  EXPECT_GT(notice.size(), std::string("合并失败,请手动重新合并\r\n生成EPUB失败：").size());
  EXPECT_EQ(log.Notices()[0].style, qv::NoticeStyle::kError);
}

TEST(EpubChapterTest, AChapterFileBecomesHeadingAndParagraphs) {
  struct Case {
    const char* name;
    std::string file;  // UTF-8, converted to CP936 for the call
    std::string title;
    std::vector<std::string> paragraphs;
  };
  const Case cases[] = {
      {"title only", "第1章", "第1章", {}},
      {"empty file", "", "", {}},
      {"blank lines dropped, others kept as they are",
       "章 \r\n  一\r\n\r\n \t \r\n　　\r\n　　二\r\n", "章 ", {"  一", "　　二"}},
      {"bare line feeds", "章\n甲\n\n乙", "章", {"甲", "乙"}},
      {"control characters dropped", std::string("章\x01\r\n\x02甲\x1f\t乙"), "章",
       {"甲\t乙"}},
      {"markup stays text", "<b>&amp;</b>\r\n<p>", "<b>&amp;</b>", {"<p>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qv::EpubChapter got = qv::ChapterFromFile(G(c.file));
    EXPECT_EQ(got.title, c.title);
    EXPECT_EQ(got.paragraphs, c.paragraphs);
  }
  // Characters beyond GBK are kept, from UTF-8 text and from a chapter file in the program's
  // text; the two non-characters XML cannot hold are dropped.
  const qv::EpubChapter wide = qv::ChapterFromText("章😀\r\n𠀀\uFFFF•\uFFFE𪚥\r\n");
  EXPECT_EQ(wide.title, "章😀");
  EXPECT_EQ(wide.paragraphs, std::vector<std::string>{"𠀀•𪚥"});
  const qv::EpubChapter held = qv::ChapterFromFile(qv::Utf8ToGb18030("章😀\r\n𠀀•𪚥"));
  EXPECT_EQ(held.title, "章😀");
  EXPECT_EQ(held.paragraphs, std::vector<std::string>{"𠀀•𪚥"});
  EXPECT_EQ(qv::XmlEscape("<a href=\"x\">'&'</a>"),
            "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
}

TEST(EpubChapterTest, TheIdentifierIsAStableUuidOfTheAddress) {
  const std::string a = qv::IdentifierForAddress("http://www.biquge.com/0_1/");
  EXPECT_EQ(a, qv::IdentifierForAddress("http://www.biquge.com/0_1/"));
  EXPECT_NE(a, qv::IdentifierForAddress("http://www.biquge.com/0_2/"));
  EXPECT_NE(qv::IdentifierForAddress(""), qv::IdentifierForAddress(" "));
  EXPECT_TRUE(std::regex_match(
      a, std::regex("urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-8[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << a;
}

}  // namespace
