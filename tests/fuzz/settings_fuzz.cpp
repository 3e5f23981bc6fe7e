// The settings file's reader: a file saved without a change reads back with the same values;
// a value set and saved reads back as set, and every other key keeps its value. The input is
// the file, a NUL, then the key and (after another NUL) the value to set.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "rules/safe_file.h"
#include "shell/settings.h"

namespace {

// The values of every key that the file's "key=value" lines may name, as `settings` reads them.
std::map<std::string, std::string> Values(const qv::Settings& settings, std::string_view file) {
  std::map<std::string, std::string> values;
  size_t start = 0;
  while (start <= file.size()) {
    const size_t end = std::min(file.find('\n', start), file.size());
    const std::string_view line = file.substr(start, end - start);
    const size_t eq = line.find('=');
    if (eq != std::string_view::npos) {
      std::string_view key = line.substr(0, eq);
      while (!key.empty() && (key.front() == ' ' || key.front() == '\t')) key.remove_prefix(1);
      while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
      if (key.starts_with("\xEF\xBB\xBF")) key.remove_prefix(3);
      values[std::string(key)] = settings.GetString(key, "\x01(none)");
    }
    start = end + 1;
  }
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\0');
  const std::string_view file = input.substr(0, cut);
  std::string_view key, value;
  if (cut != std::string_view::npos) {
    const std::string_view rest = input.substr(cut + 1);
    const size_t cut2 = rest.find('\0');
    key = rest.substr(0, cut2);
    value = cut2 == std::string_view::npos ? std::string_view() : rest.substr(cut2 + 1);
  }
  const std::filesystem::path path = qvfuzz::ScratchFolder() / "settings.ini";
  QV_FUZZ_CHECK(qv::ReplaceFileAtomically(path, file), "scratch settings not written");

  qv::Settings read(path);
  QV_FUZZ_CHECK(!read.LoadFailed(), "a settings file was not read");
  const std::map<std::string, std::string> before = Values(read, file);
  QV_FUZZ_CHECK(read.Save(), "unchanged settings were not saved");
  const std::optional<std::string> saved = qv::ReadFileBytes(path);
  QV_FUZZ_CHECK(saved.has_value(), "saved settings gone");
  QV_FUZZ_CHECK(Values(qv::Settings(path), file) == before,
                "settings saved without a change read back with other values");

  qv::Settings changed(path);
  if (!changed.SetString(key, value)) return 0;
  QV_FUZZ_CHECK(changed.Save(), "changed settings were not saved");
  const qv::Settings back(path);
  QV_FUZZ_CHECK(back.GetString(key, "\x01(none)") == value, "a value set and saved reads back otherwise");
  std::map<std::string, std::string> expected = before;
  std::map<std::string, std::string> now = Values(back, file);
  expected.erase(std::string(key));
  now.erase(std::string(key));
  QV_FUZZ_CHECK(now == expected, "setting one value changed another");
  return 0;
}
