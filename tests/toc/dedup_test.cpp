// Repeats of a list: the latest-chapters box above or below the list, in either order, on one
// page or on every page, is left out and the main list kept in its order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toc/chapter_list.h"

namespace {

using Page = std::vector<int>;  // chapter numbers as the page lists them; 0: a link that is no address

// Builds one row per number n, titled "tn" and linked to "n.html". A 0 gets an empty address, so
// the test can read a 0 back from any row that has none.
std::vector<qv::ListedChapter> Listed(const Page& page) {
  std::vector<qv::ListedChapter> out;
  for (int n : page) {
    qv::ListedChapter c;
    c.title = "t" + std::to_string(n);
    c.link = std::to_string(n) + ".html";
    c.address = n == 0 ? std::string() : "http://h/" + std::to_string(n) + ".html";
    out.push_back(c);
  }
  return out;
}

// Counts from `from` to `to` inclusive. A negative step counts down, so Range(20, 15, -1) gives
// 20, 19, … 15, the newest-first order of a box.
Page Range(int from, int to, int step = 1) {
  Page p;
  for (int n = from; step > 0 ? n <= to : n >= to; n += step) p.push_back(n);
  return p;
}

Page Join(std::initializer_list<Page> parts) {
  Page p;
  for (const Page& part : parts) p.insert(p.end(), part.begin(), part.end());
  return p;
}

// Each box repeats numbers the main list also holds. Every row of a box is therefore expected to
// go, and the main list stays whole and in order.
TEST(DedupChapters, TheBoxIsLeftOutWhereverItStands) {
  struct Case {
    const char* name;
    std::vector<Page> pages;
    Page want;
  };
  const Case cases[] = {
      {"no repeats", {Range(1, 10)}, Range(1, 10)},
      {"box on top, oldest first", {Join({Range(15, 20), Range(1, 20)})}, Range(1, 20)},
      {"box on top, newest first", {Join({Range(20, 15, -1), Range(1, 20)})}, Range(1, 20)},
      {"box below, oldest first", {Join({Range(1, 20), Range(15, 20)})}, Range(1, 20)},
      {"box below, newest first", {Join({Range(1, 20), Range(20, 15, -1)})}, Range(1, 20)},
      {"box on top of every page",
       {Join({Range(25, 30), Range(1, 10)}), Join({Range(25, 30), Range(11, 20)}),
        Join({Range(25, 30), Range(21, 30)})},
       Range(1, 30)},
      {"box below every page",
       {Join({Range(1, 10), Range(30, 25, -1)}), Join({Range(11, 20), Range(30, 25, -1)}),
        Join({Range(21, 30), Range(30, 25, -1)})},
       Range(1, 30)},
      {"links that are no address all stay", {{1, 0, 2, 0, 3}}, {1, 0, 2, 0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<qv::ListedChapter>> pages;
    // total counts the rows of every page, so dropped must be total minus the wanted count. For
    // "box on top, oldest first" that is 6 + 20 - 20 = 6.
    size_t total = 0;
    for (const Page& p : c.pages) {
      pages.push_back(Listed(p));
      total += p.size();
    }
    const qv::DedupedList got = qv::DedupChapters(pages);
    Page numbers;
    for (const qv::ListedChapter& ch : got.chapters) {
      // Reads each kept row back to its number from the title "tn". A row without an address reads
      // as 0, matching the 0s the page gave.
      numbers.push_back(ch.address.empty() ? 0 : std::stoi(ch.title.substr(1)));
    }
    EXPECT_EQ(numbers, c.want);
    EXPECT_EQ(got.dropped, static_cast<int>(total - c.want.size()));
  }
}

// Two rows share the title "t1" but keep different addresses, and both stay. A matching title
// alone does not make a row a repeat.
TEST(DedupChapters, RowsOfOneTitleAndAnotherAddressStay) {
  std::vector<qv::ListedChapter> page = Listed({1, 2});
  page[1].title = page[0].title;
  const qv::DedupedList got = qv::DedupChapters({page});
  EXPECT_EQ(got.chapters.size(), 2u);
  EXPECT_EQ(got.dropped, 0);
}

}  // namespace
