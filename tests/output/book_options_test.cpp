// The text options end to end through a book session: a UTF-8 site read, its chapters saved in
// the book's encoding, and the books merged with replacement lines, one title per chapter and
// simplified / traditional conversion.
#include <fstream>

#include "book_site.h"
#include "epub_files.h"
#include "session_fixture.h"

namespace qvtest {
namespace {

// 😀 • 𠀀 𪚥: none of them in CP936; 𠀀 and 𪚥 are beyond the BMP.
constexpr const char* kRare = "😀•𠀀𪚥";

class BookOptionsTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    UseDefaultRule("笔趣阁");
    SetOptions([](qv::SessionOptions& o) { o.formats.epub = true; });
  }

  // The site serves UTF-8 (title, author, chapter titles and bodies as given).
  qv::ListResult ServeUtf8Book(BookSite& site, const std::string& title,
                               const std::vector<std::string>& titles,
                               const std::vector<std::string>& bodies) {
    site.SetBook(title, "张三", titles, bodies);
    return FetchList(site.IndexAddress());
  }

  // A file's bytes read as `encoding`, in UTF-8.
  static std::string Utf8Of(const Text& path, qv::BookEncoding encoding) {
    return qv::BookEncodingToUtf8(qv::ReadFileBytes(path), encoding);
  }

  // Every chapter page of the EPUB, joined.
  std::string EpubPages() {
    const Archive a = ReadArchive(qv::FsPath(session->EpubFile()));
    std::string all;
    for (const auto& [name, bytes] : a.files) {
      if (name.find("chapter") != std::string::npos) all += bytes;
    }
    return all;
  }
  std::string EpubMetadata() {
    const Archive a = ReadArchive(qv::FsPath(session->EpubFile()));
    for (const auto& [name, bytes] : a.files) {
      if (name.ends_with(".opf")) return bytes;
    }
    return {};
  }

  void WriteShared(const std::string& utf8) {
    const fs::path file = sandbox_ / "替换规则.txt";
    std::ofstream(file, std::ios::binary) << utf8;
    SetOptions([&](qv::SessionOptions& o) { o.sharedReplacements = file; });
  }
};

// Every character of the page is kept in the chapter files, the text book and the EPUB with
// GB18030 and UTF-8; GBK writes "?" for each and says how many.
TEST_F(BookOptionsTest, EveryCharacterKeptOrCountedInEachEncoding) {
  const std::string rare = kRare;
  struct Case {
    qv::BookEncoding encoding;
    bool kept;
  } cases[] = {
      {qv::BookEncoding::kUtf8, true},
      {qv::BookEncoding::kGb18030, true},
      {qv::BookEncoding::kGbk, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(qv::BookEncodingName(c.encoding)));
    BookSite site;
    const qv::ListResult list = ServeUtf8Book(site, "天玄记" + rare, {"第1章 " + rare, "第2章 远行"},
                                              {"笑" + rare + "<br />灯影。", "风过林梢" + rare});
    ASSERT_TRUE(list.ok) << qv::GbkToUtf8(list.reason);
    EXPECT_EQ(qv::GbkToUtf8(list.title), "天玄记" + rare);
    SetOptions([&](qv::SessionOptions& o) { o.text.encoding = c.encoding; });
    const qv::RunResult run = Download();
    ASSERT_EQ(run.saved, 2);
    ASSERT_TRUE(run.merged);

    const std::string first = Utf8Of(session->ChapterFile(0), c.encoding);
    const std::string second = Utf8Of(session->ChapterFile(1), c.encoding);
    const std::string book = Utf8Of(session->BookFile(), c.encoding);
    const std::string pages = EpubPages();
    std::string output;
    EXPECT_TRUE(EpubCheckClean(qv::FsPath(session->EpubFile()), output)) << output;
    if (c.kept) {
      EXPECT_EQ(first.substr(0, first.find("\r\n")), "第1章 " + rare);
      EXPECT_NE(first.find("笑" + rare), std::string::npos) << first;
      EXPECT_NE(second.find("风过林梢" + rare), std::string::npos) << second;
      EXPECT_NE(book.find("第1章 " + rare + "\r\n"), std::string::npos) << book;
      EXPECT_NE(book.find("风过林梢" + rare), std::string::npos) << book;
      EXPECT_NE(pages.find("笑" + rare), std::string::npos);
      EXPECT_NE(EpubMetadata().find("天玄记" + rare), std::string::npos);
      EXPECT_EQ(run.replacedCharacters, 0u);
      EXPECT_EQ(session->StatusLine(), G("整本小说下载完毕"));
    } else {
      // Today's bytes: each character CP936 lacks is one "?".
      EXPECT_EQ(qv::ReadFileBytes(session->ChapterFile(0)),
                qv::Utf8ToGbk("第1章 ????\r\n笑????\r\n灯影。"));
      EXPECT_NE(book.find("风过林梢????"), std::string::npos) << book;
      EXPECT_NE(pages.find("笑????"), std::string::npos);
      EXPECT_EQ(run.replacedCharacters, 12u);  // 4 in the title, 4 in each body
      EXPECT_EQ(qv::GbkToUtf8(session->StatusLine()),
                "整本小说下载完毕，有 12 个字符无法用GBK保存，已替换为“?”");
    }
    // The book state names the encoding of each file; the next list fetch finds them intact.
    RestartSession();
    const qv::ListResult again = FetchList(site.IndexAddress());
    EXPECT_EQ(again.summary.saved, 2);
    fs::remove_all(qv::FsPath(session->BookFolder()));
  }
}

