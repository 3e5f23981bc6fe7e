// One title per chapter: which first lines repeat the title, and what is left out.
#include "text/chapter_title.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(RepeatsTitle, IgnoresSpacesPunctuationAndWidth) {
  struct Case {
    const char* title;
    const char* line;
    bool repeats;
  } const cases[] = {
      {"第一章 风起", "第一章 风起", true},
      {"第一章 风起", "　　第一章　风起", true},  // ideographic spaces
      {"第一章 风起", "第一章：风起", true},      // full-width colon
      {"第一章 风起", "【第一章】风起！", true},  // CJK brackets, full-width "!"
      {"第一章 风起", "第一章,风起...", true},    // ASCII punctuation
      {"第一章 风起", "第一章——风起……", true},    // dashes and ellipsis
      {"第１章 ＡＢＣ", "第1章 abc", true},       // full-width letters and digits
      {"第一章 😀", "第一章😀", true},
      {"第一章 风起", "第一章 风起云涌", false},
      {"第一章 风起", "第二章 风起", false},
      {"第一章 风起", "第一章 风起（求月票）", false},
      {"第〇章", "第章", false},  // 〇 is a numeral, not punctuation
      {"……", "……", false},        // a title of punctuation alone
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RepeatsTitle(c.line, c.title), c.repeats) << c.title << " / " << c.line;
  }
}

TEST(WithoutRepeatedTitle, LeavesOutTheFirstNonEmptyLineOnly) {
  struct Case {
    const char* name;
    const char* body;
    const char* want;
  } const cases[] = {
      {"repeated", "第一章 风起\r\n　　山风。\r\n", "　　山风。\r\n"},
      {"after blank lines", "\r\n　　\r\n第一章 风起\r\n山风。", "\r\n　　\r\n山风。"},
      {"the only line", "第一章：风起", ""},
      {"not the first line", "山风。\r\n第一章 风起\r\n", "山风。\r\n第一章 风起\r\n"},
      {"LF line ends", "第一章 风起\n山风。", "山风。"},
      {"another first line", "　　山风吹过第一章。\r\n", "　　山风吹过第一章。\r\n"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WithoutRepeatedTitle(c.body, {"第一章 风起"}), c.want) << c.name;
  }
  // Any of the titles given: the site's and the one its replacement lines made.
  EXPECT_EQ(WithoutRepeatedTitle("1\r\n山风。", {"第1章", "1"}), "山风。");
}

}  // namespace
}  // namespace qv
