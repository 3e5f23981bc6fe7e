// What the reader asks of the books' text: the encoding of chapter files and books, simplified /
// traditional conversion and one title per chapter.
#pragma once

#include "text/encoding.h"
#include "text/script_conversion.h"

namespace qv {

struct BookTextOptions {
  BookEncoding encoding = BookEncoding::kGbk;             // 书籍编码
  ScriptConversion conversion = ScriptConversion::kNone;  // 繁简转换
  bool dedupTitle = false;                                // 去除重复标题
  bool operator==(const BookTextOptions&) const = default;
};

}  // namespace qv
