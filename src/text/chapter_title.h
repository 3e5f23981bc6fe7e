// One title per chapter: the body's first line left out when it only repeats the title.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace qv {

// What of a title (UTF-8) counts when two are compared: spaces and punctuation (ASCII, CJK,
// full-width) left out, full-width letters and digits as ASCII, letters in lower case.
std::u16string TitleKey(std::string_view utf8);

// Whether `line` says the same as `title` by TitleKey; never when the title's key is empty.
bool RepeatsTitle(std::string_view line, std::string_view title);

// `body` (UTF-8) without its first line that holds more than white space, with that line's
// line end, when that line repeats one of `titles`; otherwise `body` as it is.
std::string WithoutRepeatedTitle(std::string_view body,
                                 std::initializer_list<std::string_view> titles);

}  // namespace qv
