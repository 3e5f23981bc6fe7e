// Folders that cannot take the book: a read-only file system, a full disk, a folder path through
// a file. Writing is checked before anything is fetched; a save that fails names the system's
// reason, stops the run and keeps every chapter saved before.
//
// The read-only and full cases mount a small tmpfs (as root with the right to mount); where the
// machine does not allow it they are skipped with the reason, and the folder under a file still
// runs everywhere.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "book_site.h"
#include "library/book_state.h"
#include "session_fixture.h"

namespace qvtest {
namespace {

std::string ChapterBody(int n) {
  std::string body = "&nbsp;&nbsp;&nbsp;&nbsp;第" + std::to_string(n) + "章的正文。";
  // About 2 KB a chapter: a page of the small disk holds one chapter file.
  for (int k = 0; k < 60; ++k) body += "风过林梢，灯影摇曳。<br />";
  return body;
}

class DiskTest : public SessionTest {
 protected:
  static constexpr int kChapters = 60;

  void SetUp() override {
    SessionTest::SetUp();
    UseDefaultRule("笔趣阁");
    std::vector<std::string> titles, bodies;
    for (int n = 1; n <= kChapters; ++n) {
      titles.push_back(G(("第" + std::to_string(n) + "章 远行").c_str()));
      bodies.push_back(G(ChapterBody(n).c_str()));
    }
    site.SetBook(G("天玄记"), G("张三"), titles, bodies);
  }
  void TearDown() override {
    SessionTest::TearDown();
    for (const fs::path& m : mounted_) ::umount2(m.c_str(), MNT_DETACH);
  }

  // A tmpfs of `options` at `name` in the sandbox; empty when mounting is not allowed here
  // (the reason in `why`).
  bool MountTmpfs(const std::string& name, unsigned long flags, const char* options,
                  std::string& why) {
    const fs::path at = fs::current_path() / name;
    fs::create_directory(at);
    if (::mount("tmpfs", at.c_str(), "tmpfs", flags, options) != 0) {
      why = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
      return false;
    }
    mounted_.push_back(at);
    return true;
  }

  qv::ListResult Fetch(const Text& saveFolder) {
    SetOptions([&](qv::SessionOptions& o) { o.saveFolder = saveFolder; });
    return FetchList(site.IndexAddress());
  }

  BookSite site;
  std::vector<fs::path> mounted_;
};

// Refused before a request: the folder and the system's reason in the status line, a notice and
// the run's result.
TEST_F(DiskTest, AFolderThatCannotBeWrittenRefusesTheRunBeforeAnyRequest) {
  ASSERT_TRUE(qv::WriteFileBytes(G("afile"), "x"));
  struct Case {
    const char* what;
    const char* saveFolder;
    const char* reason;
    bool mount;
  } cases[] = {
      {"a save folder under a file", "afile/books", "文件夹不存在", false},
      {"a read-only file system", "ro", "只读文件系统", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.mount) {
      std::string why;
      if (!MountTmpfs(c.saveFolder, MS_RDONLY, "size=1m", why)) {
        std::cout << "[  SKIPPED ] " << c.what << ": " << why << "\n";
        continue;
      }
    }
    RestartSession();
    ASSERT_TRUE(Fetch(G(c.saveFolder)).ok);
    const int before = site.ChapterRequests();
    EXPECT_FALSE(session->Download());
    EXPECT_EQ(site.ChapterRequests(), before) << "chapters were requested before the refusal";
    const std::string expected = std::string("无法写入文件夹 ") + c.saveFolder + "/天玄记：" + c.reason;
    EXPECT_EQ(qv::GbkToUtf8(session->LastRun().notStarted), expected);
    EXPECT_EQ(qv::GbkToUtf8(session->StatusLine()), expected);
    const std::vector<qv::SessionNotice> notices = recorder->Notices();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(qv::GbkToUtf8(notices.back().text), expected);
    EXPECT_EQ(notices.back().style, qv::NoticeStyle::kError);
    for (int r = 0; r < session->RowCount(); ++r) EXPECT_TRUE(session->Row(r).checked) << r;
  }
}

// A disk that fills during the run: the chapter that did not fit names the reason, the run stops
// saying why, every chapter saved before is whole and recorded, and once there is room the next
// run brings only the rest.
TEST_F(DiskTest, AFullDiskStopsTheRunSayingWhyAndKeepsEverySavedChapter) {
  std::string why;
  if (!MountTmpfs("small", 0, "size=64k", why)) GTEST_SKIP() << why;
  ASSERT_TRUE(Fetch(G("small")).ok);
  const qv::RunResult run = Download();

  EXPECT_TRUE(run.stopped);
  EXPECT_GT(run.saved, 0);
  EXPECT_LT(run.saved, kChapters);
  EXPECT_EQ(qv::GbkToUtf8(run.stopReason), "无法保存章节，下载已停止：small/天玄记：磁盘已满");
  EXPECT_EQ(qv::GbkToUtf8(session->StatusLine()).rfind(qv::GbkToUtf8(run.stopReason), 0), 0u)
      << qv::GbkToUtf8(session->StatusLine());
  // Stopped at the first failed save: at most the chapters under way then are asked for beyond.
  EXPECT_LT(site.ChapterRequests(), kChapters);
  int full = 0;
  std::vector<int> saved;
  for (int r = 0; r < kChapters; ++r) {
    const std::string status = qv::GbkToUtf8(Status(r));
    if (status == "保存失败：磁盘已满") ++full;
    if (!session->Row(r).state.IsSaved()) continue;
    saved.push_back(r);
    const std::string file = FileUtf8(session->ChapterFile(r));
    EXPECT_NE(file.find("第" + std::to_string(r + 1) + "章的正文。"), std::string::npos) << r;
    size_t lines = 0;
    for (size_t at = file.find("风过林梢"); at != std::string::npos; at = file.find("风过林梢", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, 60u) << "chapter " << r + 1 << " was saved cut short";
  }
  EXPECT_EQ(static_cast<int>(saved.size()), run.saved);
  EXPECT_GE(full, 1);
  const std::optional<qv::BookState> state = qv::ReadBookState(G("small/天玄记"));
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->SavedCount(), run.saved);

  // Room again: the saved chapters stay saved and only the rest is fetched.
  ASSERT_EQ(::mount("tmpfs", mounted_.back().c_str(), "tmpfs", MS_REMOUNT, "size=8m"), 0)
      << std::strerror(errno);
  std::vector<int> before;
  for (int n = 1; n <= kChapters; ++n) before.push_back(site.Requests(n));
  RestartSession();
  const qv::ListResult again = Fetch(G("small"));
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.summary.saved, run.saved);
  const qv::RunResult rest = Download();
  EXPECT_EQ(rest.saved, kChapters - run.saved);
  EXPECT_EQ(rest.failed, 0);
  EXPECT_TRUE(rest.merged);
  for (int r : saved) {
    EXPECT_EQ(site.Requests(r + 1), before[static_cast<size_t>(r)])
        << "chapter " << r + 1 << " saved before the disk filled was fetched again";
  }
}

}  // namespace
}  // namespace qvtest