// A merge writes the chosen encoding whatever each chapter file was saved in.
TEST_F(BookOptionsTest, AMergeWritesTheChosenEncodingFromFilesOfEveryEncoding) {
  const std::string rare = kRare;
  BookSite site;
  ASSERT_TRUE(ServeUtf8Book(site, "天玄记", {"第1章", "第2章"}, {"甲" + rare, "乙" + rare}).ok);
  SetOptions([](qv::SessionOptions& o) { o.text.encoding = qv::BookEncoding::kUtf8; });
  session->SetChecked(1, false);
  ASSERT_EQ(Download().saved, 1);
  SetOptions([](qv::SessionOptions& o) { o.text.encoding = qv::BookEncoding::kGb18030; });
  session->SetChecked(1, true);
  ASSERT_EQ(Download().saved, 1);
  const Text book = qv::ReadFileBytes(session->BookFile());
  EXPECT_EQ(qv::BookEncodingToUtf8(book, qv::BookEncoding::kGb18030),
            "第1章\r\n甲" + rare + "\r\n\r\n第2章\r\n乙" + rare);
  SetOptions([](qv::SessionOptions& o) { o.text.encoding = qv::BookEncoding::kGbk; });
  const qv::MergeResult merged = session->Merge();
  ASSERT_TRUE(merged.ok);
  EXPECT_EQ(qv::ReadFileBytes(session->BookFile()), G("第1章\r\n甲????\r\n\r\n第2章\r\n乙????"));
  EXPECT_EQ(merged.replacedCharacters, 8u);
  EXPECT_EQ(qv::GbkToUtf8(session->StatusLine()), "整本小说下载完毕，有 8 个字符无法用GBK保存，已替换为“?”");
}

// The shared file's lines, then the rule's, in order: an ad line and a "本章未完" notice removed,
// a title rewritten; a broken pattern named and skipped; the chapter files keep the site's text.
TEST_F(BookOptionsTest, ReplacementLinesFromTheSharedFileThenTheRule) {
  WriteShared("一秒记住【[^】]*】\n标题:^第(\\d+)章 ##Chapter $1: \nAAA##BBB\n");
  qv::Rule r = rule;
  r.settings.replacements = G("（本章未完，请点击下一页继续阅读）\n(unclosed\nBBB##CCC");
  SetRule(r);
  BookSite site;
  ASSERT_TRUE(ServeUtf8Book(site, "天玄记", {"第1章 远行", "第2章 归来"},
                            {"一秒记住【笔趣阁】<br />正文AAA。<br />（本章未完，请点击下一页继续阅读）",
                             "第二章正文。"})
                  .ok);
  const qv::RunResult run = Download();
  ASSERT_TRUE(run.merged);
  EXPECT_EQ(FileUtf8(session->BookFile()),
            "Chapter 1: 远行\r\n正文CCC。\r\n\r\nChapter 2: 归来\r\n第二章正文。");
  EXPECT_NE(FileUtf8(session->ChapterFile(0)).find("一秒记住【笔趣阁】"), std::string::npos);
  EXPECT_NE(EpubPages().find("Chapter 1: 远行"), std::string::npos);
  // The broken line is named by its place, once, and the others still applied.
  ASSERT_TRUE(run.merge.has_value());
  ASSERT_EQ(run.merge->replacementProblems.size(), 1u);
  const std::string problem = qv::GbkToUtf8(run.merge->replacementProblems[0]);
  EXPECT_EQ(problem.rfind("规则“笔趣阁”的替换规则 第2行 “(unclosed”", 0), 0u) << problem;
  bool told = false;
  for (const Text& n : recorder->NoticeTexts()) told = told || n == run.merge->replacementProblems[0];
  EXPECT_TRUE(told);
}

// A traditional book comes out simplified (and back), book title and author included, with
// one title per chapter; the chapter files keep the site's text.
TEST_F(BookOptionsTest, TraditionalToSimplifiedAndBackLeavesTheChapterFiles) {
  BookSite site;
  site.SetBook(qv::Utf8ToGbk("東方傳說"), qv::Utf8ToGbk("張三"), {qv::Utf8ToGbk("第1章 開門")},
               {qv::Utf8ToGbk("第1章　開門<br />這個時候，電腦還沒有來。")});
  ASSERT_TRUE(FetchList(site.IndexAddress()).ok);
  SetOptions([](qv::SessionOptions& o) {
    o.text.conversion = qv::ScriptConversion::kToSimplified;
    o.text.dedupTitle = true;
  });
  ASSERT_TRUE(Download().merged);
  const std::string saved = FileUtf8(session->ChapterFile(0));
  EXPECT_EQ(saved, "第1章 開門\r\n第1章　開門\r\n這個時候，電腦還沒有來。");
  EXPECT_EQ(FileUtf8(session->BookFile()), "第1章 开门\r\n这个时候，电脑还没有来。");
  EXPECT_NE(EpubMetadata().find("东方传说"), std::string::npos);
  EXPECT_NE(EpubMetadata().find("张三"), std::string::npos);

  SetOptions([](qv::SessionOptions& o) { o.text.conversion = qv::ScriptConversion::kToTraditional; });
  ASSERT_TRUE(session->Merge().ok);
  EXPECT_EQ(FileUtf8(session->BookFile()), "第1章 開門\r\n這個時候，電腦還沒有來。");
  EXPECT_EQ(FileUtf8(session->ChapterFile(0)), saved);
}

}  // namespace
}  // namespace qvtest
