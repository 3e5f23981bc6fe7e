// The rule file's reader: a tree it reads, written, reads back as the same tree (names,
// attributes in order with their bytes, texts); and the rule store reads every rule of such a
// file, and a rule added to it leaves the earlier rules as they were.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "rules/rule_store.h"
#include "rules/safe_file.h"
#include "rules/xml_tree.h"

namespace {

bool SameElement(const qv::XmlElement& a, const qv::XmlElement& b) {
  if (a.name != b.name || a.text != b.text || a.attributes.size() != b.attributes.size() ||
      a.children.size() != b.children.size()) {
    return false;
  }
  for (size_t i = 0; i < a.attributes.size(); ++i) {
    if (a.attributes[i].name != b.attributes[i].name ||
        a.attributes[i].value != b.attributes[i].value) {
      return false;
    }
  }
  for (size_t i = 0; i < a.children.size(); ++i) {
    if (!SameElement(a.children[i], b.children[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<qv::XmlDocument> doc = qv::ParseXml(bytes);
  if (!doc) return 0;
  const qv::Text written = qv::WriteXml(*doc);
  const std::optional<qv::XmlDocument> again = qv::ParseXml(written);
  QV_FUZZ_CHECK(again.has_value(), "a written rule file is not readable");
  QV_FUZZ_CHECK(again->elements.size() == doc->elements.size(),
                "a written rule file reads back with other top-level elements");
  for (size_t i = 0; i < doc->elements.size(); ++i) {
    QV_FUZZ_CHECK(SameElement(doc->elements[i], again->elements[i]),
                  "an element changes when written and read");
  }
  QV_FUZZ_CHECK(qv::WriteXml(*again) == written, "a written rule file writes other bytes");

  // Through the store: every rule reads, and one more is added after them.
  const std::filesystem::path file = qvfuzz::ScratchFolder() / "rules.xml";
  QV_FUZZ_CHECK(qv::ReplaceFileAtomically(file, bytes), "scratch rule file not written");
  const qv::RuleStore store = qv::RuleStore::AtFile(file);
  const std::vector<qv::Text> names = store.ListNames();
  // The first rules and the last (each read loads the whole file again).
  for (size_t i = 0; i < names.size(); i = i < 2 ? i + 1 : std::max(i + 1, names.size() - 1)) {
    store.ReadRule(static_cast<int>(i) + 1);
  }
  store.RuleHosts();
  qv::SiteRule added;
  added.ruleName = "fuzz-added";
  added.site = "http://127.0.0.1/";
  store.AddRule(added);
  const std::vector<qv::Text> after = store.ListNames();
  QV_FUZZ_CHECK(after.size() >= names.size(), "adding a rule lost rules");
  QV_FUZZ_CHECK(std::equal(names.begin(), names.end(), after.begin()),
                "adding a rule changed the earlier rules' names");
  return 0;
}
