// The book state's journal: read over the state file with the same checks as its lines, a torn
// last line left out, appended before Record returns and refused whole on a full disk, and
// emptied by each rewrite without losing what was appended meanwhile.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>

#include "book_state_fixture.h"
#include "file_size_limit.h"
#include "library/book_files.h"
#include "library/book_state.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using namespace statetest;

class BookJournalTest : public BookStateTest {
 protected:
  fs::path JournalFile() const { return FsPath(BookJournalPath(folder_)); }
  std::string JournalBytes() const { return qv::ReadFileBytes(JournalFile()).value_or(""); }
  void WriteJournal(const std::string& bytes) const {
    std::ofstream(JournalFile(), std::ios::binary | std::ios::trunc) << bytes;
  }
  static BookState Book() {
    BookState s;
    s.address = "http://127.0.0.1/book/index.html";
    s.title = G("天玄记");
    s.chapterCount = 9;
    return s;
  }
};

TEST_F(BookJournalTest, TheJournalIsReadOverTheStateFileAndAloneWithoutOne) {
  const ChapterRecord one = Saved("http://h/1.html", "1.txt", "A");
  const ChapterRecord two = Saved("http://h/2.html", "2.txt", "B");
  const ChapterRecord twoAgain = Saved("http://h/2.html", "2.txt", "BB");
  const std::string head = BookJournalHead(Book());
  const std::string lines = BookStateRecordLine(two) + BookStateRecordLine(twoAgain);

  // No state file yet (killed before the first rewrite): the journal is the whole state.
  WriteJournal(head + BookStateRecordLine(one) + lines);
  std::optional<BookState> read = ReadBookState(folder_);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->title, G("天玄记"));
  EXPECT_EQ(read->chapterCount, 9);
  ASSERT_EQ(read->Records().size(), 2u);
  EXPECT_EQ(*read->Find(two.link), twoAgain) << "the journal's last line of a chapter counts";

  // Over a state file: the journal's records replace the file's, the rest stays.
  BookState file = Book();
  file.title = G("旧书名");
  file.Put(one);
  file.Put(GivenUp(two.link, "2.txt", G("失败3次")));
  file.Put(Saved("http://h/3.html", "3.txt", "C"));
  ASSERT_TRUE(qv::ReplaceFileAtomically(FsPath(BookStatePath(folder_)), FormatBookState(file)));
  WriteJournal(head + lines);
  read = ReadBookState(folder_);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->title, G("旧书名")) << "the state file's book lines count";
  EXPECT_EQ(read->Records().size(), 3u);
  EXPECT_EQ(*read->Find(two.link), twoAgain);
  EXPECT_EQ(read->SavedCount(), 3);

  // Writing the state takes the journal in: it is gone after.
  ASSERT_TRUE(WriteBookState(folder_, *read));
  EXPECT_FALSE(fs::exists(JournalFile()));
  EXPECT_EQ(ReadBookState(folder_)->Records(), read->Records());
}

// What a reader must not take from a journal: a torn last line (the process died while
// appending), any line the state file's reader refuses, and anything at all from a file whose
// first line is not a journal's.
TEST_F(BookJournalTest, ATornOrDamagedJournalLineIsNeverTaken) {
  const std::string head = BookJournalHead(Book());
  const std::string good = BookStateRecordLine(Saved("http://h/1.html", "1.txt", "A"));
  const std::string torn = BookStateRecordLine(Saved("http://h/2.html", "2.txt", "BBBB"));
  struct Case {
    const char* what;
    std::string text;
    size_t records;  // -1: no journal at all
  };
  std::vector<Case> cases = {
      {"whole", head + good, 1},
      {"a torn last line", head + good + torn.substr(0, torn.size() - 3), 1},
      {"a torn last line cut at a tab", head + good + torn.substr(0, torn.rfind('\t') + 1), 1},
      {"the last line without its line end", head + good + torn.substr(0, torn.size() - 1), 1},
      {"not a journal", "quorvane-book-state\t1\n" + head.substr(head.find('\n') + 1) + good,
       static_cast<size_t>(-1)},
      {"a torn first line", head.substr(0, 10), static_cast<size_t>(-1)},
      {"torn before the column line", head.substr(0, head.size() - 5), static_cast<size_t>(-1)},
  };
  for (const DamagedLine& d : DamagedRecordLines()) {
    cases.push_back({d.fault, head + good + d.damaged + "\n", 1});
    cases.push_back({d.fault, head + good + d.mended + "\n", 2});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<BookState> j = ParseBookJournal(c.text);
    if (c.records == static_cast<size_t>(-1)) {
      EXPECT_FALSE(j.has_value()) << "a file that is no journal was read as one";
      continue;
    }
    ASSERT_TRUE(j.has_value());
    EXPECT_EQ(j->Records().size(), c.records) << "a journal line was taken that must not be";
  }
}

TEST_F(BookJournalTest, ASavedChapterIsInTheJournalWhenRecordReturns) {
  BookStateWriter writer(folder_, Book(), 1h);  // no rewrite of its own during the test
  const ChapterRecord saved = Saved("http://h/1.html", "1.txt", "A");
  ASSERT_TRUE(writer.Record(saved));
  EXPECT_FALSE(fs::exists(FsPath(BookStatePath(folder_))));
  std::optional<BookState> read = ReadBookState(folder_);
  ASSERT_TRUE(read.has_value()) << "a saved chapter's record did not reach the disk";
  EXPECT_EQ(*read->Find(saved.link), saved);
  // A given-up chapter waits for the rewrite.
  ASSERT_TRUE(writer.Record(GivenUp("http://h/2.html", "2.txt", G("失败3次"))));
  EXPECT_EQ(ReadBookState(folder_)->Records().size(), 1u);
  ASSERT_TRUE(writer.Flush());
  EXPECT_FALSE(fs::exists(JournalFile())) << "the rewrite leaves the journal in place";
  EXPECT_EQ(ReadBookState(folder_)->Records().size(), 2u);
}

