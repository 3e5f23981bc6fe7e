/*
 * Loads the rule file afresh for each RuleStore operation through LoadedFile, which parses the
 * bytes and finds the root element. Reads walk the root's children by 1-based position and decode
 * attribute values. Changes edit the parsed tree, then go through LoadedFile::Save. Save parses
 * its own output again and compares it with the tree before it replaces the file atomically, so a
 * tree that would not read back as the same rules is not written.
 */
#include "rules/rule_store.h"

#include <algorithm>
#include <system_error>

#include "rules/default_rules.h"
#include "rules/safe_file.h"
#include "rules/xml_tree.h"
#include "text/address.h"
#include "text/encoding.h"

namespace qv {

const Text& RuleFileName() {
  static const Text name = Utf8ToGbk("下载配置.xml");
  return name;
}

const Text& RuleRootName() {
  static const Text name = Utf8ToGbk("小说站点");
  return name;
}

bool IsStorableRuleName(std::string_view storedName) {
  // A name may not be empty or hold a space. Its first byte may not be one that would turn the tag
  // into a declaration ('!'), a processing instruction ('?') or a closing tag ('/').
  if (storedName.empty() || storedName.find(' ') != std::string_view::npos) return false;
  const char first = storedName.front();
  return first != '!' && first != '?' && first != '/';
}

namespace {

// Declared ahead because SameElement and SameElements call each other for child lists.
bool SameElements(const std::vector<XmlElement>& a, const std::vector<XmlElement>& b);

// Whether two elements hold the same rules: names, attribute names and decoded values, texts.
bool SameElement(const XmlElement& a, const XmlElement& b) {
  // Names and texts compare as raw bytes. Attributes compare by position, so the same attributes
  // in another order count as different. Their values compare after TextDecode, so two encodings
  // of one value count as equal.
  if (a.name != b.name || a.text != b.text || a.attributes.size() != b.attributes.size()) {
    return false;
  }
  for (size_t i = 0; i < a.attributes.size(); ++i) {
    if (a.attributes[i].name != b.attributes[i].name ||
        TextDecode(a.attributes[i].value) != TextDecode(b.attributes[i].value)) {
      return false;
    }
  }
  return SameElements(a.children, b.children);
}

bool SameElements(const std::vector<XmlElement>& a, const std::vector<XmlElement>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!SameElement(a[i], b[i])) return false;
  }
  return true;
}

RuleSaveResult Refusal(RuleSaveError error, Text reason) { return {error, std::move(reason)}; }

RuleSaveResult NoSuchRule(int position) {
  // The ASCII digits of to_string sit between the two CP936 parts; position 3 gives 没有第3条规则.
  return Refusal(RuleSaveError::kNoSuchRule,
                 Utf8ToGbk("没有第") + std::to_string(position) + Utf8ToGbk("条规则"));
}

RuleSaveResult BadName() {
  return Refusal(RuleSaveError::kBadName,
                 Utf8ToGbk("规则名不能为空，不能含空格，也不能以 ! ? / 开头"));
}

// One loaded rule file. `root` is null when the file is missing, unreadable or has no root;
// then nothing is read from it and nothing is written back.
class LoadedFile {
 public:
  explicit LoadedFile(const std::filesystem::path& path) : path_(path) {
    std::optional<std::string> bytes = ReadFileBytes(path);
    if (!bytes) {
      std::error_code ec;
      // missing_ is set only when symlink_status reports not_found. Any other failure, including
      // one that leaves an error in ec, counts as unreadable.
      missing_ =
          std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found;
      return;
    }
    // A parse failure or a missing root leaves root_ null, so the file reads as no rules and
    // Unchangeable gives the unreadable reason.
    if (std::optional<XmlDocument> doc = ParseXml(*bytes)) {
      doc_ = std::move(*doc);
      root_ = doc_.FindRoot(RuleRootName());
    }
  }

  // root_ points into doc_, so a copy would point into the other object's tree; copying is
  // therefore deleted.
  LoadedFile(const LoadedFile&) = delete;
  LoadedFile& operator=(const LoadedFile&) = delete;

  XmlElement* root() { return root_; }

  // Why nothing can be changed in this file (with a root: done).
  RuleSaveResult Unchangeable() const {
    // With a root the result is the default one, kNone with an empty reason.
    if (root_ != nullptr) return {};
    return Refusal(RuleSaveError::kNoRuleFile,
                   Utf8ToGbk(missing_ ? "规则文件不存在" : "规则文件无法读取，未作改动"));
  }

  // The rule at a 1-based position, or null.
  XmlElement* Rule(int position) {
    if (root_ == nullptr || position < 1 ||
        static_cast<size_t>(position) > root_->children.size()) {
      return nullptr;
    }
    return &root_->children[static_cast<size_t>(position) - 1];
  }

