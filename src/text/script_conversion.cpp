/*
 * Maps each ScriptConversion to the name a setting shows and the spelling the command line uses,
 * and back again, and wraps one OpenCC handle that converts UTF-8 text. The constructor opens the
 * configuration for the chosen direction; if that fails it keeps the handle null and stores a
 * message in error_. The destructor closes the handle, and Convert returns its input unchanged
 * whenever there is no handle.
 */
#include "text/script_conversion.h"

#include <opencc/opencc.h>

#include <memory>

#include "text/gbk_text.h"

namespace qv {
namespace {

// The order in which ScriptConversionNamed tries the conversions.
constexpr ScriptConversion kAll[] = {ScriptConversion::kNone, ScriptConversion::kToSimplified,
                                     ScriptConversion::kToTraditional};

struct ConvertedFree {
  void operator()(char* p) const { opencc_convert_utf8_free(p); }
};

}  // namespace

// kNone, and any value outside the enum, fall through to "不转换".
std::string_view ScriptConversionName(ScriptConversion conversion) {
  switch (conversion) {
    case ScriptConversion::kToSimplified:
      return "转为简体";
    case ScriptConversion::kToTraditional:
      return "转为繁体";
    case ScriptConversion::kNone:
      break;
  }
  return "不转换";
}

std::string_view ScriptConversionOption(ScriptConversion conversion) {
  switch (conversion) {
    case ScriptConversion::kToSimplified:
      return "t2s";
    case ScriptConversion::kToTraditional:
      return "s2t";
    case ScriptConversion::kNone:
      break;
  }
  return {};
}

// A name must match exactly as written, while a spelling matches after ASCII lowering, so "T2S"
// gives kToSimplified. The empty check keeps an empty name from matching kNone's empty spelling,
// so "" gives none.
std::optional<ScriptConversion> ScriptConversionNamed(std::string_view name) {
  const Text lower = AsciiLower(name);
  for (ScriptConversion c : kAll) {
    if (name == ScriptConversionName(c)) return c;
    if (!lower.empty() && lower == ScriptConversionOption(c)) return c;
  }
  return std::nullopt;
}

ScriptConverter::ScriptConverter(ScriptConversion conversion) : conversion_(conversion) {
  if (conversion_ == ScriptConversion::kNone) return;
  const char* config = conversion_ == ScriptConversion::kToSimplified
                           ? OPENCC_DEFAULT_CONFIG_TRAD_TO_SIMP
                           : OPENCC_DEFAULT_CONFIG_SIMP_TO_TRAD;
  opencc_t h = opencc_open(config);
  // opencc_open reports failure as (opencc_t)-1, not as null. handle_ then stays null, and ok() is
  // false.
  if (h == reinterpret_cast<opencc_t>(-1)) {
    const char* why = opencc_error();
    error_ = std::string("OpenCC ") + config + ": " + (why != nullptr ? why : "cannot be opened");
    return;
  }
  handle_ = h;
}

ScriptConverter::~ScriptConverter() {
  if (handle_ != nullptr) opencc_close(handle_);
}

std::string ScriptConverter::Convert(std::string_view utf8) const {
  if (handle_ == nullptr || utf8.empty()) return std::string(utf8);
  // OpenCC reads up to a zero byte: each piece between zero bytes goes on its own.
  std::string out;
  out.reserve(utf8.size());
  // For example, "ab\0cd" is converted as "ab" and "cd" with the zero byte put back between them.
  // For "ab\0", the empty piece after the zero is skipped.
  size_t start = 0;
  while (true) {
    const size_t zero = utf8.find('\0', start);
    const std::string_view piece =
        utf8.substr(start, zero == std::string_view::npos ? zero : zero - start);
    if (!piece.empty()) {
      const std::unique_ptr<char, ConvertedFree> converted(
          opencc_convert_utf8(handle_, piece.data(), piece.size()));
      // If OpenCC returns null, the piece is kept unconverted.
      if (converted) {
        out += converted.get();
      } else {
        out.append(piece);
      }
    }
    if (zero == std::string_view::npos) break;
    out.push_back('\0');
    start = zero + 1;
  }
  return out;
}

}  // namespace qv
