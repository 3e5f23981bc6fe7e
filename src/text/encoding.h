// Conversion between the program's text and Unicode (UTF-8, UTF-16), and the encodings a book
// can be written in.
//
// The Utf*ToGbk functions are code page 936 alone: a character CP936 cannot hold becomes "?";
// a malformed input byte or sequence becomes "?" too and never stops the conversion.
// GbkToUtf8/GbkToUtf16 read the whole of the program's text, as the Gb18030 ones do. The
// Gb18030 functions read and write the whole of the program's text (see gbk_text.h): CP936
// bytes for every character CP936 has (the euro sign as its 0x80), GB18030's bytes for every
// other, so no character is lost; for CP936 text they give what the Gbk functions give. Every
// function here is safe to call from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "text/gbk_text.h"

namespace qv {

std::u16string GbkToUtf16(std::string_view gbk);
Text Utf16ToGbk(std::u16string_view utf16);
std::string GbkToUtf8(std::string_view gbk);
// With `replaced`, the number of characters that became "?" because CP936 lacks them is added
// to *replaced (malformed input is not counted).
Text Utf8ToGbk(std::string_view utf8, size_t* replaced = nullptr);
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

std::string Gb18030ToUtf8(std::string_view text);
Text Utf8ToGb18030(std::string_view utf8);
std::u16string Gb18030ToUtf16(std::string_view text);
Text Utf16ToGb18030(std::u16string_view utf16);

// The text with every character CP936 lacks (four-byte characters, and the double-byte codes
// GB18030 adds) as "?", their number added to *replaced. Everything else keeps its bytes.
Text Gb18030ToGbk(std::string_view text, size_t* replaced = nullptr);

// UTF-8 with every malformed sequence as "?" and a leading byte-order mark dropped.
std::string ValidUtf8(std::string_view utf8);

// Whether UTF-8 text holds nothing but spaces, tabs, ideographic and no-break spaces.
bool IsBlankUtf8(std::string_view utf8);

// The file-system name of a CP936 path: converted to UTF-8 at the file-system edge, as the
// desktop shows it. Every path the program opens goes through here.
std::filesystem::path FsPath(std::string_view gbkPath);

// ---- the encoding of chapter files and books ----------------------------------------------

enum class BookEncoding { kGbk, kGb18030, kUtf8 };

// As a setting shows it: "GBK", "GB18030", "UTF-8".
std::string_view BookEncodingName(BookEncoding encoding);
// As the command line spells it: "gbk", "gb18030", "utf-8".
std::string_view BookEncodingOption(BookEncoding encoding);
// The encoding a name or spelling stands for, in any letter case; none for another text.
std::optional<BookEncoding> BookEncodingNamed(std::string_view name);

// The program's text as bytes of `encoding`. GBK: Gb18030ToGbk (the characters replaced are
// added to *replaced); GB18030: the text as it is, the euro sign as GB18030's A2 E3; UTF-8:
// converted, without a byte-order mark.
Text ToBookEncoding(std::string_view text, BookEncoding encoding, size_t* replaced = nullptr);
// Bytes of `encoding` as the program's text (a UTF-8 byte-order mark is dropped).
Text FromBookEncoding(std::string_view bytes, BookEncoding encoding);

// The same with UTF-8 on the other side, without the program's text in between.
Text Utf8ToBookEncoding(std::string_view utf8, BookEncoding encoding, size_t* replaced = nullptr);
std::string BookEncodingToUtf8(std::string_view bytes, BookEncoding encoding);

}  // namespace qv