  // Writes the tree back, but only when the bytes read back as the same rules: a file this
  // save would make unreadable or change is not written.
  RuleSaveResult Save() {
    // The comparison covers every top-level element of the document, not only the root.
    if (root_ == nullptr) return Unchangeable();
    const Text bytes = WriteXml(doc_);
    const std::optional<XmlDocument> again = ParseXml(bytes);
    if (!again || !SameElements(again->elements, doc_.elements)) {
      return Refusal(RuleSaveError::kNotReadBack,
                     Utf8ToGbk("规则文件写出后读不回同样的规则，未保存"));
    }
    // On failure the error number from ReplaceFileAtomically becomes readable text appended to the
    // reason.
    return WriteRuleFile(path_, bytes);
  }

  static RuleSaveResult WriteRuleFile(const std::filesystem::path& path, std::string_view bytes) {
    int error = 0;
    if (ReplaceFileAtomically(path, bytes, &error)) return {};
    return Refusal(RuleSaveError::kWriteFailed,
                   Utf8ToGbk("无法写入规则文件：") + FileErrorText(error));
  }

 private:
  std::filesystem::path path_;
  XmlDocument doc_;
  XmlElement* root_ = nullptr;
  bool missing_ = false;
};

Text StoredValue(const XmlElement& rule, RuleField field) {
  // Gives the raw, still encoded value. A missing attribute gives an empty text, so a missing
  // field reads the same as an empty one.
  const XmlAttribute* a = rule.FindAttribute(RuleFieldName(field));
  return a != nullptr ? a->value : Text();
}

// An optional setting: its attribute holds `value` when it is not empty and is gone when it is.
void SetOptionalAttribute(XmlElement& rule, const Text& name, const Text& value) {
  auto& attributes = rule.attributes;
  const auto it = std::find_if(attributes.begin(), attributes.end(),
                               [&](const XmlAttribute& a) { return a.name == name; });
  if (value.empty()) {
    if (it != attributes.end()) attributes.erase(it);
  } else if (it != attributes.end()) {
    it->value = TextEncode(value);
  } else {
    // A new setting goes after all existing attributes.
    attributes.push_back({name, TextEncode(value)});
  }
}

const std::optional<Text>& ChangeOf(const RuleChange& change, RuleField field) {
  switch (field) {
    case RuleField::kSite:
      return change.site;
    case RuleField::kListPattern:
      return change.listPattern;
    case RuleField::kTitlePattern:
      return change.titlePattern;
    case RuleField::kAuthorPattern:
      return change.authorPattern;
    case RuleField::kLeftMarker:
      return change.leftMarker;
    case RuleField::kRightMarker:
      return change.rightMarker;
    case RuleField::kPageCapture:
      break;
  }
  // kPageCapture, and any value not covered by a case, returns pageCapture.
  return change.pageCapture;
}

}  // namespace

std::filesystem::path RuleStore::FilePath() const {
  // An explicit file wins. Without a directory the bare name resolves against the current
  // directory.
  if (!file_.empty()) return file_;
  if (directory_.empty()) return FsPath(RuleFileName());
  return FsPath(directory_) / FsPath(RuleFileName());
}

RuleSaveResult RuleStore::EnsureFile() const {
  const std::filesystem::path path = FilePath();
  // Stale temporaries are cleared before the check, even when the file already exists.
  RemoveStaleTemporaries(path.parent_path());
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::symlink_status(path, ec);
  // An error in ec leaves a type other than not_found, so a file whose presence cannot be checked
  // is never replaced with the defaults.
  if (st.type() != std::filesystem::file_type::not_found) return {};  // present, or not knowable
  return LoadedFile::WriteRuleFile(path, DefaultRuleFileBytes());
}

std::vector<Text> RuleStore::ListNames() const {
  LoadedFile file(FilePath());
  std::vector<Text> names;
  if (file.root() == nullptr) return names;
  for (const XmlElement& rule : file.root()->children) names.push_back(TextDecode(rule.name));
  return names;
}

RuleReading RuleStore::ReadRule(int position, RuleFieldSet wanted) const {
  RuleReading reading;
  ReadRule(position, wanted, reading);
  return reading;
}

void RuleStore::ReadRule(int position, RuleFieldSet wanted, RuleReading& into) const {
  // A rule that is not there gives null, and every wanted field then reads as an empty text, with
  // false for page capture.
  LoadedFile file(FilePath());
  const XmlElement* rule = file.Rule(position);
  const auto read = [&](RuleField f) {
    return rule != nullptr ? TextDecode(StoredValue(*rule, f)) : Text();
  };
  if (wanted.Has(RuleField::kSite)) into.site = read(RuleField::kSite);
  if (wanted.Has(RuleField::kListPattern)) {
    into.listPattern = read(RuleField::kListPattern);
  }
  if (wanted.Has(RuleField::kTitlePattern)) {
    into.titlePattern = read(RuleField::kTitlePattern);
  }
  if (wanted.Has(RuleField::kAuthorPattern)) into.authorPattern = read(RuleField::kAuthorPattern);
  if (wanted.Has(RuleField::kLeftMarker)) into.leftMarker = read(RuleField::kLeftMarker);
  if (wanted.Has(RuleField::kRightMarker)) into.rightMarker = read(RuleField::kRightMarker);
  if (wanted.Has(RuleField::kPageCapture)) {
    into.pageCapture = read(RuleField::kPageCapture) == TrueText();
  }
  // Every setting is overwritten, whatever fields are wanted. An absent attribute sets it to
  // empty, so nothing stays in `into` from an earlier read.
  for (RuleSetting s : kRuleSettings) {
    const XmlAttribute* a = rule != nullptr ? rule->FindAttribute(RuleSettingName(s)) : nullptr;
    into.settings.Field(s) = a != nullptr ? TextDecode(a->value) : Text();
  }
}

