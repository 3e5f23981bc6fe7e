// The book state on its own: the file's text, the writer that batches its rewrites and never
// leaves it torn, the names handed out to chapter files, and the match of a list against it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "book_state_fixture.h"
#include "library/book_files.h"
#include "library/book_state.h"
#include "rules/safe_file.h"
#include "text/encoding.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace statetest;

TEST_F(BookStateTest, TheFileReadsBackAsWrittenWithEveryKindOfText) {
  BookState s;
  s.address = "http://127.0.0.1/book/index.html";
  s.rule = G("笔趣阁");
  s.title = G("天玄\t记");  // a tab and a line end inside a field stay inside it
  s.author = G("张三\r\n\\");
  s.chapterCount = 3;
  s.Put(Saved("http://h/1.html", "1.txt", "A"));
  s.Put(GivenUp("http://h/2.html", "2.txt", G("失败3次：HTTP 404")));
  ChapterRecord odd = Saved("http://h/3.html?a=1\tb", "12.txt", "CCC");
  odd.title = G("第3章\n下");
  s.Put(odd);
  const std::string text = FormatBookState(s);
  // UTF-8 on disk, one line per chapter in the order of the files.
  EXPECT_NE(text.find("rule\t笔趣阁\n"), std::string::npos) << text;
  EXPECT_NE(text.find("title\t天玄\\t记\n"), std::string::npos) << text;
  EXPECT_LT(text.find("http://h/1.html"), text.find("http://h/2.html"));
  EXPECT_LT(text.find("http://h/2.html"), text.find("http://h/3.html"));
  EXPECT_NE(text.find("\tsaved\t\t1.txt\t1\t"), std::string::npos) << text;
  EXPECT_NE(text.find("2025-12-11T18:00:00Z"), std::string::npos) << text;

  const std::optional<BookState> back = ParseBookState(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->address, s.address);
  EXPECT_EQ(back->rule, s.rule);
  EXPECT_EQ(back->title, s.title);
  EXPECT_EQ(back->author, s.author);
  EXPECT_EQ(back->chapterCount, 3);
  ASSERT_EQ(back->Records().size(), 3u);
  EXPECT_EQ(FormatBookState(*back), text);
  const ChapterRecord* r = back->Find("http://h/3.html?a=1\tb");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->title, odd.title);
  EXPECT_EQ(r->hash, odd.hash);
  EXPECT_EQ(r->savedAt, odd.savedAt);
  EXPECT_EQ(back->Find("http://h/2.html")->reason, G("失败3次：HTTP 404"));
  EXPECT_EQ(back->OwnerOf("12.txt"), r);

  // What is not a state file, or lines that are not records, are not taken for one.
  EXPECT_FALSE(ParseBookState("").has_value());
  EXPECT_FALSE(ParseBookState("link\ttitle\n").has_value());
}

// Each damaged record line beside the same line with that one fault mended: the mended line is
// read, the damaged one is left out, so each is refused by the check it is named after (not by
// the field count). A file name that leaves the book folder must never be taken: the reader
// would then read or overwrite a file outside it.
TEST_F(BookStateTest, EachDamagedRecordLineIsRefusedByItsOwnCheck) {
  BookState s;
  s.Put(Saved("http://h/1.html", "1.txt", "A"));
  const std::string head = FormatBookState(s);
  for (const DamagedLine& c : DamagedRecordLines()) {
    SCOPED_TRACE(c.fault);
    const std::optional<BookState> mended = ParseBookState(head + c.mended + "\n");
    ASSERT_TRUE(mended.has_value());
    EXPECT_EQ(mended->Records().size(), 2u) << "the mended line is read: " << c.mended;
    const std::optional<BookState> damaged = ParseBookState(head + c.damaged + "\n");
    ASSERT_TRUE(damaged.has_value());
    EXPECT_EQ(damaged->Records().size(), 1u)
        << "a state line with " << c.fault << " was taken as a record: " << c.damaged;
  }
}

