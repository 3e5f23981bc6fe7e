// The bookshelf window's 全部更新 over books of two sites: both books run at once (each site
// holds its first chapter until both are under way), each is downloaded and merged, and the
// window tells each book's outcome and the update's end.
#include "gui/shelf_window.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "book_site.h"
#include "book_site_rule.h"
#include "download/download_state.h"
#include "gui/notices.h"
#include "library/shelf.h"
#include "pacing/site_pacing.h"
#include "rules/rule.h"
#include "text/encoding.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Text G(const std::string& utf8) { return Utf8ToGbk(utf8); }
QString Shown(const char* utf8) { return QString::fromUtf8(utf8); }

class ShelfWindowTest : public ::testing::Test {
 protected:
  // The shelf window's actions for books of two sites, each under a rule of its own (甲站, 乙站),
  // merged as TXT.
  static ShelfWindow::Actions TwoSiteActions(const qvtest::BookSite& first,
                                             const qvtest::BookSite& second) {
    ShelfWindow::Actions actions;
    actions.rules = [a = first.Base(), b = second.Base(),
                     ruleA = RuleOf(qvtest::BookSiteRule(first.Base(), "甲站")),
                     ruleB = RuleOf(qvtest::BookSiteRule(second.Base(), "乙站"))](
                        const Text& address) -> std::optional<Rule> {
      if (address.starts_with(a)) return ruleA;
      if (address.starts_with(b)) return ruleB;
      return std::nullopt;
    };
    actions.formats = [] { return BookFormats{true, false}; };
    return actions;
  }

