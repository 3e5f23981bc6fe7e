// Simplified / traditional conversion through OpenCC, and its setting's names.
#include "text/script_conversion.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

TEST(ScriptConverter, ConvertsSentencesBothWays) {
  ScriptConverter toSimplified(ScriptConversion::kToSimplified);
  ScriptConverter toTraditional(ScriptConversion::kToTraditional);
  // Both converters must load before the cases run; when one cannot, its error() text is printed
  // and the test stops here.
  ASSERT_TRUE(toSimplified.ok()) << toSimplified.error();
  ASSERT_TRUE(toTraditional.ok()) << toTraditional.error();
  struct Case {
    const char* traditional;
    const char* simplified;
  } const cases[] = {
      {"這是一個測試。", "这是一个测试。"},
      {"憂鬱的臺灣烏龜", "忧郁的台湾乌龟"},
      {"第一章 風雲乍起\r\n　　少年握緊了手中的劍，望向遠處翻湧的雲海。",
       "第一章 风云乍起\r\n　　少年握紧了手中的剑，望向远处翻涌的云海。"},
  };
  // Each pair is checked in both directions, so every case must convert exactly back and forth.
  for (const Case& c : cases) {
    EXPECT_EQ(toSimplified.Convert(c.traditional), c.simplified);
    EXPECT_EQ(toTraditional.Convert(c.simplified), c.traditional);
  }
  // Phrases decide where one simplified character has two traditional ones.
  EXPECT_EQ(toTraditional.Convert("头发干燥，后来他发现了"), "頭髮乾燥，後來他發現了");
  // Characters of neither script, zero bytes and empty text pass unchanged.
  const std::string other = std::string("😀•𠀀𪚥 abc\0x", 21);
  // The length 21 keeps the zero byte and the x after it in the string: 19 bytes of UTF-8 for the
  // four symbols, the space and abc, then the zero and the x.
  EXPECT_EQ(toSimplified.Convert(other), other);
  EXPECT_EQ(toSimplified.Convert(""), "");
  ScriptConverter none(ScriptConversion::kNone);
  EXPECT_TRUE(none.ok());
  EXPECT_EQ(none.Convert("這是"), "這是");
}

TEST(ScriptConversion, NamesAndSpellings) {
  EXPECT_EQ(ScriptConversionName(ScriptConversion::kNone), "不转换");
  EXPECT_EQ(ScriptConversionName(ScriptConversion::kToSimplified), "转为简体");
  EXPECT_EQ(ScriptConversionName(ScriptConversion::kToTraditional), "转为繁体");
  for (ScriptConversion c : {ScriptConversion::kNone, ScriptConversion::kToSimplified,
                             ScriptConversion::kToTraditional}) {
    // Every setting's display name reads back as the same setting.
    EXPECT_EQ(ScriptConversionNamed(ScriptConversionName(c)), c);
  }
  // Short spellings are accepted as well, in either letter case.
  EXPECT_EQ(ScriptConversionNamed("t2s"), ScriptConversion::kToSimplified);
  EXPECT_EQ(ScriptConversionNamed("S2T"), ScriptConversion::kToTraditional);
  // An empty or unrecognised spelling gives no setting at all rather than a default one.
  EXPECT_EQ(ScriptConversionNamed(""), std::nullopt);
  EXPECT_EQ(ScriptConversionNamed("s2tw"), std::nullopt);
}

}  // namespace
}  // namespace qv