// A state file as the program writes it (UTF-8, escaped fields, the records in the order of
// their files: none, named, numbered by number; given-up, left out and saved, with and without the
// file's stamp, times before 1970 included, chapter files in GB18030 and UTF-8 naming their
// encoding in a tenth field, GBK ones without it) reads and writes back to the byte.
TEST_F(BookStateTest, AStateFileReadsAndWritesBackByteForByte) {
  const std::string fixture =
      "quorvane-book-state\t1\n"
      "address\thttp://127.0.0.1:8080/book/index.html\n"
      "rule\t笔趣阁\n"
      "title\t天玄\\t记\n"
      "author\t张三\\\\\n"
      "chapters\t12\n"
      "link\ttitle\toutcome\treason\tfile\tsize\thash\tsaved\tstat\n"
      "http://h/11.html\t第11章\tgiven-up\t\t\t\t\t\t\n"
      "http://h/12.html\t第12章\tleft-out\t\t\t\t\t\t\n"
      "http://h/extra.html\t番外 一\tsaved\t\t番外.txt\t5\t00000000000000ff\t2025-12-11T18:00:00Z\t\n"
      "http://h/1.html\t第1章 开始\tsaved\t\t1.txt\t4\t0123456789abcdef\t2025-12-11T18:00:01Z\t"
      "1234/1765476000000000001/1765476000000000002\n"
      "http://h/2.html\t第2章\tgiven-up\t失败3次：HTTP 404\t2.txt\t\t\t\t\n"
      "http://h/3.html\t第3章\tsaved\t\t3.txt\t2\t0000000000000001\t\t99/-1000000001/-1\n"
      "http://h/10.html?a=1\\tb\t第10章\\n下\tsaved\t\t10.txt\t3\tffffffffffffffff\t\t\n"
      "http://h/20.html\t第20章 😀\tsaved\t\t20.txt\t9\t0000000000000002\t\t\tutf-8\n"
      "http://h/21.html\t第21章\tsaved\t\t21.txt\t9\t0000000000000003\t\t5/6/7\tgb18030\n";
  const std::optional<BookState> state = ParseBookState(fixture);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->Find("http://h/20.html")->encoding, BookEncoding::kUtf8);
  EXPECT_EQ(state->Find("http://h/20.html")->title, G("第20章 ") + "\x94\x39\xFC\x36");
  EXPECT_EQ(state->Find("http://h/21.html")->encoding, BookEncoding::kGb18030);
  EXPECT_EQ(state->Find("http://h/21.html")->inode, 5u);
  EXPECT_EQ(state->Find("http://h/1.html")->encoding, BookEncoding::kGbk);
  EXPECT_EQ(state->title, G("天玄\t记"));
  EXPECT_EQ(state->author, G("张三\\"));
  ASSERT_EQ(state->Records().size(), 9u);
  EXPECT_EQ(state->Find("http://h/12.html")->outcome, ChapterOutcome::kLeftOut);
  EXPECT_EQ(state->Find("http://h/10.html?a=1\tb")->title, G("第10章\n下"));
  EXPECT_EQ(state->Find("http://h/1.html")->inode, 1234u);
  EXPECT_EQ(state->Find("http://h/3.html")->mtimeNs, -1000000001);  // a file dated before 1970
  EXPECT_EQ(FormatBookState(*state), fixture);
  ASSERT_TRUE(WriteBookState(folder_, *state));
  EXPECT_EQ(StateBytes(), fixture);
}

// Texts the reader takes but the writer would not have written (found by fuzzing the reader):
// read, written and read again, they give the same records, so that a rewrite never changes
// what the state says.
TEST_F(BookStateTest, WhatTheReaderTakesReadsTheSameOnceWritten) {
  const std::string head = FormatBookState(BookState{});
  const std::string saved = "http://h/1.html\tx\tsaved\t\t1.txt\t1\t00\t\t";
  struct Case {
    const char* what;
    std::string line;
    uint64_t inode;  // as read
    int64_t mtimeNs;
  } cases[] = {
      {"a stamp with times past 64 bits", saved + "7/9223372036854775808/1", 0, 0},
      {"a stamp with a negative time", saved + "7/-9223372036854775808/1", 7, INT64_MIN},
      {"a stamp without an inode", saved + "0/5/6", 0, 0},
      {"a line ending in several CRs", saved + "7/5/6\r\r", 7, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<BookState> read = ParseBookState(head + c.line + "\n");
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->Records().size(), 1u);
    EXPECT_EQ(read->Records()[0].inode, c.inode);
    EXPECT_EQ(read->Records()[0].mtimeNs, c.mtimeNs);
    const std::optional<BookState> again = ParseBookState(FormatBookState(*read));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->Records(), read->Records()) << "a record changed when written and read";
  }
}