RuleSaveResult RuleStore::WriteRule(int position, const RuleChange& change) const {
  LoadedFile file(FilePath());
  if (file.root() == nullptr) return file.Unchangeable();
  // The outcome stays kNoSuchRule when the position is out of range. The unchanged tree is saved
  // anyway.
  RuleSaveResult outcome = NoSuchRule(position);
  if (XmlElement* rule = file.Rule(position)) {
    outcome = {};
    if (change.ruleName) {
      Text name = TextEncode(*change.ruleName);
      // The name is checked in encoded form. A refused name keeps the old one and sets kBadName,
      // while the field and setting changes still go ahead.
      if (IsStorableRuleName(name)) {
        rule->name = std::move(name);
      } else {
        outcome = BadName();
      }
    }
    for (RuleField f : kRuleFields) {
      const std::optional<Text>& value = ChangeOf(change, f);
      if (!value) continue;
      // Only an attribute that already exists is updated. A missing field attribute stays missing.
      if (XmlAttribute* a = rule->FindAttribute(RuleFieldName(f))) a->value = TextEncode(*value);
    }
    for (RuleSetting s : kRuleSettings) {
      const std::optional<Text>& value = change.Setting(s);
      if (value) SetOptionalAttribute(*rule, RuleSettingName(s), *value);
    }
  }
  RuleSaveResult saved = file.Save();
  // A failed save outranks the outcome. Otherwise the outcome is kNone, kBadName or kNoSuchRule.
  return saved ? outcome : saved;
}

RuleSaveResult RuleStore::AddRule(const SiteRule& rule) const {
  LoadedFile file(FilePath());
  XmlElement* root = file.root();
  if (root == nullptr) return file.Unchangeable();
  const Text name = TextEncode(rule.ruleName);
  if (!IsStorableRuleName(name)) return BadName();
  // The empty element is appended first. The loop then fills the first element with that name.
  // With rules A and B, adding B fills only the earlier B's missing attributes, keeps its values,
  // and leaves the new B bare.
  root->children.push_back(XmlElement{name, {}, {}, {}});
  for (XmlElement& e : root->children) {
    if (e.name != name) continue;
    for (RuleField f : kRuleFields) {
      if (e.FindAttribute(RuleFieldName(f)) == nullptr) {
        // Field attributes are added in kRuleFields order, each encoded from the SiteRule.
        e.attributes.push_back({RuleFieldName(f), TextEncode(rule.Field(f))});
      }
    }
    for (RuleSetting s : kRuleSettings) {
      const Text& value = rule.settings.Field(s);
      // An empty setting adds no attribute.
      if (!value.empty() && e.FindAttribute(RuleSettingName(s)) == nullptr) {
        e.attributes.push_back({RuleSettingName(s), TextEncode(value)});
      }
    }
    break;
  }
  return file.Save();
}

RuleSaveResult RuleStore::DeleteRule(int position) const {
  LoadedFile file(FilePath());
  if (file.root() == nullptr) return file.Unchangeable();
  const bool found = file.Rule(position) != nullptr;
  if (found) {
    auto& children = file.root()->children;
    children.erase(children.begin() + (position - 1));
  }
  RuleSaveResult saved = file.Save();
  // After a successful save, a position that held no rule reports kNoSuchRule. A failed save is
  // reported as it is.
  return saved && !found ? NoSuchRule(position) : saved;
}

std::vector<Text> RuleStore::RuleHosts(const std::function<void()>& pump) const {
  LoadedFile file(FilePath());
  std::vector<Text> hosts;
  if (file.root() == nullptr) return hosts;
  for (const XmlElement& rule : file.root()->children) {
    // Each rule yields exactly one entry, even without a 网址, so index i always matches position i
    // + 1.
    hosts.push_back(HostOfAddress(TextDecode(StoredValue(rule, RuleField::kSite))));
    if (pump) pump();
  }
  return hosts;
}

int FindRuleIndex(std::string_view host, const std::function<void()>& pump,
                  const RuleStore& store) {
  const std::vector<Text> hosts = store.RuleHosts(pump);
  for (size_t i = 0; i < hosts.size(); ++i) {
    if (hosts[i] == host) return static_cast<int>(i);
    // Within FindRuleIndex, pump runs once per rule while the list is built, and once more for
    // each rule that does not match.
    if (pump) pump();
  }
  return -1;
}

}  // namespace qv
