// A book on the test site, in the markup of a default rule: the chapter-list page
// "book/index.html" and one page per chapter "book/N.html", or for a chapter split over pages,
// "book/N.html", "book/N_2.html", ... each linking to the next ("下一页"). Chapter pages can
// answer with an empty body, after a delay, or only once the gate opens; the chapter list can
// grow.
#pragma once

#include <string>
#include <vector>

#include "test_site.h"

namespace qvtest {

// The default rules whose markup the book can be served in.
enum class BookMarkup {
  Biquge,    // 笔趣阁: og:novel meta lines, "<dd><a href>" entries, <div id="content">
  Lingdian,  // 零点看书: "<h1>" title, "<p>作者：" author, "<dd><a href>", <div id="content">
};

class BookSite : public TestSite {
 public:
  explicit BookSite(int threads = 32, bool keepAlive = false,
                    BookMarkup markup = BookMarkup::Biquge, std::string host = "127.0.0.1");

  // Base() + "book/index.html"
  std::string IndexAddress() const;

  // The book: its title and author as the page shows them (CP936), and the chapters' titles
  // and bodies (CP936; a body is the HTML between <div id="content"> and </div>).
  void SetBook(const std::string& title, const std::string& author,
               const std::vector<std::string>& chapterTitles,
               const std::vector<std::string>& chapterBodies);
  // Chapter n (1-based) split over pages: its body as set is page 1, `laterBodies` pages 2,
  // 3, ...; every page but the last links to the next with <a href="N_K.html">下一页</a>.
  void SplitChapter(int n, const std::vector<std::string>& laterBodies);
  // A pattern whose group 1 is that link (CP936).
  static std::string NextPagePattern();
  // One chapter more at the end of the list.
  void AddChapter(const std::string& title, const std::string& body);
  // A new chapter listed at 0-based `position`; its page is "book/N.html" with N the new
  // chapter count, so the chapters already there keep their links. Returns N.
  int InsertChapter(int position, const std::string& title, const std::string& body);
  // Chapter n (1-based) answers 404 with an empty body.
  void SetEmpty(int n, bool empty = true);
  // Every chapter page waits this long before it answers.
  void SetChapterDelay(int ms);
  // While on, chapter pages wait for the gate before they answer (the gate closes).
  void HoldChapters(bool on);
  // A path that is never answered while the site runs (the gate does not open it).
  void Silence(const std::string& path);

  using TestSite::Requests;
  int Requests(int chapter);
  int ChapterRequests();  // all chapter pages together

  // The pages as served, for readers that fetch them another way.
  std::string IndexPage() const;
  std::string ChapterPage(int n) const;
  // Page k (1-based) of chapter n.
  std::string ChapterPage(int n, int k) const;

 private:
  void ServeIndex();
  void ServeChapter(int n);

  BookMarkup markup_;
  std::string title_, author_;
  std::vector<std::string> titles_, bodies_;
  std::vector<bool> empty_;
  std::vector<int> order_;  // the chapters (1-based numbers) in list order
  std::vector<std::vector<std::string>> laterPages_;  // per chapter: pages 2, 3, ...
  int delayMs_ = 0;
  bool hold_ = false;
};

}  // namespace qvtest