TEST_F(BookStateTest, AGivenUpAttemptNeverTurnsASavedChapterIntoAMissingOne) {
  BookState s;
  s.Put(Saved("L", "1.txt", "A"));
  s.Put(GivenUp("L", "1.txt", G("失败3次：超时")));
  ASSERT_EQ(s.Records().size(), 1u);
  EXPECT_EQ(s.Find("L")->outcome, ChapterOutcome::kSaved);
  s.Put(GivenUp("M", "2.txt", G("失败3次：超时")));
  s.Put(Saved("M", "2.txt", "B"));
  EXPECT_EQ(s.Find("M")->outcome, ChapterOutcome::kSaved);
  EXPECT_EQ(s.SavedCount(), 2);
}

TEST_F(BookStateTest, RowsGetTheirOwnFilesAndNeverAnotherChapters) {
  BookState s;
  s.Put(Saved("a", "1.txt", "A"));
  s.Put(Saved("b", "2.txt", "B"));
  s.Put(Saved("c", "7.txt", "C"));
  struct Case {
    const char* link;
    int row;
    const char* file;  // RowFileName
  } cases[] = {
      {"a", 0, "1.txt"},  // at its own place
      {"a", 5, "1.txt"},  // moved: still its own file
      {"c", 2, "7.txt"},
      {"x", 3, "4.txt"},  // unknown: the numbered file of its row, nobody else's
      {"x", 1, ""},       // unknown, and 2.txt is chapter b's: no file
      {"x", 6, ""},       // 7.txt is chapter c's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.link) + " at " + std::to_string(c.row));
    EXPECT_EQ(RowFileName(&s, c.link, c.row), c.file);
  }
  EXPECT_EQ(RowFileName(nullptr, "x", 1), "2.txt");  // no state: the numbered file

  // New chapters of a run: the row's number when free, else numbers no chapter owns.
  ChapterFileNamer namer(s);
  EXPECT_EQ(namer.NameFor("b", 9), "2.txt");   // a known chapter keeps its file
  EXPECT_EQ(namer.NameFor("n1", 3), "4.txt");  // free
  EXPECT_EQ(namer.NameFor("n2", 0), "8.txt");  // 1.txt is a's: past the highest number
  EXPECT_EQ(namer.NameFor("n3", 3), "9.txt");  // 4.txt was just given to n1
  EXPECT_EQ(namer.NameFor("n1", 3), "4.txt");  // the same chapter twice: the same file
  EXPECT_EQ(namer.NameFor("n4", 7), "10.txt");
}

