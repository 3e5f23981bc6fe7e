#include "text/encoding.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(Encoding, RoundTripsChineseThroughEveryForm) {
  const std::string utf8 = "第一章 天玄记（上）“引号”…";
  const Text gbk = Utf8ToGbk(utf8);
  EXPECT_EQ(gbk.substr(0, 2), "\xB5\xDA");  // 第
  EXPECT_EQ(GbkToUtf8(gbk), utf8);
  EXPECT_EQ(Utf16ToGbk(GbkToUtf16(gbk)), gbk);
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(utf8)), utf8);
}

TEST(Encoding, UnrepresentableBecomesQuestionMark) {
  // An emoji (four UTF-8 bytes, a surrogate pair in UTF-16) is one "?".
  EXPECT_EQ(Utf8ToGbk("a\xF0\x9F\x98\x80" "b"), "a?b");
  EXPECT_EQ(Utf16ToGbk(u"x\U0001F600"), "x?");
  // Korean Hangul is not in CP936.
  EXPECT_EQ(Utf8ToGbk("\xED\x95\x9C"), "?");
}

TEST(Encoding, MalformedInputNeverStopsConversion) {
  EXPECT_EQ(Utf8ToGbk("a\x80" "b\xE4\xB8" "c"), "a?b?c");
  // A lead byte with an invalid trail: one "?", then the next byte reads on its own.
  EXPECT_EQ(GbkToUtf8("\x81\x20z"), "? z");
  EXPECT_EQ(GbkToUtf8("end\xD6"), "end?");
  EXPECT_EQ(GbkToUtf8("\x80"), "\xE2\x82\xAC");  // the euro sign of code page 936
}

