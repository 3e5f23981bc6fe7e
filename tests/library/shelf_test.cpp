// The bookshelf file: what is written reads back the same, every change replaces the file
// atomically, a torn temporary file is never read, and a file that is not a shelf is left alone.
#include "library/shelf.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <sys/wait.h>
#include <unistd.h>

#include "file_size_limit.h"
#include "rules_test_util.h"

namespace qv {
namespace {

using testing::G;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

ShelfBook Book(const char* title, const char* folder, int saved = 3, int total = 5) {
  ShelfBook b;
  b.title = G(title);
  b.author = G("张三");
  b.rule = G("笔趣阁");
  b.address = "http://127.0.0.1:8080/book/index.html";
  b.folder = G(folder);
  b.saved = saved;
  b.total = total;
  return b;
}

TEST(ShelfFile, WhatIsWrittenReadsBackTheSame) {
  std::vector<ShelfBook> books;
  books.push_back(Book("天玄记", "/书/天玄记"));
  ShelfBook odd = Book("带\t制表符\n和换行\\的书名", "/书/odd\tname");
  odd.author.clear();
  odd.rule = G("规则 \\t 名");
  odd.lastChecked = 1765478400;  // 2025-12-11T18:40:00Z
  odd.fresh = 12;
  books.push_back(odd);
  ShelfBook never = Book("从未检查", "/书/从未检查", 0, 0);
  books.push_back(never);

  const std::string text = FormatShelf(books);
  // UTF-8 on disk, one line per book after the two heading lines.
  EXPECT_NE(text.find("天玄记\t张三\t笔趣阁\t"), std::string::npos) << text;
  EXPECT_NE(text.find("2025-12-11T18:40:00Z\t12\n"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
  const std::optional<std::vector<ShelfBook>> back = ParseShelf(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, books);
  // Windows line ends (a file edited by hand) read the same.
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(ParseShelf(crlf), books);
}

// A shelf file as the program writes it, with a line it cannot read kept at the end, reads and
// writes back to the byte.
TEST(ShelfFile, AShelfFileReadsAndWritesBackByteForByte) {
  const std::string fixture =
      "quorvane-bookshelf\t1\n"
      "title\tauthor\trule\taddress\tfolder\tsaved\ttotal\tchecked\tnew\n"
      "天玄记\t张三\t笔趣阁\thttp://127.0.0.1:8080/book/index.html\t/书/天玄记\t3\t5\t"
      "2025-12-11T18:40:00Z\t2\n"
      "带\\t制表符\\n的书\t\t规则 \\\\t\thttp://x/\t/书/odd\\tname\t0\t0\t\t0\n"
      "a line from a newer version\twith\tmore\tfields\n";
  std::vector<std::string> unread;
  const std::optional<std::vector<ShelfBook>> books = ParseShelf(fixture, &unread);
  ASSERT_TRUE(books.has_value());
  ASSERT_EQ(books->size(), 2u);
  EXPECT_EQ((*books)[1].title, G("带\t制表符\n的书"));
  EXPECT_EQ((*books)[1].rule, G("规则 \\t"));
  EXPECT_EQ((*books)[0].lastChecked, 1765478400);
  EXPECT_EQ(unread.size(), 1u);
  EXPECT_EQ(FormatShelf(*books, unread), fixture);

  // A line ending in several CRs (found by fuzzing) is kept once without them, and reads the
  // same after every write.
  std::vector<std::string> odd;
  ASSERT_TRUE(ParseShelf(fixture + "\r\r\nx\ty\r\r\r\n", &odd).has_value());
  EXPECT_EQ(odd.back(), "x\ty");
  std::vector<std::string> again;
  ASSERT_TRUE(ParseShelf(FormatShelf(*books, odd), &again).has_value());
  EXPECT_EQ(again, odd);
}

TEST(ShelfFile, LinesAndFilesThatCannotBeRead) {
  struct Case {
    const char* what;
    std::string text;
    bool shelf;       // read as a shelf at all
    size_t books;     // books read
    size_t unread;    // lines kept as they are
  };
  const std::string head = "quorvane-bookshelf\t1\n";
  const std::string good = "书\t作者\t规则\thttp://a/\t/f\t1\t2\t\t0\n";
  const std::vector<Case> cases = {
      {"empty file", "", false, 0, 0},
      {"another file", "[settings]\nx=1\n", false, 0, 0},
      {"heading only", head, true, 0, 0},
      {"one book", head + good, true, 1, 0},
      {"too few fields", head + "书\t作者\n" + good, true, 1, 1},
      {"count not a number", head + "书\t作者\t规则\thttp://a/\t/g\tx\t2\t\t0\n" + good, true, 1, 1},
      {"negative count", head + "书\t作者\t规则\thttp://a/\t/g\t-1\t2\t\t0\n", true, 0, 1},
      {"bad time", head + "书\t作者\t规则\thttp://a/\t/g\t1\t2\tyesterday\t0\n", true, 0, 1},
      {"no folder", head + "书\t作者\t规则\thttp://a/\t\t1\t2\t\t0\n", true, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> unread;
    const auto books = ParseShelf(c.text, &unread);
    ASSERT_EQ(books.has_value(), c.shelf);
    if (!books) continue;
    EXPECT_EQ(books->size(), c.books);
    EXPECT_EQ(unread.size(), c.unread);
  }
}

TEST(Shelf, ChangesKeepTheOrderAndTheOtherBooks) {
  TempDir dir;
  Shelf shelf(dir.path() / ShelfFileName());
  EXPECT_TRUE(shelf.Books().empty()) << "no file: an empty shelf";
  ASSERT_TRUE(shelf.Put(Book("甲", "/书/甲")));
  ASSERT_TRUE(shelf.Put(Book("乙", "/书/乙")));
  ASSERT_TRUE(shelf.Put(Book("丙", "/书/丙")));
  // The same folder again replaces the book in its place.
  ASSERT_TRUE(shelf.Put(Book("乙（新名）", "/书/乙", 5, 5)));
  ASSERT_TRUE(shelf.Change(G("/书/甲"), [](ShelfBook& b) {
    b.fresh = 2;
    b.total = 7;
    b.folder = "/elsewhere";  // the key stays
  }));
  EXPECT_FALSE(shelf.Change(G("/书/丁"), [](ShelfBook&) {}));
  ASSERT_TRUE(shelf.Remove(G("/书/丙")));
  EXPECT_FALSE(shelf.Remove(G("/书/丙")));

  // Another holder of the file (the command line) sees every change.
  const std::vector<ShelfBook> books = Shelf(shelf.path()).Books();
  ASSERT_EQ(books.size(), 2u);
  EXPECT_EQ(books[0].title, G("甲"));
  EXPECT_EQ(books[0].folder, G("/书/甲"));
  EXPECT_EQ(books[0].fresh, 2);
  EXPECT_EQ(books[0].Missing(), 4);
  EXPECT_EQ(books[1].title, G("乙（新名）"));
  EXPECT_EQ(books[1].Missing(), 0);
  EXPECT_EQ(shelf.Find(G("/书/乙"))->saved, 5);
  EXPECT_FALSE(shelf.Find(G("/书/丙")).has_value());
  // The file is readable UTF-8 under its plain name.
  EXPECT_NE(ReadBytes(dir.path() / std::filesystem::u8path("书架.tsv")).find("乙（新名）"),
            std::string::npos);
}

TEST(Shelf, ReplacedAtomicallyAndATornTemporaryIsNeverRead) {
  TempDir dir;
  Shelf shelf(dir.path() / ShelfFileName());
  ASSERT_TRUE(shelf.Put(Book("甲", "/书/甲")));
  const std::string before = ReadBytes(shelf.path());

  // A write that was cut off: a half temporary file of a process that is gone.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  const std::filesystem::path torn =
      dir.path() / (".书架.tsv." + std::to_string(child) + ".1.tmp");
  WriteBytes(torn, before.substr(0, before.size() / 2));
  ASSERT_EQ(shelf.Books().size(), 1u);
  EXPECT_EQ(shelf.Books()[0].title, G("甲"));

  // A write that fails (the disk is full) keeps the previous file whole.
  {
    qvtest::FileSizeLimit limit(before.size() + 10);
    ShelfBook big = Book("乙", "/书/乙");
    big.title = std::string(4000, 'x');
    EXPECT_FALSE(shelf.Put(big));
  }
  EXPECT_EQ(ReadBytes(shelf.path()), before);
  EXPECT_FALSE(std::filesystem::exists(torn)) << "the stale temporary is swept by the next write";

  // No temporary file is left by the writes that went through.
  ASSERT_TRUE(shelf.Put(Book("乙", "/书/乙")));
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().extension(), ".tsv") << e.path();
  }
}

TEST(Shelf, AFileThatIsNoShelfIsLeftAsItIsAndUnreadLinesAreKept) {
  TempDir dir;
  const std::filesystem::path path = dir.path() / ShelfFileName();
  WriteBytes(path, "something else\n");
  Shelf shelf(path);
  bool readable = true;
  EXPECT_TRUE(shelf.Books(&readable).empty());
  EXPECT_FALSE(readable);
  EXPECT_FALSE(shelf.Put(Book("甲", "/书/甲")));
  EXPECT_EQ(ReadBytes(path), "something else\n");

  const std::string odd = "a line\tfrom a newer version\twith\tmore\tfields\t1\t2\t\t0\tx";
  WriteBytes(path, "quorvane-bookshelf\t1\n" + odd + "\n");
  ASSERT_TRUE(shelf.Put(Book("甲", "/书/甲")));
  const std::string after = ReadBytes(path);
  EXPECT_NE(after.find(odd + "\n"), std::string::npos) << after;
  EXPECT_EQ(shelf.Books().size(), 1u);
}

TEST(Shelf, AbsoluteFolderNamesABookOnce) {
  TempDir dir;
  const std::string base = dir.path().string();
  EXPECT_EQ(AbsoluteFolder(G(base + "/a/../书/")), G(base + "/书"));
  EXPECT_EQ(AbsoluteFolder(G(base + "/./书")), G(base + "/书"));
  const Text relative = AbsoluteFolder(G("书"));
  EXPECT_EQ(relative.front(), '/');
  EXPECT_TRUE(relative.ends_with(G("/书")));
}

}  // namespace
}  // namespace qv