TEST_F(BookStateTest, TheListMatchTrustsOnlyFilesWithTheRecordedSizeAndHash) {
  BookState s;
  const char* bodies[] = {"AAAA", "BBBB", "CCCC", "DDDD", "EEEE"};
  for (int i = 0; i < 5; ++i) {
    const std::string file = std::to_string(i + 1) + ".txt";
    ASSERT_TRUE(WriteFileBytes(InFolder(folder_, file), bodies[i]));
    s.Put(Saved("L" + std::to_string(i + 1), file, bodies[i]));
  }
  s.Put(GivenUp("L6", "6.txt", G("失败3次")));
  ASSERT_TRUE(WriteFileBytes(InFolder(folder_, "6.txt"), "FFFF"));  // left by an older run
  ASSERT_TRUE(WriteFileBytes(InFolder(folder_, "2.txt"), "BBBb"));  // same size, other bytes
  ASSERT_TRUE(WriteFileBytes(InFolder(folder_, "3.txt"), "CCCCC"));  // longer
  fs::remove(dir_ / "4.txt");

  ASSERT_TRUE(WriteBookState(folder_, s));

  // The same match whether the files are looked at by the list's records or by the fetch's
  // shared check of the whole folder.
  const std::vector<Text> links = {"L1", "L2", "L3", "L4", "L5", "L6", "L7", "L1"};
  FolderCheck check(folder_);
  const auto [read, intact] = check.Take();
  ASSERT_TRUE(read.has_value());
  const std::pair<const char*, ListMatch> matches[] = {
      {"looking at the listed files", MatchChapterList(folder_, &s, links)},
      {"after the folder check", MatchChapterList(&*read, intact, links)},
  };
  for (const auto& [how, m] : matches) {
    SCOPED_TRACE(how);
    EXPECT_TRUE(m.hasState);
    EXPECT_EQ(m.saved, (std::vector<bool>{true, false, false, false, true, false, false, true}))
        << "a chapter whose file is altered, cut, missing or given up counted as saved";
    EXPECT_EQ(m.summary.total, 8);
    EXPECT_EQ(m.summary.saved, 3);  // L1 twice, L5
    EXPECT_EQ(m.summary.fresh, 1);  // L7
  }
  const ListMatch none = MatchChapterList(folder_, nullptr, {"L1", "L2"});
  EXPECT_FALSE(none.hasState);
  EXPECT_EQ(none.saved, (std::vector<bool>{false, false}));
  EXPECT_EQ(none.summary.fresh, 0);
  s.chapterCount = 8;
  const BookSummary shelf = SummarizeBookState(s);
  EXPECT_EQ(shelf.total, 8);
  EXPECT_EQ(shelf.saved, 5);
}

