// The books the benchmarks serve on the local book site: n chapters "第n章" of about 6 KB each
// (CP936) with the curl configuration that fetches all its chapter pages, and a long chapter list.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "book_site.h"
#include "text/encoding.h"

namespace qvbench {

// About 6 KB of chapter text (CP936).
inline std::string LongChapterBody(int n) {
  std::string body;
  for (int p = 0; p < 30; ++p) {
    body += "&nbsp;&nbsp;&nbsp;&nbsp;第" + std::to_string(n) + "章的第" + std::to_string(p + 1) +
            "段：山风吹过天玄峰，少年握紧了手中的剑，望向远处翻涌的云海。<br /><br />";
  }
  return qv::Utf8ToGbk(body);
}

inline void SetServedBook(qvtest::BookSite& site, int chapters) {
  std::vector<std::string> titles, bodies;
  for (int n = 1; n <= chapters; ++n) {
    titles.push_back(qv::Utf8ToGbk("第" + std::to_string(n) + "章"));
    bodies.push_back(LongChapterBody(n));
  }
  site.SetBook(qv::Utf8ToGbk("天玄记"), qv::Utf8ToGbk("张三"), titles, bodies);
}

// A book of `chapters` chapters "第n章 少年风起云涌之时" with a line of text each: a long chapter
// list page for the benchmarks of the list and of the rule test.
inline void SetLongListBook(qvtest::BookSite& site, int chapters) {
  std::vector<std::string> titles, bodies;
  for (int n = 1; n <= chapters; ++n) {
    titles.push_back(qv::Utf8ToGbk("第" + std::to_string(n) + "章 少年风起云涌之时"));
    bodies.push_back(qv::Utf8ToGbk("&nbsp;&nbsp;第" + std::to_string(n) + "章的正文。<br /><br />"));
  }
  site.SetBook(qv::Utf8ToGbk("天玄记"), qv::Utf8ToGbk("张三"), titles, bodies);
}

// A curl --config file that fetches every chapter page of the site at `base` to /dev/null.
inline void WriteCurlConfig(const std::filesystem::path& file, const std::string& base,
                            int chapters) {
  std::ofstream out(file);
  for (int n = 1; n <= chapters; ++n) {
    out << "url = \"" << base << "book/" << n << ".html\"\noutput = \"/dev/null\"\n";
  }
}

}  // namespace qvbench
