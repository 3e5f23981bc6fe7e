// The book the benchmarks beside curl serve: n chapters "第n章" of about 6 KB each (CP936) on the
// local book site, and the curl configuration that fetches all its chapter pages.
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

// A curl --config file that fetches every chapter page of the site at `base` to /dev/null.
inline void WriteCurlConfig(const std::filesystem::path& file, const std::string& base,
                            int chapters) {
  std::ofstream out(file);
  for (int n = 1; n <= chapters; ++n) {
    out << "url = \"" << base << "book/" << n << ".html\"\noutput = \"/dev/null\"\n";
  }
}

}  // namespace qvbench