// A file touched since its save is read and hashed, whatever its stamp says: the recorded inode
// and times vouch for the bytes only while the size and both times are as recorded.
TEST_F(BookStateTest, AChapterFileChangedByHandIsNotIntactWhateverItsStamp) {
  const std::string body = "chapter text as saved";
  const fs::path file = dir_ / "1.txt";
  // Waits until the file system's clock has moved past `ns`, so that a change made now gets a
  // change time of its own.
  auto pastTick = [&](int64_t ns) {
    const fs::path scratch = dir_ / "clock";
    for (int i = 0; i < 100000; ++i) {
      std::ofstream(scratch) << i;
      struct stat st {};
      if (stat(scratch.c_str(), &st) == 0 &&
          static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec > ns) {
        return;
      }
    }
  };
  // Overwrites the file in place (the same inode).
  auto rewrite = [&](const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::in | std::ios::out) << bytes;
  };
  auto setMtime = [&](int64_t ns) {
    const timespec times[2] = {{0, UTIME_OMIT}, {ns / 1000000000, ns % 1000000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  struct Case {
    const char* change;
    std::function<void(const ChapterRecord&)> apply;
    bool intact;
  } cases[] = {
      {"untouched", [](const ChapterRecord&) {}, true},
      {"rewritten with the same bytes", [&](const ChapterRecord&) { rewrite(body); }, true},
      {"the same size, other bytes, a later modification time",
       [&](const ChapterRecord& r) {
         rewrite("CHAPTER text as saved");
         setMtime(r.mtimeNs + 1000000000);
       },
       false},
      {"the same size, other bytes, the modification time put back (only the change time tells)",
       [&](const ChapterRecord& r) {
         pastTick(r.ctimeNs);
         rewrite("CHAPTER text as saved");
         setMtime(r.mtimeNs);
       },
       false},
      {"cut short, the modification time put back",
       [&](const ChapterRecord& r) {
         ASSERT_EQ(truncate(file.c_str(), 7), 0);
         setMtime(r.mtimeNs);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    ASSERT_TRUE(WriteFileBytes(InFolder(folder_, "1.txt"), body));
    ChapterRecord r = Saved("L1", "1.txt", body);
    ASSERT_TRUE(StampChapterFile(InFolder(folder_, "1.txt"), r));
    ASSERT_NE(r.inode, 0u);
    c.apply(r);
    EXPECT_EQ(ChapterFileIntact(folder_, r), c.intact)
        << (c.intact ? "an unchanged file was not taken as saved"
                     : "a file changed by hand counted as intact: its recorded stamp skipped the hash");
  }
  // The stamp alone vouches for an untouched file: a record whose hash was not the file's
  // still counts while the file looks as it did, so the test above saw the stamp in use.
  ASSERT_TRUE(WriteFileBytes(InFolder(folder_, "1.txt"), body));
  ChapterRecord stamped = Saved("L1", "1.txt", "other bytes, same size");
  stamped.size = body.size();
  ASSERT_TRUE(StampChapterFile(InFolder(folder_, "1.txt"), stamped));
  EXPECT_TRUE(ChapterFileIntact(folder_, stamped));
  stamped.inode = 0;
  EXPECT_FALSE(ChapterFileIntact(folder_, stamped));
}

// The shared check of a folder gives every record the verdict of the check of that one file,
// however many threads take part and whenever they come.
TEST_F(BookStateTest, TheSharedFolderCheckAgreesWithTheCheckOnOneThread) {
  BookState s;
  for (int i = 1; i <= 300; ++i) {  // several batches
    const std::string file = std::to_string(i) + ".txt";
    const std::string body = "chapter " + std::to_string(i);
    ASSERT_TRUE(WriteFileBytes(InFolder(folder_, file), body));
    s.Put(Saved("L" + std::to_string(i), file, body));
  }
  s.Put(GivenUp("L301", "301.txt", G("失败3次")));
  ASSERT_TRUE(WriteFileBytes(InFolder(folder_, "7.txt"), "chapter 8"));  // same size, altered
  fs::remove(dir_ / "150.txt");
  ASSERT_TRUE(WriteFileBytes(InFolder(folder_, "299.txt"), "x"));
  ASSERT_TRUE(WriteBookState(folder_, s));
  const std::optional<BookState> read = ReadBookState(folder_);
  ASSERT_TRUE(read.has_value());
  std::vector<bool> expected;
  for (const ChapterRecord& r : read->Records()) expected.push_back(ChapterFileIntact(folder_, r));
  ASSERT_EQ(expected.size(), 301u);
  EXPECT_EQ(std::count(expected.begin(), expected.end(), true), 297);

  for (int helpers : {0, 1, 3}) {
    FolderCheck check(folder_);
    std::vector<std::thread> threads;
    for (int h = 0; h < helpers; ++h) threads.emplace_back([&] { check.Work(); });
    const auto [state, intact] = check.Take();
    for (std::thread& t : threads) t.join();
    ASSERT_TRUE(state.has_value()) << helpers;
    EXPECT_EQ(state->Records().size(), 301u);
    EXPECT_EQ(intact, expected) << helpers;
  }
  // A folder without a state, and one that does not exist: no state, nothing intact.
  for (const Text& folder : {Text(folder_ + "/empty"), Text(folder_ + "/missing/deeper")}) {
    fs::create_directories(dir_ / "empty");
    FolderCheck check(folder);
    std::thread helper([&] { check.Work(); });
    const auto [state, intact] = check.Take();
    helper.join();
    EXPECT_FALSE(state.has_value());
    EXPECT_TRUE(intact.empty());
  }
}

TEST_F(BookStateTest, TheWriterRewritesAboutOncePerIntervalAndFlushWritesEverything) {
  BookState start;
  start.title = G("天玄记");
  {
    BookStateWriter writer(folder_, start, 200ms);
    EXPECT_FALSE(ReadBookState(folder_).has_value());  // nothing recorded, nothing written
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i) {
      writer.Record(Saved("L" + std::to_string(i), std::to_string(i + 1) + ".txt", "x"));
      if (i % 100 == 0) std::this_thread::sleep_for(100ms);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_LE(writer.WriteCount(), static_cast<int>(seconds / 0.2) + 2);
    // What was recorded reaches the file within about one interval, without a flush.
    writer.Record(Saved("last", "5000.txt", "y"));
    bool seen = false;
    for (int i = 0; i < 100 && !seen; ++i) {
      std::this_thread::sleep_for(10ms);
      const std::optional<BookState> now = ReadBookState(folder_);
      seen = now && now->Find("last") != nullptr;
    }
    EXPECT_TRUE(seen);
    writer.Record(Saved("after", "5001.txt", "z"));
    EXPECT_TRUE(writer.Flush());
    const std::optional<BookState> flushed = ReadBookState(folder_);
    ASSERT_TRUE(flushed.has_value());
    EXPECT_EQ(flushed->Records().size(), 1002u);
    EXPECT_EQ(flushed->title, G("天玄记"));
    writer.Record(Saved("at the end", "5002.txt", "z"));
  }
  // The writer's end writes what is left.
  EXPECT_NE(ReadBookState(folder_)->Find("at the end"), nullptr);
}

// A process killed at any moment while it records chapters and rewrites the state (every
// millisecond here, so that kills land in every step of a rewrite and of the journal's
// compaction) keeps every chapter whose Record had returned: the next read has each of them
// saved with its hash. The state file, when there is one, is never torn, and once the next
// writer has written the state, nothing but the state file is left in the folder.
TEST_F(BookStateTest, AKillAtAnyMomentKeepsEveryRecordedChapterAndAWholeStateFile) {
  auto record = [](int i) {
    return Saved("http://h/" + std::to_string(i) + ".html", std::to_string(i + 1) + ".txt",
                 std::string(40 + i % 7, 'x'));
  };
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    int reports[2];
    ASSERT_EQ(pipe(reports), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(reports[0]);
      BookStateWriter writer(folder_, BookState{}, 1ms);
      for (int i = 0;; ++i) {
        if (!writer.Record(record(i))) _exit(3);
        // Told once Record returned: from here on the chapter counts as saved.
        if (write(reports[1], &i, sizeof i) != sizeof i) _exit(4);
        if (i % 50 == 0) writer.Flush();
      }
    }
    close(reports[1]);
    // Killed after a varying number of records (seeded by the round).
    const int killAfter = 20 + (round * 173) % 600;
    int last = -1;
    for (int got = 0; got < killAfter;) {
      int i = 0;
      if (read(reports[0], &i, sizeof i) != sizeof i) break;
      last = i;
      ++got;
    }
    kill(child, SIGKILL);
    for (int i = 0; read(reports[0], &i, sizeof i) == sizeof i;) last = i;
    close(reports[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the recording child stopped on its own: " << status;
    ASSERT_GE(last, killAfter - 1);

    if (fs::exists(FsPath(BookStatePath(folder_)))) {
      const std::string bytes = StateBytes();
      const std::optional<BookState> file = ParseBookState(bytes);
      ASSERT_TRUE(file.has_value()) << "a torn state file";
      EXPECT_EQ(FormatBookState(*file), bytes);  // every line whole
    }
    const std::optional<BookState> state = ReadBookState(folder_);
    ASSERT_TRUE(state.has_value()) << "no state after " << last + 1 << " recorded chapters";
    int lost = 0;
    for (int i = 0; i <= last; ++i) {
      const ChapterRecord* r = state->Find(record(i).link);
      lost += r == nullptr || r->outcome != ChapterOutcome::kSaved || r->hash != record(i).hash;
    }
    EXPECT_EQ(lost, 0) << "chapters recorded as saved before the kill were forgotten (of "
                       << last + 1 << ")";

    { BookStateWriter next(folder_, *state); }
    RemoveStaleTemporaries(dir_);
    for (const auto& e : fs::directory_iterator(dir_)) {
      EXPECT_EQ(e.path().filename().string(), "书籍状态.tsv");
    }
    EXPECT_EQ(ReadBookState(folder_)->SavedCount(), state->SavedCount());
  }
}

TEST_F(BookStateTest, TheContentHashTellsOneChangedByteAnywhere) {
  std::string text(1000, 'a');
  for (size_t i = 0; i < 1000; i += 7) text[i] = static_cast<char>('a' + i % 26);
  const uint64_t h = ContentHash(text);
  for (size_t len : {0, 1, 7, 8, 9, 15, 16, 17}) {
    EXPECT_NE(ContentHash(text.substr(0, len)), ContentHash(text.substr(0, len + 1))) << len;
  }
  for (size_t at : {0, 3, 7, 8, 500, 991, 999}) {
    std::string changed = text;
    changed[at] ^= 1;
    EXPECT_NE(ContentHash(changed), h) << at;
  }
  EXPECT_EQ(ContentHash(text), h);
}

}  // namespace
}  // namespace qv