  void SetUp() override {
    char pattern[] = "/tmp/qv_shelf_window_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    shelfPath_ = root_ / ShelfFileName();
    CreateProcessObjects();
    SitePacing::Shared().ResetForTesting();
  }
  void TearDown() override {
    ExitCleanup();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // A book of `chapters` chapters on `site`, on the shelf and never downloaded.
  ShelfBook PutBook(qvtest::BookSite& site, const std::string& title, int chapters) {
    std::vector<std::string> titles, bodies;
    for (int n = 1; n <= chapters; ++n) {
      titles.push_back(G("第" + std::to_string(n) + "章 远行"));
      bodies.push_back(G(title + "第" + std::to_string(n) + "章的正文。"));
    }
    site.SetBook(G(title), G("张三"), titles, bodies);
    ShelfBook b;
    b.title = G(title);
    b.author = G("张三");
    b.address = site.IndexAddress();
    b.folder = G(root_.string() + "/书库/" + title);
    b.total = chapters;
    EXPECT_TRUE(Shelf(shelfPath_).Put(b));
    return b;
  }

  fs::path root_;
  fs::path shelfPath_;
};

TEST_F(ShelfWindowTest, UpdateAllRunsTheBooksOfTwoSitesSideBySideAndUpdatesBoth) {
  qvtest::BookSite first, second(32, false, qvtest::BookMarkup::Biquge, "127.0.0.2");
  const ShelfBook a = PutBook(first, "天玄记", 3);
  const ShelfBook b = PutBook(second, "地灵书", 2);
  ShelfWindow::Actions actions = TwoSiteActions(first, second);
  ShelfWindow window(shelfPath_, actions);
  ASSERT_EQ(window.Books().size(), 2u);

  // Each site holds its chapters until the other's are asked for too: one book after the other
  // would never get there.
  first.HoldChapters(true);
  second.HoldChapters(true);
  auto* button = window.findChild<QPushButton*>(Shown("按钮_全部更新"));
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_TRUE(window.UpdateUnderWay());
  EXPECT_EQ(button->text(), Shown("停止更新"));
  const auto until = std::chrono::steady_clock::now() + 20s;
  while ((first.Held() < 1 || second.Held() < 1) && std::chrono::steady_clock::now() < until) {
    ResponsiveWait(2);
  }
  EXPECT_GE(first.Held(), 1);
  EXPECT_GE(second.Held(), 1);
  first.OpenGate();
  second.OpenGate();
  while (window.UpdateUnderWay() && std::chrono::steady_clock::now() < until) ResponsiveWait(2);
  ASSERT_FALSE(window.UpdateUnderWay());
  EXPECT_EQ(button->text(), Shown("全部更新"));

  for (int n = 1; n <= 3; ++n) EXPECT_EQ(first.Requests(n), 1) << n;
  for (int n = 1; n <= 2; ++n) EXPECT_EQ(second.Requests(n), 1) << n;
  EXPECT_TRUE(fs::exists(FsPath(G(root_.string() + "/书库/天玄记(张三).txt"))));
  EXPECT_TRUE(fs::exists(FsPath(G(root_.string() + "/书库/地灵书(张三).txt"))));

  // The shelf's figures and each book's outcome, in the shelf's order.
  auto* list = window.findChild<QTableWidget*>(Shown("书架列表"));
  ASSERT_EQ(list->rowCount(), 2);
  const std::vector<std::pair<QString, QString>> rows = {{Shown("3/3"), Shown("已更新 3 章")},
                                                         {Shown("2/2"), Shown("已更新 2 章")}};
  for (int r = 0; r < 2; ++r) {
    EXPECT_EQ(list->item(r, ShelfWindow::kCount)->text(), rows[r].first) << r;
    const QString status = list->item(r, ShelfWindow::kStatus)->text();
    EXPECT_TRUE(status.startsWith(rows[r].second + Shown("，全书已合并"))) << status.toStdString();
  }
  EXPECT_EQ(window.findChild<QLabel*>(Shown("标签_书架状态"))->text(),
            Shown("全部更新完毕：2 本书已是最新"));
  const std::vector<ShelfBook> shelf = Shelf(shelfPath_).Books();
  ASSERT_EQ(shelf.size(), 2u);
  EXPECT_EQ(shelf[0].rule, G("甲站"));
  EXPECT_EQ(shelf[1].rule, G("乙站"));
}

// 同时更新 at 1: the books go one after the other (the user's choice for a slow line), and the
// choice is told to be kept.
TEST_F(ShelfWindowTest, BooksAtOnceOfOneUpdatesTheBooksOneAfterTheOther) {
  qvtest::BookSite first, second(32, false, qvtest::BookMarkup::Biquge, "127.0.0.2");
  PutBook(first, "天玄记", 2);
  PutBook(second, "地灵书", 2);
  ShelfWindow::Actions actions = TwoSiteActions(first, second);
  std::vector<int> told;
  actions.booksChanged = [&](int n) { told.push_back(n); };
  ShelfWindow window(shelfPath_, actions);
  auto* books = window.findChild<QSpinBox*>(Shown("数字框_同时更新"));
  ASSERT_NE(books, nullptr);
  EXPECT_EQ(books->value(), ShelfUpdateOptions{}.books);
  EXPECT_EQ(books->maximum(), ShelfWindow::kMostBooksAtOnce);
  books->setValue(1);
  EXPECT_EQ(told, std::vector<int>{1});

  first.HoldChapters(true);
  second.HoldChapters(true);
  QTest::mouseClick(window.findChild<QPushButton*>(Shown("按钮_全部更新")), Qt::LeftButton);
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (first.Held() + second.Held() < 1 && std::chrono::steady_clock::now() < until) {
    ResponsiveWait(2);
  }
  // One book is held at its site; the other book has not been started at all.
  qvtest::BookSite& running = first.Held() > 0 ? first : second;
  qvtest::BookSite& waiting = first.Held() > 0 ? second : first;
  ASSERT_GE(running.Held(), 1);
  EXPECT_EQ(waiting.Requests("/book/index.html"), 0) << "a second book started beside the first";
  running.HoldChapters(false);
  running.OpenGate();
  while (waiting.Held() < 1 && window.UpdateUnderWay() && std::chrono::steady_clock::now() < until) {
    ResponsiveWait(2);
  }
  EXPECT_GE(waiting.Held(), 1);
  waiting.OpenGate();
  while (window.UpdateUnderWay() && std::chrono::steady_clock::now() < until) ResponsiveWait(2);
  ASSERT_FALSE(window.UpdateUnderWay());
  for (int n = 1; n <= 2; ++n) {
    EXPECT_EQ(first.Requests(n), 1) << n;
    EXPECT_EQ(second.Requests(n), 1) << n;
  }
}

}  // namespace
}  // namespace qv
