// The text of the books: each book encoding from each saved encoding, the default path byte for
// byte, replacement lines with one title per chapter and conversion, and an EPUB of characters
// beyond GBK checked by epubcheck.
#include "output/book_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "epub_files.h"
#include "output/epub_writer.h"
#include "text/encoding.h"

namespace {

namespace fs = std::filesystem;
using qv::BookChapter;
using qv::BookEncoding;
using qv::BookTextMaker;
using qv::BookTextOptions;
using qv::Text;

// A chapter whose title and text hold an emoji, the bullet, U+20000 and U+2A6A5: eight
// characters GBK lacks.
const std::string kTitle = "第1章 😀•𠀀𪚥";
const std::string kLine1 = "　　山风吹过𠀀，少年握紧了剑😀。";
const std::string kLine2 = "　　远处𪚥的云海•翻涌。";
const std::string kChapter = kTitle + "\r\n" + kLine1 + "\r\n" + kLine2;
constexpr size_t kBeyondGbk = 8;

constexpr BookEncoding kEncodings[] = {BookEncoding::kGbk, BookEncoding::kGb18030,
                                       BookEncoding::kUtf8};

TEST(BookText, EveryBookEncodingFromEverySavedEncoding) {
  const Text held = qv::Utf8ToGb18030(kChapter);
  const std::string lossy = qv::GbkToUtf8(qv::Utf8ToGbk(kChapter));  // what GBK kept: "?"s
  for (const BookEncoding book : kEncodings) {
    for (const BookEncoding saved : kEncodings) {
      SCOPED_TRACE(std::string(qv::BookEncodingName(saved)) + " file, " +
                   std::string(qv::BookEncodingName(book)) + " book");
      size_t savedReplaced = 0;
      const Text file = qv::ToBookEncoding(held, saved, &savedReplaced);
      BookTextOptions options;
      options.encoding = book;
      BookTextMaker maker(options);
      const BookChapter chapter = maker.Chapter(file, saved);
      const bool kept = saved != BookEncoding::kGbk;
      const std::string shown = kept ? kChapter : lossy;
      switch (book) {
        case BookEncoding::kGbk:
          EXPECT_EQ(chapter.txt, qv::Utf8ToGbk(kChapter));  // as a GBK-only program wrote it
          break;
        case BookEncoding::kGb18030:
          EXPECT_EQ(chapter.txt, kept ? held : qv::Utf8ToGbk(kChapter));
          if (kept) {
            EXPECT_NE(chapter.txt.find("\x94\x39\xFC\x36"), Text::npos);  // the emoji
          }
          break;
        case BookEncoding::kUtf8:
          EXPECT_EQ(chapter.txt, shown);
          break;
      }
      // Characters are replaced once: where a GBK book is made from a file that held them.
      EXPECT_EQ(maker.ReplacedCount(), book == BookEncoding::kGbk && kept ? kBeyondGbk : 0u);
      EXPECT_EQ(savedReplaced, saved == BookEncoding::kGbk ? kBeyondGbk : 0u);
      // The EPUB carries what the chapter file carries, whatever the book's encoding.
      const qv::EpubChapter want = qv::ChapterFromText(shown);
      EXPECT_EQ(chapter.epub.title, want.title);
      EXPECT_EQ(chapter.epub.paragraphs, want.paragraphs);
      if (kept) {
        EXPECT_EQ(chapter.epub.title, kTitle);
        EXPECT_EQ(chapter.epub.paragraphs, (std::vector<std::string>{kLine1, kLine2}));
      }
    }
  }
}

TEST(BookText, DefaultOptionsKeepTheSavedBytes) {
  // A GBK chapter file as a site may leave it: a GB18030 site's four-byte character kept raw,
  // bytes that are no character, LF and CR LF lines, no line end at the end.
  const Text file = qv::Utf8ToGbk("第2章 云海\r\n　　甲") + "\x94\x39\xFC\x36" + "\x81\x20\xFF\n" +
                    qv::Utf8ToGbk("乙€");
  BookTextMaker maker{BookTextOptions{}};
  const BookChapter chapter = maker.Chapter(file, BookEncoding::kGbk);
  EXPECT_EQ(chapter.txt, file);
  EXPECT_EQ(chapter.epub.title, qv::ChapterFromFile(file).title);
  EXPECT_EQ(chapter.epub.paragraphs, qv::ChapterFromFile(file).paragraphs);
  EXPECT_EQ(maker.ReplacedCount(), 0u);
  // The parts not asked for are not made.
  EXPECT_TRUE(maker.Chapter(file, BookEncoding::kGbk, true, false).epub.title.empty());
  EXPECT_TRUE(maker.Chapter(file, BookEncoding::kGbk, false, true).txt.empty());
  // A GB18030 file in a GB18030 book, the euro sign's A2 E3 included, as well.
  BookTextOptions gb;
  gb.encoding = BookEncoding::kGb18030;
  const Text gbFile = qv::ToBookEncoding(qv::Utf8ToGb18030(kChapter + "€"), BookEncoding::kGb18030);
  EXPECT_EQ(BookTextMaker(gb).Chapter(gbFile, BookEncoding::kGb18030).txt, gbFile);
}

TEST(BookText, ReplacementsOneTitleAndSimplifiedInOrder) {
  // A traditional-script chapter saved in UTF-8: the title repeated as the first line, an ad
  // line and a notice.
  const std::string file =
      "第12章　風起雲湧\r\n"
      "第12章 風起雲湧\r\n"
      "　　一秒記住【筆趣閣】，精彩小說無彈窗免費閱讀！\r\n"
      "　　山風吹過。（本章未完，請點擊下一頁繼續閱讀）\r\n"
      "　　少年握緊了劍。";
  std::vector<qv::ReplacementLine> lines =
      qv::ParseReplacementLines("一秒記住.*\n（本章未完.*?）\n", "替换规则.txt");
  for (qv::ReplacementLine& l :
       qv::ParseReplacementLines("标题:^第(\\d+)章\\s*##第$1章 \n(未閉合", "规则“笔趣阁”")) {
    lines.push_back(l);
  }
  BookTextOptions options;
  options.encoding = BookEncoding::kUtf8;
  options.conversion = qv::ScriptConversion::kToSimplified;
  options.dedupTitle = true;
  BookTextMaker maker(options, qv::ReplacementSet(std::move(lines)));
  ASSERT_TRUE(maker.ok()) << maker.error();
  const BookChapter chapter = maker.Chapter(file, BookEncoding::kUtf8);
  EXPECT_EQ(chapter.txt, "第12章 风起云涌\r\n　　山风吹过。\r\n　　少年握紧了剑。");
  EXPECT_EQ(chapter.epub.title, "第12章 风起云涌");
  EXPECT_EQ(chapter.epub.paragraphs,
            (std::vector<std::string>{"　　山风吹过。", "　　少年握紧了剑。"}));
  // The broken line is named, and the others still ran.
  ASSERT_EQ(maker.Problems().size(), 1u);
  EXPECT_EQ(maker.Problems()[0].origin, "规则“笔趣阁”");
  EXPECT_EQ(maker.Problems()[0].lineNumber, 2);
  // The book's title and author are converted as the chapters are.
  EXPECT_EQ(maker.MetadataText(qv::Utf8ToGb18030("天玄記😀")), "天玄记😀");
  EXPECT_EQ(maker.ConvertedText(qv::Utf8ToGb18030("張三")), qv::Utf8ToGbk("张三"));

  // And back to traditional, in a GBK book.
  BookTextOptions back;
  back.conversion = qv::ScriptConversion::kToTraditional;
  BookTextMaker traditional(back);
  EXPECT_EQ(
      traditional.Chapter(qv::Utf8ToGbk("第1章 风起云涌\r\n　　少年握紧了剑。"), BookEncoding::kGbk)
          .txt,
      qv::Utf8ToGbk("第1章 風起雲湧\r\n　　少年握緊了劍。"));
  EXPECT_EQ(qv::ReplacedCharactersNotice(3), "有 3 个字符无法用GBK保存，已替换为“?”");
}

TEST(BookText, AnEpubOfEveryCharacterIsValid) {
  char pattern[] = "/tmp/qv_book_text_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  BookTextOptions options;
  options.encoding = BookEncoding::kUtf8;
  BookTextMaker maker(options);
  const Text held = qv::Utf8ToGb18030(kChapter);
  const std::vector<Text> files = {qv::ToBookEncoding(held, BookEncoding::kGb18030),
                                   qv::ToBookEncoding(held, BookEncoding::kUtf8)};
  const BookEncoding savedAs[] = {BookEncoding::kGb18030, BookEncoding::kUtf8};
  qv::EpubMetadata meta;
  meta.title = maker.MetadataText(qv::Utf8ToGb18030("天玄记😀𠀀"));
  meta.author = maker.MetadataText(qv::Utf8ToGb18030("张三•𪚥"));
  meta.identifier = qv::IdentifierForAddress("http://127.0.0.1/book/");
  const fs::path book = dir / "book.epub";
  const qv::EpubResult written = qv::WriteEpub(book, meta, files.size(), [&](size_t i) {
    return maker.Chapter(files[i], savedAs[i], false, true).epub;
  });
  ASSERT_TRUE(written.ok) << written.error;
  const qvtest::Archive archive = qvtest::ReadArchive(book);
  for (const char* page : {"OEBPS/chapter1.xhtml", "OEBPS/chapter2.xhtml"}) {
    const std::string& xhtml = archive.files.at(page);
    for (const char* c : {"😀", "•", "𠀀", "𪚥"})
      EXPECT_NE(xhtml.find(c), std::string::npos) << page << c;
  }
  EXPECT_NE(archive.files.at("OEBPS/content.opf").find("<dc:title>天玄记😀𠀀</dc:title>"),
            std::string::npos);
  EXPECT_NE(archive.files.at("OEBPS/content.opf").find("<dc:creator>张三•𪚥</dc:creator>"),
            std::string::npos);
  std::string report;
  EXPECT_TRUE(qvtest::EpubCheckClean(book, report)) << report;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
