// Simplified / traditional Chinese through OpenCC, on UTF-8 text: its t2s and s2t
// configurations (phrases first, then single characters).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv {

enum class ScriptConversion { kNone, kToSimplified, kToTraditional };

// As a setting shows it (UTF-8): "不转换", "转为简体", "转为繁体".
std::string_view ScriptConversionName(ScriptConversion conversion);
// As the command line spells it: "t2s", "s2t"; empty for kNone.
std::string_view ScriptConversionOption(ScriptConversion conversion);
// The conversion a name or spelling stands for (spellings in any letter case); none for another
// text.
std::optional<ScriptConversion> ScriptConversionNamed(std::string_view name);

// One OpenCC converter, open for as long as the object lives. One thread at a time.
class ScriptConverter {
 public:
  explicit ScriptConverter(ScriptConversion conversion);
  ~ScriptConverter();
  ScriptConverter(const ScriptConverter&) = delete;
  ScriptConverter& operator=(const ScriptConverter&) = delete;

  ScriptConversion conversion() const { return conversion_; }
  // Whether the converter is ready (always for kNone); when not, why (UTF-8).
  bool ok() const { return conversion_ == ScriptConversion::kNone || handle_ != nullptr; }
  const std::string& error() const { return error_; }

  // The UTF-8 text in the other script; unchanged for kNone or a converter that is not ready.
  std::string Convert(std::string_view utf8) const;

 private:
  ScriptConversion conversion_;
  void* handle_ = nullptr;  // opencc_t
  std::string error_;
};

}  // namespace qv
