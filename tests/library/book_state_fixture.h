// What the book state's tests share: records, a fresh folder per test, and damaged record lines.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "library/book_state.h"
#include "rules/safe_file.h"
#include "text/encoding.h"

namespace qv::statetest {

namespace fs = std::filesystem;

// Turns the tests' UTF-8 literals into Text through Utf8ToGbk, so expected titles and reasons
// compare with what the state holds.
inline Text G(const std::string& utf8) { return Utf8ToGbk(utf8); }

// Size and hash both come from `bytes`, so Saved(link, "1.txt", "A") has size 1; title and savedAt
// are fixed, so two records made here differ only by link, file and bytes.
inline ChapterRecord Saved(const std::string& link, const std::string& file, const std::string& bytes) {
  ChapterRecord r;
  r.link = link;
  r.title = G("第1章 开始");
  r.outcome = ChapterOutcome::kSaved;
  r.file = file;
  r.size = bytes.size();
  r.hash = ContentHash(bytes);
  r.savedAt = 1765476000;
  return r;
}

// Sets only link, title, reason and file; outcome, size, hash and times stay at ChapterRecord's
// defaults.
inline ChapterRecord GivenUp(const std::string& link, const std::string& file, const Text& reason) {
  ChapterRecord r;
  r.link = link;
  r.title = G("第2章");
  r.reason = reason;
  r.file = file;
  return r;
}

// Each test gets its own mkdtemp folder, held twice: dir_ for std::filesystem calls and folder_ as
// Text for the library's calls.
class BookStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qv_state_XXXXXX";
    // mkdtemp fills in the XXXXXX of the writable array in place; a failed ASSERT here stops the
    // test before dir_ is set.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    folder_ = Utf8ToGbk(dir_.string());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // An empty string when the state file is missing or cannot be read.
  std::string StateBytes() { return qv::ReadFileBytes(FsPath(BookStatePath(folder_))).value_or(""); }

  fs::path dir_;
  Text folder_;
};

// A record line with one fault, beside the same line with that fault mended.
struct DamagedLine {
  // Names the check the damaged line must fail; the tests use it as their SCOPED_TRACE label.
  const char* fault;
  std::string damaged;
  std::string mended;
};

// Each pair differs in the faulty field alone, with the same field count, so a reader that keeps
// the mended line but drops the damaged one shows that this fault's own check caught it.
inline std::vector<DamagedLine> DamagedRecordLines() {
  // Link and title, the first two of the nine columns; each line then adds outcome, reason, file,
  // size, hash, saved time, stamp and sometimes a tenth, the encoding.
  const std::string link = "http://h/4.html\tx\t";
  return {
      {"a size that is no number", link + "saved\t\t4.txt\tnot-a-size\t00\t\t",
       link + "saved\t\t4.txt\t1\t00\t\t"},
      {"a size past 64 bits", link + "saved\t\t4.txt\t18446744073709551616\t00\t\t",
       link + "saved\t\t4.txt\t18446744073709551615\t00\t\t"},
      {"a hash past 64 bits", link + "saved\t\t4.txt\t1\t10000000000000000\t\t",
       link + "saved\t\t4.txt\t1\tffffffffffffffff\t\t"},
      {"a hash that is no hex number", link + "saved\t\t4.txt\t1\t0g\t\t",
       link + "saved\t\t4.txt\t1\t0f\t\t"},
      {"a file climbing out of the folder", link + "saved\t\t../x\t1\t00\t\t",
       link + "saved\t\t..x\t1\t00\t\t"},
      {"a file in another folder", link + "saved\t\ta/b\t1\t00\t\t",
       link + "saved\t\tab\t1\t00\t\t"},
      {"the parent folder as the file", link + "saved\t\t..\t1\t00\t\t",
       link + "saved\t\t...\t1\t00\t\t"},
      {"a file behind a backslash", link + "saved\t\ta\\\\b\t1\t00\t\t",
       link + "saved\t\ta_b\t1\t00\t\t"},
      {"a given-up chapter's file climbing out", link + "given-up\tx\t../x\t\t\t\t",
       link + "given-up\tx\tx\t\t\t\t"},
      {"a NUL in the file's name", link + "saved\t\ta" + std::string(1, '\0') + "b\t1\t00\t\t",
       link + "saved\t\ta0b\t1\t00\t\t"},
      {"no outcome", link + "maybe\t\t4.txt\t\t\t\t", link + "given-up\t\t4.txt\t\t\t\t"},
      {"a saved chapter without a file", link + "saved\t\t\t1\t00\t\t",
       link + "saved\t\t4.txt\t1\t00\t\t"},
      {"no link", "\tx\tsaved\t\t4.txt\t1\t00\t\t", link + "saved\t\t4.txt\t1\t00\t\t"},
      {"a field too few", link + "saved\t\t4.txt\t1\t00\t", link + "saved\t\t4.txt\t1\t00\t\t"},
      {"a field too many", link + "saved\t\t4.txt\t1\t00\t\t\t", link + "saved\t\t4.txt\t1\t00\t\t"},
      {"an encoding the program does not know", link + "saved\t\t4.txt\t1\t00\t\t\tutf-16",
       link + "saved\t\t4.txt\t1\t00\t\t\tutf-8"},
      {"an encoding of a chapter given up", link + "given-up\tx\t4.txt\t\t\t\t\tutf-8",
       link + "given-up\tx\t4.txt\t\t\t\t"},
      {"two fields too many", link + "saved\t\t4.txt\t1\t00\t\t\tutf-8\t",
       link + "saved\t\t4.txt\t1\t00\t\t\tgb18030"},
  };
}

}  // namespace qv::statetest
