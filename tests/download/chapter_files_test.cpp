// Chapter files and the book on disk: long titles, atomic chapter saves, stale temporaries and
// the file each row owns.
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "file_size_limit.h"
#include "session_fixture.h"

namespace qvtest {
namespace {

size_t DiskBytes(const Text& gbk) { return qv::GbkToUtf8(gbk).size(); }

// Whether `s` is made of whole characters of the code page (no lead byte cut from its trail).
bool WholeCharacters(const Text& s) {
  size_t last = 0;
  for (size_t i = 0; i < s.size(); i += qv::CharLenAt(s, i)) last = i;
  return s.empty() || last != s.size() - 1 ||
         !qv::IsLeadByte(static_cast<unsigned char>(s.back()));
}

void WriteBytesTo(const fs::path& p) { std::ofstream(p, std::ios::binary) << "x"; }

Text Repeat(const Text& piece, int times) {
  Text out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

class ChapterFilesTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    SetMarkers("<div>", "</div>");
    site.Serve("/1.html", PageOf("CHAPTER"));
  }
  static std::string PageOf(const std::string& text) { return "<div>" + text + "</div>"; }
  // The book as it stands, with one chapter: downloaded and merged.
  qv::RunResult DownloadOneChapterAndMerge() {
    session->SetRows({});
    AddRow(G("章"), site.Address("/1.html"));
    return Download();
  }
  // The chapter as its file holds it: the title line, then the text.
  static Text ChapterText(const Text& text = "CHAPTER") { return G("章") + "\r\n" + text; }