TEST(Encoding, FileSystemNamesAreUtf8) {
  EXPECT_EQ(FsPath(Utf8ToGbk("下载配置.xml")).string(), "下载配置.xml");
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Characters CP936 lacks, with their GB18030 bytes: an emoji, the bullet, U+20000, U+2A6A5.
struct Beyond {
  const char* utf8;
  const char* gb18030;
} const kBeyondGbk[] = {
    {"😀", "\x94\x39\xFC\x36"},
    {"•", "\x81\x36\xA6\x31"},
    {"𠀀", "\x95\x32\x82\x36"},
    {"𪚥", "\x98\x35\xEE\x37"},
};

TEST(Gb18030Text, HoldsEveryCharacterAndKeepsCp936Bytes) {
  std::string utf8 = "第一章 €";
  Text held = Utf8ToGbk("第一章 €");
  for (const Beyond& b : kBeyondGbk) {
    EXPECT_EQ(Utf8ToGb18030(b.utf8), b.gb18030) << b.utf8;
    EXPECT_EQ(Gb18030ToUtf8(b.gb18030), b.utf8) << b.utf8;
    utf8 += b.utf8;
    held += b.gb18030;
  }
  EXPECT_EQ(Utf8ToGb18030(utf8), held);
  EXPECT_EQ(Gb18030ToUtf8(held), utf8);
  EXPECT_EQ(Utf16ToGb18030(Utf8ToUtf16(utf8)), held);
  EXPECT_EQ(Gb18030ToUtf16(held), Utf8ToUtf16(utf8));
  // CP936 text, malformed bytes included, reads as the CP936 functions read it.
  for (const Text& cp936 : {Utf8ToGbk("天玄记（上）“引号”…"), Text("\x81\x20z"), Text("end\xD6"),
                            Text("\x80"), Text("\x94\x39\xFC")}) {
    EXPECT_EQ(Gb18030ToUtf8(cp936), GbkToUtf8(cp936)) << cp936;
  }
  // A character GB18030 places on a double-byte code that CP936 does not use.
  EXPECT_EQ(Utf8ToGb18030("\xEE\x93\x86"), "\xA1\x40");  // U+E4C6
  EXPECT_EQ(Gb18030ToUtf8("\xA1\x40"), "\xEE\x93\x86");
}

TEST(Gb18030Text, GbkKeepsWhatCp936HasAndCountsTheRest) {
  std::string utf8 = "甲";
  for (const Beyond& b : kBeyondGbk) utf8 += std::string(b.utf8) + "乙";
  utf8 += "\xEE\x93\x86€";  // U+E4C6 (GB18030's A1 40) and the euro sign (CP936's 0x80)
  size_t replaced = 0;
  const Text gbk = Gb18030ToGbk(Utf8ToGb18030(utf8), &replaced);
  EXPECT_EQ(gbk, Utf8ToGbk("甲?乙?乙?乙?乙?") + "\x80");
  EXPECT_EQ(replaced, 5u);
  size_t direct = 0;
  EXPECT_EQ(Utf8ToGbk(utf8, &direct), gbk);
  EXPECT_EQ(direct, 5u);
  // Malformed input is no character that was lost, and bytes that are no character pass.
  size_t none = 0;
  EXPECT_EQ(Utf8ToGbk("a\x80z", &none), "a?z");
  EXPECT_EQ(Gb18030ToGbk("\x81\x20\xFF", &none), "\x81\x20\xFF");
  EXPECT_EQ(none, 0u);
}

TEST(BookEncoding, EachEncodingWritesAndReadsTheWholeText) {
  std::string utf8 = "章€\r\n";
  std::string fourBytes;
  for (const Beyond& b : kBeyondGbk) {
    utf8 += b.utf8;
    fourBytes += b.gb18030;
  }
  const Text held = Utf8ToGbk("章") + "\x80\r\n" + fourBytes;
  struct Case {
    BookEncoding encoding;
    std::string bytes;
    size_t replaced;
    std::string readBack;  // UTF-8
  } const cases[] = {
      {BookEncoding::kGbk, Utf8ToGbk("章") + "\x80\r\n????", 4, "章€\r\n????"},
      {BookEncoding::kGb18030, Utf8ToGbk("章") + "\xA2\xE3\r\n" + fourBytes, 0, utf8},
      {BookEncoding::kUtf8, utf8, 0, utf8},
  };
  for (const Case& c : cases) {
    const std::string_view name = BookEncodingName(c.encoding);
    size_t replaced = 0;
    EXPECT_EQ(ToBookEncoding(held, c.encoding, &replaced), c.bytes) << name;
    EXPECT_EQ(replaced, c.replaced) << name;
    replaced = 0;
    EXPECT_EQ(Utf8ToBookEncoding(utf8, c.encoding, &replaced), c.bytes) << name;
    EXPECT_EQ(replaced, c.replaced) << name;
    EXPECT_EQ(BookEncodingToUtf8(c.bytes, c.encoding), c.readBack) << name;
    EXPECT_EQ(FromBookEncoding(c.bytes, c.encoding), Utf8ToGb18030(c.readBack)) << name;
  }
  // A byte-order mark that an editor put before UTF-8 is no part of the text.
  EXPECT_EQ(FromBookEncoding("\xEF\xBB\xBFok", BookEncoding::kUtf8), "ok");
  EXPECT_EQ(BookEncodingToUtf8("\xEF\xBB\xBFok\xC3", BookEncoding::kUtf8), "ok?");
}

TEST(BookEncoding, NamesAndSpellings) {
  for (BookEncoding e : {BookEncoding::kGbk, BookEncoding::kGb18030, BookEncoding::kUtf8}) {
    EXPECT_EQ(BookEncodingNamed(BookEncodingName(e)), e);
    EXPECT_EQ(BookEncodingNamed(BookEncodingOption(e)), e);
  }
  EXPECT_EQ(BookEncodingName(BookEncoding::kGb18030), "GB18030");
  EXPECT_EQ(BookEncodingOption(BookEncoding::kUtf8), "utf-8");
  EXPECT_EQ(BookEncodingNamed("Utf-8"), BookEncoding::kUtf8);
  EXPECT_EQ(BookEncodingNamed("big5"), std::nullopt);
  EXPECT_EQ(BookEncodingNamed(""), std::nullopt);
}

}  // namespace
}  // namespace qv
