/*
 * Serves a book's chapter list and chapter pages on the test site, and registers the affected
 * paths again each time the book changes. The per-chapter vectors are kept index-aligned by
 * chapter number minus one. order_ holds the list order separately, so an inserted chapter gets a
 * new number without renumbering the others. IndexPage and ChapterPage build the HTML from this
 * state, and ServeIndex and ServeChapter pass it to Serve. The delay and hold settings are copied
 * into each chapter answer when it is served, which is why changing them serves every chapter
 * again.
 */
#include "book_site.h"

#include <algorithm>

namespace qvtest {
namespace {

// Absolute paths on the site: ChapterPath(3) is "/book/3.html" and PagePath(3, 2) is
// "/book/3_2.html".
std::string ChapterPath(int n) { return "/book/" + std::to_string(n) + ".html"; }
std::string PagePath(int n, int k) {
  return "/book/" + std::to_string(n) + "_" + std::to_string(k) + ".html";
}

const char* const kAuthorGbk = "\xD7\xF7\xD5\xDF\xA3\xBA";  // 作者： in CP936
const char* const kNextPageGbk = "\xCF\xC2\xD2\xBB\xD2\xB3";   // 下一页 in CP936

}  // namespace

BookSite::BookSite(int threads, bool keepAlive, BookMarkup markup, std::string host)
    : TestSite(Options{threads, keepAlive, std::move(host)}), markup_(markup) {}

std::string BookSite::IndexAddress() const { return Base() + "book/index.html"; }

void BookSite::SetBook(const std::string& title, const std::string& author,
                       const std::vector<std::string>& chapterTitles,
                       const std::vector<std::string>& chapterBodies) {
  title_ = title;
  author_ = author;
  titles_ = chapterTitles;
  bodies_ = chapterBodies;
  // Keeps bodies_ aligned with titles_: missing bodies become empty and extra bodies are dropped.
  bodies_.resize(titles_.size());
  empty_.assign(titles_.size(), false);
  order_.clear();
  for (int n = 1; n <= static_cast<int>(titles_.size()); ++n) order_.push_back(n);
  // Replacing the book also clears every split and every empty flag.
  laterPages_.assign(titles_.size(), {});
  ServeIndex();
  for (int n = 1; n <= static_cast<int>(titles_.size()); ++n) ServeChapter(n);
}

void BookSite::AddChapter(const std::string& title, const std::string& body) {
  titles_.push_back(title);
  bodies_.push_back(body);
  empty_.push_back(false);
  order_.push_back(static_cast<int>(titles_.size()));
  laterPages_.emplace_back();
  ServeChapter(static_cast<int>(titles_.size()));
  ServeIndex();
}

int BookSite::InsertChapter(int position, const std::string& title, const std::string& body) {
  titles_.push_back(title);
  bodies_.push_back(body);
  empty_.push_back(false);
  laterPages_.emplace_back();
  const int n = static_cast<int>(titles_.size());
  // Clamps the position into the list. With 3 chapters listed, 10 becomes 3 (the end) and -2
  // becomes 0. Inserting at 1 into order 1,2,3,4 as chapter 5 gives 1,5,2,3,4.
  position = std::max(0, std::min(position, static_cast<int>(order_.size())));
  order_.insert(order_.begin() + position, n);
  ServeChapter(n);
  ServeIndex();
  return n;
}

std::string BookSite::IndexPage() const {
  // CR LF line ends: several rules' title and author patterns end in CR.
  std::string index = "<html><head>\r\n<meta charset=\"gbk\">\r\n";
  if (markup_ == BookMarkup::Biquge) {
    index += "<meta property=\"og:novel:book_name\" content=\"" + title_ + "\"/>\r\n";
    index += "<meta property=\"og:novel:author\" content=\"" + author_ + "\"/>\r\n";
    index += "</head><body><dl>\r\n";
  } else {
    index += "</head><body>\r\n<h1>" + title_ + "</h1>\r\n<p>" + kAuthorGbk + author_ +
             "</p>\r\n<dl>\r\n";
  }
  // Entries follow list order, but each link uses the chapter's own number.
  for (int n : order_) {
    index += "<dd><a href=\"" + std::to_string(n) + ".html\">" + titles_[n - 1] + "</a></dd>\r\n";
  }
  index += "</dl></body></html>\r\n";
  return index;
}

std::string BookSite::ChapterPage(int n) const { return ChapterPage(n, 1); }

std::string BookSite::ChapterPage(int n, int k) const {
  // An unknown chapter or page number yields an empty string.
  if (n < 1 || n > static_cast<int>(titles_.size())) return {};
  const std::vector<std::string>& later = laterPages_[n - 1];
  if (k < 1 || k > static_cast<int>(later.size()) + 1) return {};
  // Page 1 is the chapter's own body; page k ≥ 2 is laterPages_[n-1][k-2].
  const std::string& body = k == 1 ? bodies_[n - 1] : later[k - 2];
  std::string next = "next";
  if (k <= static_cast<int>(later.size())) {
    // substr(6) drops "/book/" to make a relative link: PagePath(3, 2) gives "3_2.html". The last
    // page keeps the plain text "next" instead.
    next = "<a href=\"" + PagePath(n, k + 1).substr(6) + "\">" + kNextPageGbk + "</a>";
  }
  return "<html><head><meta charset=\"gbk\"></head><body>\r\n<h1>" + titles_[n - 1] +
         "</h1>\r\n<div id=\"content\">" + body + "</div>\r\n<div class=\"bottem\">" + next +
         "</div>\r\n</body></html>\r\n";
}

void BookSite::SplitChapter(int n, const std::vector<std::string>& laterBodies) {
  if (n < 1 || n > static_cast<int>(titles_.size())) return;
  laterPages_[n - 1] = laterBodies;
  ServeChapter(n);
}

std::string BookSite::NextPagePattern() {
  return std::string("<a href=\"([^\"]+)\">") + kNextPageGbk + "</a>";
}

void BookSite::ServeIndex() { Serve("/book/index.html", {.body = IndexPage()}); }

void BookSite::ServeChapter(int n) {
  SiteAnswer answer{.body = ChapterPage(n), .delayMs = delayMs_, .held = hold_};
  // The empty flag only affects page 1; later split pages are still served normally.
  if (empty_[n - 1]) {
    answer.body.clear();
    answer.status = 404;
  }
  Serve(ChapterPath(n), std::move(answer));
  for (int k = 2; k <= static_cast<int>(laterPages_[n - 1].size()) + 1; ++k) {
    Serve(PagePath(n, k), {.body = ChapterPage(n, k), .delayMs = delayMs_, .held = hold_});
  }
}

void BookSite::SetEmpty(int n, bool empty) {
  if (n < 1 || n > static_cast<int>(titles_.size())) return;
  empty_[n - 1] = empty;
  ServeChapter(n);
}

void BookSite::SetChapterDelay(int ms) {
  delayMs_ = ms;
  for (int n = 1; n <= static_cast<int>(titles_.size()); ++n) ServeChapter(n);
}

void BookSite::HoldChapters(bool on) {
  hold_ = on;
  // The gate is closed on every call, whether hold is being turned on or off.
  CloseGate();
  for (int n = 1; n <= static_cast<int>(titles_.size()); ++n) ServeChapter(n);
}

void BookSite::Silence(const std::string& path) { Serve(path, {.silent = true}); }

int BookSite::Requests(int chapter) { return Requests(ChapterPath(chapter)); }

// Only the page-1 path "book/N.html" of each chapter is counted, not the split pages.
int BookSite::ChapterRequests() {
  int total = 0;
  for (int n = 1; n <= static_cast<int>(titles_.size()); ++n) total += Requests(n);
  return total;
}

}  // namespace qvtest