  TestSite site;
};

TEST_F(ChapterFilesTest, BookNamesUpToTheLimitMerge) {
  // "(张三).txt" takes 12 bytes on disk; the title fills the rest up to 251..255 bytes.
  for (size_t total = 251; total <= 255; ++total) {
    SCOPED_TRACE(total);
    const Text title(total - 12, 'a');
    session->SetBook(title, G("张三"));
    const Text book = session->BookFile();
    ASSERT_EQ(book, title + G("(张三).txt"));
    ASSERT_EQ(DiskBytes(book), total);
    const qv::RunResult run = DownloadOneChapterAndMerge();
    ASSERT_TRUE(run.merged);
    EXPECT_EQ(qv::ReadFileBytes(book), ChapterText());
  }
  // Only the folders and the books are left: no temporary file.
  for (const std::string& entry : TreeOf(".")) EXPECT_EQ(entry.find(".tmp"), std::string::npos);
}

TEST_F(ChapterFilesTest, TooLongTitlesAreShortenedOnWholeCharacters) {
  struct Case {
    const char* name;
    Text title;
  } cases[] = {
      {"ascii", Text(300, 'a')},
      {"chinese", Repeat(G("天"), 120)},              // 360 bytes on disk
      {"odd start", "a" + Repeat(G("玄"), 100)},       // the cut falls inside a character
      {"mixed", Repeat("ab" + G("记"), 60)},
      {"unsafe", Repeat(G("天/") , 90)},                // replaced characters count too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session->SetBook(c.title, G("张三"));
    const Text folder = session->BookFolder();
    const Text book = session->BookFile();
    EXPECT_LE(DiskBytes(folder), 255u);
    EXPECT_GE(DiskBytes(folder), 252u);  // shortened by less than one character
    EXPECT_TRUE(WholeCharacters(folder));
    EXPECT_EQ(qv::ReplaceUnsafeNameChars(c.title).substr(0, folder.size()), folder);
    EXPECT_LE(DiskBytes(book), 255u);
    EXPECT_TRUE(WholeCharacters(book));
    EXPECT_TRUE(book.ends_with(G("(张三).txt")));
    ASSERT_TRUE(DownloadOneChapterAndMerge().merged);
    EXPECT_EQ(Status(0), G("下载完毕"));
    EXPECT_EQ(session->ChapterFile(0), folder + "/1.txt");
    EXPECT_EQ(qv::ReadFileBytes(session->ChapterFile(0)), ChapterText());
    EXPECT_EQ(qv::ReadFileBytes(book), ChapterText());
  }
}

TEST_F(ChapterFilesTest, ALongAuthorGivesWayAfterTheTitle) {
  session->SetBook(Repeat(G("天"), 100), Repeat(G("张"), 100));
  const Text book = session->BookFile();
  EXPECT_LE(DiskBytes(book), 255u);
  EXPECT_TRUE(WholeCharacters(book));
  EXPECT_TRUE(book.starts_with(Repeat(G("天"), 41)));  // at least half of the room
  EXPECT_TRUE(book.ends_with(G("张).txt")));
  ASSERT_TRUE(DownloadOneChapterAndMerge().merged);
  EXPECT_EQ(qv::ReadFileBytes(book), ChapterText());
}

TEST_F(ChapterFilesTest, AFailedChapterSaveKeepsTheOldChapter) {
  const Text newChapter(700 * 1024, 'n');
  site.Serve("/big.html", PageOf(newChapter));
  AddRow(G("章"), site.Address("/big.html"));
  qv::MakeFolder(session->BookFolder());
  const Text path = session->ChapterFile(0);
  const Text oldChapter(300 * 1024, 'o');
  ASSERT_TRUE(qv::WriteFileBytes(path, oldChapter));
  qv::RunResult run;
  {
    FileSizeLimit full(400 * 1024);  // the disk fills up inside the new chapter
    run = Download();
  }
  EXPECT_EQ(Status(0), G("保存失败：文件太大"));
  EXPECT_EQ(run.failed, 1);
  EXPECT_TRUE(session->Row(0).checked);
  EXPECT_TRUE(qv::ReadFileBytes(path) == oldChapter);
  EXPECT_EQ(TreeOf(qv::FsPath(session->BookFolder())), (std::set<std::string>{"1.txt", "书籍状态.tsv"}));

  run = Download();
  EXPECT_EQ(run.saved, 1);
  EXPECT_EQ(session->ChapterFile(0), path);
  EXPECT_TRUE(qv::ReadFileBytes(path) == ChapterText(newChapter));
  EXPECT_EQ(TreeOf(qv::FsPath(session->BookFolder())), (std::set<std::string>{"1.txt", "书籍状态.tsv"}));
}

// The pid of a process that has ended.
long DeadPid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

TEST_F(ChapterFilesTest, AStartingRunRemovesStaleTemporariesFromTheBookFolder) {
  qv::MakeFolder(session->BookFolder());
  const fs::path folder = qv::FsPath(session->BookFolder());
  const std::string dead = std::to_string(DeadPid());
  const std::string live = std::to_string(getppid());
  for (const std::string& name : {".1.txt." + dead + ".0.tmp", ".quorvane." + dead + ".4.tmp",
                                  ".2.txt." + live + ".1.tmp", std::string("3.txt")}) {
    WriteBytesTo(folder / name);
  }
  AddRow(G("章"), "http://127.0.0.1:1/closed.html");  // nobody listens there: nothing saved
  Download();
  // The given-up chapter is recorded in the book state.
  EXPECT_EQ(TreeOf(folder),
            (std::set<std::string>{".2.txt." + live + ".1.tmp", "3.txt", "书籍状态.tsv"}));
}

// The file a row opens (on a double-click) is its own chapter's: the numbered file of its row,
// and once saved the file its chapter was saved in, also after a chapter was inserted before it;
// a row whose numbered file belongs to another chapter has none.
TEST_F(ChapterFilesTest, EachRowHasItsOwnChapterFileOrNone) {
  for (int i = 1; i <= 3; ++i) site.Serve("/" + std::to_string(i) + ".html", PageOf("CHAPTER"));
  for (int i = 1; i <= 3; ++i) AddRow(G("章"), site.Address("/" + std::to_string(i) + ".html"), i != 2);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(session->ChapterFile(r), G("天玄记/") + qv::Decimal(r + 1) + ".txt");
  Download();
  ASSERT_TRUE(qv::RegularFileExists(G("天玄记/3.txt")));
  // A chapter listed before the others: the rows after it keep their chapters' files.
  std::vector<qv::BookRow> rows = session->Rows();
  qv::BookRow fresh;
  fresh.title = G("新");
  fresh.link = fresh.address = site.Address("/new.html");
  rows.insert(rows.begin(), fresh);
  session->SetRows(rows);
  EXPECT_EQ(session->ChapterFile(0), "");                 // 1.txt is the first chapter's
  EXPECT_EQ(session->ChapterFile(1), G("天玄记/1.txt"));
  EXPECT_EQ(session->ChapterFile(2), "");                 // not saved; 3.txt is the third's
  EXPECT_EQ(session->ChapterFile(3), G("天玄记/3.txt"));
}

}  // namespace
}  // namespace qvtest