// A full disk (here: the file-size limit): Record says so, with the reason, and the chapter is
// not recorded; the journal keeps no part of the line, so the next record reads whole.
TEST_F(BookJournalTest, ARecordTheJournalCannotTakeIsRefusedWithItsReason) {
  BookStateWriter writer(folder_, Book(), 1h);
  const ChapterRecord first = Saved("http://h/1.html", "1.txt", "A");
  ASSERT_TRUE(writer.Record(first));
  const ChapterRecord refused = Saved("http://h/2.html", "2.txt", "B");
  {
    qvtest::FileSizeLimit limit(JournalBytes().size() + 20);
    errno = 0;
    EXPECT_FALSE(writer.Record(refused)) << "a record the disk did not take was reported kept";
    EXPECT_EQ(errno, EFBIG);
  }
  EXPECT_EQ(writer.Snapshot().Find(refused.link), nullptr);
  const ChapterRecord next = Saved("http://h/3.html", "3.txt", "C");
  ASSERT_TRUE(writer.Record(next));
  const std::optional<BookState> read = ReadBookState(folder_);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->Records(), (std::vector<ChapterRecord>{first, next}));
}

// A journal left by an earlier process: a torn last line is cut off before the next record is
// appended (else the two would make one unreadable line), a file that is no journal is started
// anew, and the next writer's first rewrite takes the journal in.
TEST_F(BookJournalTest, AppendsAfterATornOrForeignJournalReadWhole) {
  const std::string head = BookJournalHead(Book());
  const ChapterRecord old = Saved("http://h/1.html", "1.txt", "A");
  const std::string oldLine = BookStateRecordLine(old);
  const ChapterRecord torn = Saved("http://h/2.html", "2.txt", "B");
  const ChapterRecord next = Saved("http://h/3.html", "3.txt", "C");
  struct Case {
    const char* what;
    std::string left;
    std::vector<ChapterRecord> read;  // after one more record
  } cases[] = {
      {"a torn last line", head + oldLine + BookStateRecordLine(torn).substr(0, 30), {old, next}},
      {"a torn first line", head.substr(0, 12), {next}},
      {"someone else's file", "notes\n", {next}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteJournal(c.left);
    const std::optional<BookState> before = ReadBookState(folder_);
    BookStateWriter writer(folder_, before.value_or(Book()), 1h);
    ASSERT_TRUE(writer.Record(next));
    const std::optional<BookState> read = ReadBookState(folder_);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->Records(), c.read);
    ASSERT_TRUE(writer.Flush());
    EXPECT_FALSE(fs::exists(JournalFile()));
    EXPECT_EQ(ReadBookState(folder_)->Records(), c.read);
    fs::remove(FsPath(BookStatePath(folder_)));
  }
}

// A rewrite takes in the journal's lines up to its snapshot; the lines appended while it wrote
// stay in the journal, alone, and are read over the new state file.
TEST_F(BookJournalTest, CompactionKeepsTheLinesAppendedDuringTheRewrite) {
  const std::string head = BookJournalHead(Book());
  const ChapterRecord r1 = Saved("http://h/1.html", "1.txt", "A");
  const ChapterRecord r2 = Saved("http://h/2.html", "2.txt", "B");
  const ChapterRecord r3 = Saved("http://h/3.html", "3.txt", "C");
  struct Case {
    const char* what;
    bool journalBefore;  // the journal was there when the snapshot was taken
    bool laterLine;      // a line was appended after the snapshot
  } cases[] = {
      {"nothing appended meanwhile", true, false},
      {"a line appended meanwhile", true, true},
      {"the journal begun meanwhile", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(JournalFile());
    BookJournal journal(folder_);
    BookState state = Book();
    if (c.journalBefore) {
      ASSERT_TRUE(journal.Append(BookStateRecordLine(r1), head));
      ASSERT_TRUE(journal.Append(BookStateRecordLine(r2), head));
      state.Put(r1);
      state.Put(r2);
    }
    const uint64_t mark = journal.Size();
    ASSERT_TRUE(qv::ReplaceFileAtomically(FsPath(BookStatePath(folder_)), FormatBookState(state)));
    if (c.laterLine) {
      ASSERT_TRUE(journal.Append(BookStateRecordLine(r3), head));
    }
    ASSERT_TRUE(journal.Compact(mark, head));
    if (!c.laterLine) {
      EXPECT_FALSE(fs::exists(JournalFile()));
      continue;
    }
    EXPECT_EQ(JournalBytes(), head + BookStateRecordLine(r3));
    // Appends go on into the compacted journal.
    const ChapterRecord r4 = Saved("http://h/4.html", "4.txt", "D");
    ASSERT_TRUE(journal.Append(BookStateRecordLine(r4), head));
    EXPECT_EQ(JournalBytes(), head + BookStateRecordLine(r3) + BookStateRecordLine(r4));
    EXPECT_EQ(ReadBookState(folder_)->SavedCount(), c.journalBefore ? 4 : 2);
  }
}

}  // namespace
}  // namespace qv
