/*
 * Tests for RuleStore and FindRuleIndex against a real rule file in a fresh temporary folder. They
 * cover creating the default file, reading and writing rules by 1-based position, the entity
 * encoding of stored values, optional setting attributes, and adding, renaming and deleting rules.
 * They also cover refusals when the file is missing or unreadable, and saves that fail or follow a
 * link. Helpers rebuild expected files in the writer's own form (declaration, then one CR LF TAB
 * line per rule), so most checks compare whole files byte for byte. FindRuleIndex returns a
 * 0-based index while ReadRule and WriteRule take 1-based positions, so index i is position i + 1.
 */
#include "rules/rule_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rules/default_rules.h"
#include "rules/xml_tree.h"
#include "rules_test_util.h"
#include "text/address.h"
#include "file_size_limit.h"

namespace qv {
namespace {

using testing::G;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// The declaration every written file starts with; FileOf puts it first so expected bytes match a
// save exactly.
constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"gb18030\"?>";

// The twenty default rule names in file order: entry i is position i + 1, so entry 7 is position
// 8, the one rule that OnlyTheTestRuleUsesPageCapture expects to have page capture.
const char* const kDefaultNames[] = {
    "58看书",     "青豆小说",   "Freexs免费小说网",   "悠读文学", "零点看书",
    "蕃茄小说",   "吾读小说网", "2345小说（仅测试）", "紫幽阁",   "摘阅网",
    "52中文网",   "燃文小说",   "一本读全本小说网",   "爪机书屋", "顶点小说",
    "梅语小说网", "79小说网",   "笔下文学",           "笔趣阁",   "易读",
};

// A rule line as the writer makes it, from UTF-8 source text.
Text Line(std::string_view utf8) { return "\r\n\t" + G(utf8); }

// A rule file from rule lines.
Text FileOf(std::initializer_list<Text> lines) {
  // Each line from Line already carries its leading CR LF TAB, so lines are joined with nothing
  // between them.
  Text out = Text(kDecl) + G("\r\n<小说站点>");
  for (const Text& l : lines) out += l;
  // An empty list gives an open and a close tag, not the self-closing root the writer makes once
  // the last rule is deleted, so DeleteRuleByPosition spells that file out by hand.
  return out + G("\r\n</小说站点>");
}

// Members are built in declaration order, so dir_ exists before store_ is given its path; swapping
// the two lines would hand the store the path of an unbuilt folder.
class RuleStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path FilePath() const { return dir_.path() / "下载配置.xml"; }
  std::string Bytes() const { return ReadBytes(FilePath()); }
  void Put(std::string_view bytes) const { WriteBytes(FilePath(), bytes); }
  // Returns 0 when stat fails. Tests compare inodes to tell a file that was replaced by a save
  // (new inode) from one left untouched (same inode).
  ino_t Inode() const {
    struct stat st {};
    return ::stat(FilePath().c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // Names of everything in the folder (to see that no temporary file stays behind).
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    // Lists the whole folder so a check can see both the rule file and any leftover temporary
    // file.
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  TempDir dir_;
  RuleStore store_{dir_.path().string()};
};

TEST_F(RuleStoreTest, EnsureFileWritesTheDefaultRulesIntoAnEmptyFolder) {
  ASSERT_FALSE(std::filesystem::exists(FilePath()));
  store_.EnsureFile();
  // The CP936 file name reaches the file system as UTF-8.
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"下载配置.xml"});
  const std::string bytes = Bytes();
  // The created file must equal the default bytes exactly; the checks below then pin down the
  // layout those bytes have.
  EXPECT_EQ(bytes, DefaultRuleFileBytes());

  ASSERT_TRUE(bytes.starts_with(Text(kDecl) + G("\r\n<小说站点>\r\n\t<58看书 网址=\"http://")));
  EXPECT_TRUE(bytes.ends_with(G("/>\r\n</小说站点>")));
  const std::optional<XmlDocument> doc = ParseXml(bytes);
  ASSERT_TRUE(doc.has_value());
  ASSERT_EQ(doc->elements.size(), 1u);
  const XmlElement& root = doc->elements[0];
  ASSERT_EQ(root.children.size(), 20u);
  for (size_t i = 0; i < 20; ++i) {
    const XmlElement& rule = root.children[i];
    EXPECT_EQ(rule.name, G(kDefaultNames[i]));
    EXPECT_TRUE(rule.text.empty());
    EXPECT_TRUE(rule.children.empty());
    // Each default rule carries the seven field attributes, in kRuleFields order, and nothing
    // else.
    ASSERT_EQ(rule.attributes.size(), 7u) << i;
    for (size_t f = 0; f < 7; ++f)
      EXPECT_EQ(rule.attributes[f].name, RuleFieldName(kRuleFields[f]));
    // One line per rule: CR LF TAB, the element, "/>".
    EXPECT_NE(bytes.find("\r\n\t<" + rule.name + " "), std::string::npos) << i;
  }

  // A file that is there is left alone, whatever it holds.
  Put("mine");
  // A second EnsureFile sees the file and leaves it as it is, even when "mine" is not XML at all.
  store_.EnsureFile();
  EXPECT_EQ(Bytes(), "mine");
}

TEST(RuleStoreCurrentDirectory, DefaultStoreUsesTheBareNameInTheCurrentDirectory) {
  TempDir programDir;
  const std::filesystem::path before = std::filesystem::current_path();
  // The current directory is switched so the store made without a folder resolves its bare file
  // name here.
  std::filesystem::current_path(programDir.path());
  RuleStore store;
  store.EnsureFile();
  const std::vector<Text> names = store.ListNames();
  // Restored before any ASSERT, because a failing ASSERT returns at once and would leave the
  // process in the temporary folder for later tests.
  std::filesystem::current_path(before);

  EXPECT_EQ(store.FilePath(), std::filesystem::path("下载配置.xml"));
  EXPECT_EQ(ReadBytes(programDir.path() / "下载配置.xml"), DefaultRuleFileBytes());
  ASSERT_EQ(names.size(), 20u);
  // Index 7 is position 8; the full-width brackets in that name must come through the read
  // unchanged.
  EXPECT_EQ(names[7], G("2345小说（仅测试）"));
}

TEST_F(RuleStoreTest, DefaultFileLoadsAndSavesByteForByte) {
  store_.EnsureFile();
  std::vector<Text> expected;
  for (const char* n : kDefaultNames) expected.push_back(G(n));
  EXPECT_EQ(store_.ListNames(), expected);

  const ino_t first = Inode();
  // The save rewrites the file even though nothing changed; the new inode shows the file was
  // replaced rather than rewritten in place.
  store_.WriteRule(1, {});  // changes nothing, saves all the same
  EXPECT_NE(Inode(), first);
  EXPECT_EQ(Bytes(), DefaultRuleFileBytes());

  // A field changed and changed back: every byte as before.
  const RuleReading r = store_.ReadRule(3);
  store_.WriteRule(3, {.leftMarker = "x"});
  EXPECT_NE(Bytes(), DefaultRuleFileBytes());
  store_.WriteRule(3, {.leftMarker = r.leftMarker});
  EXPECT_EQ(Bytes(), DefaultRuleFileBytes());
}

TEST_F(RuleStoreTest, DefaultPatternsKeepTheirLineEndBytes) {
  store_.EnsureFile();
  for (int round = 0; round < 2; ++round) {
    // Rules 7 and 9 have title patterns ending in CR LF and in a lone CR. The loop runs twice so
    // the second reading follows an unrelated save of rule 1, which must keep those end bytes.
    const Text wudu = store_.ReadRule(7, {RuleField::kTitlePattern}).titlePattern;
    EXPECT_EQ(wudu, "<h1>(.*?)</h1>\r\n");
    const Text ziyou = store_.ReadRule(9, {RuleField::kTitlePattern}).titlePattern;
    EXPECT_EQ(ziyou, "<h1>(.*?)</h1>\r");
    store_.WriteRule(1, {.site = "http://other/"});  // a save of something else keeps them
  }
}

TEST_F(RuleStoreTest, OnlyTheTestRuleUsesPageCapture) {
  store_.EnsureFile();
  for (int p = 1; p <= 20; ++p) {
    // Positions run 1 to 20; only position 8 reads true.
    EXPECT_EQ(store_.ReadRule(p, {RuleField::kPageCapture}).pageCapture, p == 8) << p;
  }
}

TEST_F(RuleStoreTest, DefaultRulesDecodeToTheirPatterns) {
  // Every stored default value is the encoding of what it decodes to: no stray "&", quote or
  // unfinished entity in the table.
  for (const SiteRule& rule : DefaultRuleSet()) {
    for (RuleField f : kRuleFields) {
      // Decoding and re-encoding each stored default must give back the stored bytes. This is what
      // lets a save that writes decoded values back through TextEncode reproduce the default file
      // byte for byte.
      EXPECT_EQ(TextEncode(TextDecode(rule.Field(f))), rule.Field(f)) << rule.ruleName;
    }
  }
  store_.EnsureFile();
  const RuleReading qingdou = store_.ReadRule(2);
  // Values read back decoded: stored entities become the quotes, backslashes and angle brackets a
  // pattern needs.
  EXPECT_EQ(qingdou.titlePattern, "var b_tit='(.*?)',b_id");
  EXPECT_EQ(qingdou.authorPattern, G("作者：<span><a href=\"/search.php\\?q=(.*?)( |\")"));
  EXPECT_EQ(store_.ReadRule(3).listPattern, "<td><a href=\\W(.*?)\\W>(.*?)</a></td>");
  const RuleReading zw52 = store_.ReadRule(11);
  EXPECT_EQ(zw52.listPattern,
            "<li style=.*?><a.*?href=['\"](.*?)[\"'].*?>(.*?)</a>.*?<a.*?href=['\"](.*?)['\"]"
            ".*?>(.*?)</a>\\s*?</li>");
  EXPECT_EQ(store_.ReadRule(8).leftMarker, G("正在玩命为您加载中，请稍后！"));
  EXPECT_EQ(store_.ReadRule(20).authorPattern, G("作者[:：]\\s*?(\\S+?)\\s"));
}

TEST_F(RuleStoreTest, EveryDefaultSiteIsFoundByItsOwnAddress) {
  store_.EnsureFile();
  const std::vector<Text> hosts = store_.RuleHosts();
  ASSERT_EQ(hosts.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    // ReadRule takes position i + 1, while RuleHosts and FindRuleIndex use index i.
    const Text address = store_.ReadRule(i + 1, {RuleField::kSite}).site;
    EXPECT_TRUE(address.starts_with("http://") && address.ends_with("/")) << address;
    EXPECT_EQ(hosts[i], HostOfAddress(address));
    // A deeper path on the same address still gives the same host, so each default rule is found
    // at its own index.
    EXPECT_EQ(FindRuleIndex(HostOfAddress(address + "book/1/"), {}, store_), i) << address;
  }
}

TEST_F(RuleStoreTest, ReadRuleGivesOnlyTheWantedFields) {
  Put(FileOf(
      {Line("<甲 网址=\"u\" 章节列表正则表达式=\"l\" 小说名正则表达式=\"t\" "
            "作者正则表达式=\"a\" 章节内容左侧=\"&lt;L\" 章节内容右侧=\"R&gt;\" 页面抓取=\"真\"/>"),
       Line("<乙 网址=\"v\"/>")}));
  RuleReading into;
  into.authorPattern = "kept";
  // Only the three named fields are written into the reading; "kept" shows the other fields are
  // not reset.
  store_.ReadRule(1, {RuleField::kSite, RuleField::kLeftMarker, RuleField::kPageCapture}, into);
  EXPECT_EQ(into.site, "u");
  // The stored "&lt;L" reads as "<L", and the value "真" of the page-capture attribute reads as
  // true.
  EXPECT_EQ(into.leftMarker, "<L");
  EXPECT_TRUE(into.pageCapture);
  EXPECT_EQ(into.authorPattern, "kept");
  EXPECT_EQ(into.listPattern, "");

  const RuleReading all = store_.ReadRule(1);
  EXPECT_EQ(all.listPattern, "l");
  EXPECT_EQ(all.titlePattern, "t");
  EXPECT_EQ(all.authorPattern, "a");
  EXPECT_EQ(all.rightMarker, "R>");

  // Missing attributes read empty and false; so does a rule that does not exist.
  const RuleReading partial = store_.ReadRule(2);
  EXPECT_EQ(partial.site, "v");
  EXPECT_EQ(partial.rightMarker, "");
  EXPECT_FALSE(partial.pageCapture);
  // Position 0, a negative position and position 3, one past the last of the two rules, all read
  // as an empty rule.
  for (int p : {0, -1, 3}) {
    const RuleReading none = store_.ReadRule(p);
    EXPECT_EQ(none.site, "") << p;
    EXPECT_FALSE(none.pageCapture) << p;
  }
}

TEST_F(RuleStoreTest, WriteRuleEncodesAndTouchesNothingElse) {
  store_.EnsureFile();
  const Text before = Bytes();
  const Text oldLeft = store_.ReadRule(5).leftMarker;
  const Text value = "<a href=\"x\">'&'</a>";
  store_.WriteRule(5, {.leftMarker = value});
  EXPECT_EQ(store_.ReadRule(5).leftMarker, value);

  // The file differs exactly in that value, stored encoded.
  const Text storedOld = TextEncode(oldLeft);
  const Text storedNew = "&lt;a href=&quot;x&quot;&gt;&apos;&amp;&apos;&lt;/a&gt;";
  Text expected = before;
  // The search starts at rule 5's own line so the same attribute in an earlier rule is not
  // matched.
  const size_t line = expected.find(G("\r\n\t<零点看书 "));
  const size_t at = expected.find(G("章节内容左侧=\"") + storedOld + "\"", line);
  ASSERT_NE(at, std::string::npos);
  // The expected file is the old bytes with only this value swapped. For example, < > " ' & become
  // &lt; &gt; &quot; &apos; &amp;.
  expected.replace(at + G("章节内容左侧=\"").size(), storedOld.size(), storedNew);
  EXPECT_EQ(Bytes(), expected);
}

TEST_F(RuleStoreTest, EmptyValueIsStoredAsTwoQuotes) {
  store_.EnsureFile();
  // An empty site must still be written, as ="", rather than dropping the attribute.
  store_.WriteRule(2, {.site = "", .pageCapture = G("真")});
  EXPECT_NE(Bytes().find(G("<青豆小说 网址=\"\" 章节列表正则表达式=")), std::string::npos);
  const RuleReading r = store_.ReadRule(2);
  EXPECT_EQ(r.site, "");
  EXPECT_TRUE(r.pageCapture);
  // The value "假" of the attribute reads as false, so the flag can be turned back off.
  store_.WriteRule(2, {.pageCapture = G("假")});
  EXPECT_FALSE(store_.ReadRule(2).pageCapture);
}

TEST_F(RuleStoreTest, WriteRuleNeverAddsAnAttribute) {
  const Text file = FileOf({Line("<甲 网址=\"u\"/>"), Line("<乙/>")});
  Put(file);
  // Rule 1 has only a site and rule 2 has no attributes; the changes to fields they lack are
  // dropped, so the file keeps its bytes.
  store_.WriteRule(1, {.authorPattern = "a", .pageCapture = G("真")});
  store_.WriteRule(2, {.site = "x"});
  EXPECT_EQ(Bytes(), file);
  EXPECT_EQ(store_.ReadRule(1).authorPattern, "");
  EXPECT_FALSE(store_.ReadRule(1).pageCapture);

  // Positions without a rule: nothing changes (the file is still rewritten), and the caller
  // hears of it.
  for (int p : {0, -1, 3}) {
    const RuleSaveResult result = store_.WriteRule(p, {.ruleName = "x", .site = "y"});
    EXPECT_EQ(result.error, RuleSaveError::kNoSuchRule) << p;
    // The reason text carries the position asked for, for example 0, -1 or 3.
    EXPECT_EQ(result.reason, G("没有第") + std::to_string(p) + G("条规则"));
  }
  EXPECT_EQ(Bytes(), file);
}

TEST_F(RuleStoreTest, SettingsAreWrittenOnlyWhileSetAndRoundTripByteExact) {
  store_.EnsureFile();
  const Text before = Bytes();
  EXPECT_EQ(store_.ReadRule(5).settings.pagePattern, "");
  RuleChange set;
  set.Setting(RuleSetting::kMaxConnections) = "4";
  set.Setting(RuleSetting::kRequestGap) = "250";
  set.Setting(RuleSetting::kBlockPhrases) = G("访问过于频繁|请稍后再试");
  // The page pattern holds quotes and angle brackets, so its stored form is entity-encoded.
  set.Setting(RuleSetting::kPagePattern) = "<a href=\"([^\"]+)\">" + G("下一页");
  store_.WriteRule(5, set);

  // The file differs only by the four attributes after the rule's seven, stored encoded.
  const size_t line = before.find(G("\r\n\t<零点看书 "));
  const size_t end = before.find("/>", line);
  ASSERT_NE(end, std::string::npos);
  Text expected = before;
  // Settings follow the seven fields in a fixed order: max connections, request gap, block
  // phrases, page pattern.
  expected.insert(end, G(" 最大连接数=\"4\" 请求间隔=\"250\" 拦截文字=\"访问过于频繁|请稍后再试\" "
                         "章节分页正则表达式=\"&lt;a href=&quot;([^&quot;]+)&quot;&gt;下一页\""));
  EXPECT_EQ(Bytes(), expected);
  const RuleReading r = store_.ReadRule(5);
  EXPECT_EQ(r.settings.maxConnections, "4");
  EXPECT_EQ(r.settings.requestGap, "250");
  EXPECT_EQ(r.settings.blockPhrases, G("访问过于频繁|请稍后再试"));
  EXPECT_EQ(r.settings.pagePattern, *set.Setting(RuleSetting::kPagePattern));
  // Other rules read none; a change of a field keeps the settings as they are.
  EXPECT_EQ(store_.ReadRule(4).settings.maxConnections, "");
  // Writing the site back with its own value must neither drop nor reorder the settings.
  store_.WriteRule(5, {.site = store_.ReadRule(5).site});
  EXPECT_EQ(Bytes(), expected);

  // An emptied setting goes; with all of them emptied the file is what it was.
  RuleChange clearGap;
  clearGap.Setting(RuleSetting::kRequestGap) = "";
  // An empty setting removes its attribute rather than storing "", while the other settings stay.
  store_.WriteRule(5, clearGap);
  EXPECT_EQ(Bytes().find(G("请求间隔=")), std::string::npos);
  EXPECT_EQ(store_.ReadRule(5).settings.maxConnections, "4");
  RuleChange clearAll;
  for (RuleSetting s : kRuleSettings) clearAll.Setting(s) = "";
  store_.WriteRule(5, clearAll);
  // With all four settings cleared the file returns to its exact original bytes.
  EXPECT_EQ(Bytes(), before);
}

TEST_F(RuleStoreTest, SettingsInAHandWrittenFileReadAndSaveUnchanged) {
  // Settings before the fields, and a rule with only some of them: both stay as they stand.
  const Text file = FileOf({Line("<甲 请求间隔=\"100\" 网址=\"u\" 页面抓取=\"假\"/>"),
                            Line("<乙 网址=\"v\" 拦截文字=\"x|y\"/>")});
  Put(file);
  EXPECT_EQ(store_.ReadRule(1).settings.requestGap, "100");
  EXPECT_EQ(store_.ReadRule(2).settings.blockPhrases, "x|y");
  store_.WriteRule(1, {.site = "u"});
  RuleChange same;
  same.Setting(RuleSetting::kRequestGap) = "100";
  store_.WriteRule(1, same);
  store_.WriteRule(2, {});
  EXPECT_EQ(Bytes(), file);
}

TEST_F(RuleStoreTest, AddRuleWritesOnlyTheSetSettingsAfterTheFields) {
  Put(FileOf({Line("<甲 网址=\"u\"/>")}));
  SiteRule rule{.ruleName = G("新"), .site = "s", .pageCapture = G("假")};
  rule.settings.maxConnections = "2";
  rule.settings.pagePattern = "(p)";
  store_.AddRule(rule);
  // All seven fields are written, empty ones as "", but only the two settings that are set, in
  // setting order, after the fields.
  EXPECT_EQ(Bytes(),
            FileOf({Line("<甲 网址=\"u\"/>"),
                    Line("<新 网址=\"s\" 章节列表正则表达式=\"\" 小说名正则表达式=\"\" "
                         "作者正则表达式=\"\" 章节内容左侧=\"\" 章节内容右侧=\"\" 页面抓取=\"假\" "
                         "最大连接数=\"2\" 章节分页正则表达式=\"(p)\"/>")}));
}

TEST_F(RuleStoreTest, RenameStoresTheEncodedName) {
  Put(FileOf({Line("<甲 网址=\"u\"/>"), Line("<乙 网址=\"v\"/>")}));
  store_.WriteRule(2, {.ruleName = G("新\t名<1>"), .site = "w"});
  // A tab may stand in the element name, and < > are stored as entities there just as in values.
  EXPECT_EQ(Bytes(), FileOf({Line("<甲 网址=\"u\"/>"), Line("<新\t名&lt;1&gt; 网址=\"w\"/>")}));
  EXPECT_EQ(store_.ListNames(), (std::vector<Text>{G("甲"), G("新\t名<1>")}));
}

TEST_F(RuleStoreTest, NamesTheFileCannotHoldAreRefused) {
  const Text file = FileOf({Line("<甲 网址=\"u\"/>")});
  Put(file);
  // Each would come back as another element, an attribute, markup or an end tag.
  for (const char* name : {"", "a b", "!x", "?x", "/x"}) {
    const RuleSaveResult renamed = store_.WriteRule(1, {.ruleName = Text(name)});
    const RuleSaveResult added = store_.AddRule(SiteRule{.ruleName = Text(name), .site = "n"});
    EXPECT_EQ(Bytes(), file) << name;
    EXPECT_EQ(renamed.error, RuleSaveError::kBadName) << name;
    EXPECT_EQ(added.error, RuleSaveError::kBadName) << name;
    EXPECT_EQ(added.reason, G("规则名不能为空，不能含空格，也不能以 ! ? / 开头"));
  }
  // The other changes of the same call are saved.
  EXPECT_FALSE(store_.WriteRule(1, {.ruleName = "a b", .site = "w"}));
  EXPECT_EQ(store_.ReadRule(1).site, "w");
}

TEST_F(RuleStoreTest, AddRuleAppendsSevenAttributesInOrder) {
  Put(FileOf({Line("<甲 网址=\"u\"/>")}));
  store_.AddRule({.ruleName = G("新规则"),
                  .site = "http://a.b/",
                  .listPattern = "<li>(.*?)</li>\r\n",
                  .titlePattern = "t",
                  .authorPattern = "",
                  .leftMarker = "\"",
                  .rightMarker = "r",
                  .pageCapture = G("真")});
  // The CR LF inside the list pattern is stored raw, while the quote becomes &quot;.
  EXPECT_EQ(Bytes(),
            FileOf({Line("<甲 网址=\"u\"/>"),
                    Line("<新规则 网址=\"http://a.b/\" 章节列表正则表达式=\"&lt;li&gt;(.*?)"
                         "&lt;/li&gt;\r\n\" 小说名正则表达式=\"t\" 作者正则表达式=\"\" "
                         "章节内容左侧=\"&quot;\" 章节内容右侧=\"r\" 页面抓取=\"真\"/>")}));
  const RuleReading r = store_.ReadRule(2);
  EXPECT_EQ(r.listPattern, "<li>(.*?)</li>\r\n");
  EXPECT_TRUE(r.pageCapture);
}

// The default rule 3 already has this name. The expected outcome is a new bare element at position
// 21, while rule 3 keeps its site and its page capture stays false.
TEST_F(RuleStoreTest, AddRuleUnderATakenNameLeavesTheNewRuleEmpty) {
  store_.EnsureFile();
  const RuleReading earlier = store_.ReadRule(3);
  store_.AddRule({.ruleName = G("Freexs免费小说网"), .site = "http://new/", .pageCapture = G("真")});

  const std::vector<Text> names = store_.ListNames();
  ASSERT_EQ(names.size(), 21u);
  EXPECT_EQ(names[20], G("Freexs免费小说网"));
  EXPECT_TRUE(Bytes().ends_with(G("\r\n\t<Freexs免费小说网/>\r\n</小说站点>")));
  const RuleReading added = store_.ReadRule(21);
  EXPECT_EQ(added.site, "");
  EXPECT_FALSE(added.pageCapture);
  const RuleReading after = store_.ReadRule(3);
  EXPECT_EQ(after.site, earlier.site);
  EXPECT_FALSE(after.pageCapture);
}

// After appending, the store must reach the new element by its exact name; "/" and "@" in a name
// must not lead it to another rule.
TEST_F(RuleStoreTest, AddRuleFindsNamesWithSlashOrAtSignByExactName) {
  Put(FileOf({Line("<甲 网址=\"u\"/>")}));
  store_.AddRule({.ruleName = "a/b", .site = "http://slash/"});
  store_.AddRule({.ruleName = "@1", .site = "http://at/"});
  EXPECT_EQ(store_.ListNames(), (std::vector<Text>{G("甲"), "a/b", "@1"}));
  EXPECT_EQ(store_.ReadRule(2).site, "http://slash/");
  EXPECT_EQ(store_.ReadRule(3).site, "http://at/");
  EXPECT_EQ(store_.ReadRule(1).site, "u");
}

TEST_F(RuleStoreTest, DeleteRuleByPosition) {
  Put(FileOf({Line("<甲 网址=\"1\"/>"), Line("<乙 网址=\"2\"/>"), Line("<丙 网址=\"3\"/>")}));
  EXPECT_TRUE(store_.DeleteRule(2));
  EXPECT_EQ(Bytes(), FileOf({Line("<甲 网址=\"1\"/>"), Line("<丙 网址=\"3\"/>")}));
  for (int p : {0, -1, 3}) {
    // Position 3 is past the two remaining rules, and 0 and -1 are never valid.
    EXPECT_EQ(store_.DeleteRule(p).error, RuleSaveError::kNoSuchRule) << p;
  }
  EXPECT_EQ(store_.ListNames(), (std::vector<Text>{G("甲"), G("丙")}));
  EXPECT_TRUE(store_.DeleteRule(2));
  EXPECT_TRUE(store_.DeleteRule(1));
  // The root becomes self-closing once it holds no rules, and deleting from an empty list then
  // fails.
  EXPECT_EQ(Bytes(), Text(kDecl) + G("\r\n<小说站点/>"));  // the root alone, self-closing
  EXPECT_TRUE(store_.ListNames().empty());
  EXPECT_FALSE(store_.DeleteRule(1));
}

TEST_F(RuleStoreTest, HandEditedFileIsReadAndWrittenBackInTheWriterForm) {
  Put(
      G("<?xml version=\"1.0\"?>\n<!-- my rules -->\n<小说站点>\n"
        "  <甲 网址=\"http://A.com/\" 页面抓取=\"真\"></甲>\n"
        "  <乙 网址=\"<![CDATA[x]]>\" 页面抓取/>\n"
        "</小说站点>\n"));
  EXPECT_EQ(store_.ListNames(), (std::vector<Text>{G("甲"), G("乙")}));
  EXPECT_TRUE(store_.ReadRule(1).pageCapture);
  EXPECT_FALSE(store_.ReadRule(2).pageCapture);  // a valueless attribute reads "1"
  EXPECT_EQ(store_.ReadRule(2).site, "<![CDATA[x]]>");
  // One save puts the whole file in the writer's form: its own declaration, CR LF TAB lines,
  // self-closing rules, the comment gone, and "1" written for the valueless attribute.
  store_.WriteRule(1, {});
  EXPECT_EQ(Bytes(), FileOf({Line("<甲 网址=\"http://A.com/\" 页面抓取=\"真\"/>"),
                             Line("<乙 网址=\"<![CDATA[x]]>\" 页面抓取=\"1\"/>")}));
}

TEST_F(RuleStoreTest, UnreadableFileIsNeverChanged) {
  const char* const files[] = {
      "<小说站点><甲 网址=\"u\"></乙></小说站点>",         // mismatched end tag
      "<小说站点><甲 网址=\"u\"/>",                        // element left open
      "<小说站点><甲 网址=\"u\" 网址=\"v\"/></小说站点>",  // same attribute twice
  };
  for (const char* utf8 : files) {
    const Text file = G(utf8);
    Put(file);
    const ino_t inode = Inode();
    // EnsureFile succeeds because a file is there; it does not judge the contents.
    EXPECT_TRUE(store_.EnsureFile());
    EXPECT_TRUE(store_.ListNames().empty());
    EXPECT_EQ(store_.ReadRule(1).site, "");
    // Every change is refused, and says why.
    for (const RuleSaveResult& result :
         {store_.WriteRule(1, {.ruleName = "x", .site = "y"}),
          store_.AddRule({.ruleName = "n", .site = "m"}), store_.DeleteRule(1)}) {
      EXPECT_EQ(result.error, RuleSaveError::kNoRuleFile) << utf8;
      EXPECT_EQ(result.reason, G("规则文件无法读取，未作改动")) << utf8;
    }
    EXPECT_TRUE(store_.RuleHosts().empty());
    EXPECT_EQ(FindRuleIndex("", {}, store_), -1);
    EXPECT_EQ(Bytes(), file) << utf8;
    // The same inode shows that not even an identical rewrite took place.
    EXPECT_EQ(Inode(), inode) << utf8;  // not even rewritten with the same bytes
  }
}

TEST_F(RuleStoreTest, ChangesWithoutAFileCreateNone) {
  for (const RuleSaveResult& result :
       {store_.WriteRule(1, {.site = "y"}), store_.AddRule({.ruleName = "n", .site = "m"}),
        store_.DeleteRule(1)}) {
    EXPECT_EQ(result.error, RuleSaveError::kNoRuleFile);
    // The reason for a missing file differs from the reason for an unreadable one, and no file is
    // created.
    EXPECT_EQ(result.reason, G("规则文件不存在"));
  }
  EXPECT_TRUE(store_.ListNames().empty());
  EXPECT_FALSE(std::filesystem::exists(FilePath()));

  // A file without the rule root is no rule file: left as it is.
  Put("<other><甲/></other>");
  // Without the rule root the file is not treated as a rule file, so AddRule refuses it and leaves
  // the bytes alone.
  EXPECT_EQ(store_.AddRule({.ruleName = "n"}).error, RuleSaveError::kNoRuleFile);
  EXPECT_EQ(Bytes(), "<other><甲/></other>");
}

using qvtest::FileSizeLimit;

TEST_F(RuleStoreTest, FailedSaveKeepsTheOldFile) {
  store_.EnsureFile();
  const Text before = Bytes();
  // The default file must be larger than the limit below, so that no save of it can fit while the
  // limit holds.
  ASSERT_GT(before.size(), 4096u);
  {
    FileSizeLimit limit(4096);
    for (const RuleSaveResult& result :
         {store_.WriteRule(1, {.site = "http://changed/"}), store_.DeleteRule(1)}) {
      EXPECT_EQ(result.error, RuleSaveError::kWriteFailed);
      EXPECT_EQ(result.reason, G("无法写入规则文件：文件太大"));
    }
    // A failed save outweighs a refused name or a missing rule.
    EXPECT_EQ(store_.WriteRule(1, {.ruleName = "a b"}).error, RuleSaveError::kWriteFailed);
    EXPECT_EQ(store_.DeleteRule(99).error, RuleSaveError::kWriteFailed);
  }
  EXPECT_EQ(Bytes(), before);
  // The failed saves must leave the old bytes in place and no temporary file in the folder.
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"下载配置.xml"});  // no temporary left

  // Without the limit the same change goes through.
  EXPECT_TRUE(store_.WriteRule(1, {.site = "http://changed/"}));
  EXPECT_EQ(store_.ReadRule(1).site, "http://changed/");
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"下载配置.xml"});
}

TEST_F(RuleStoreTest, FailedFirstWriteLeavesNoFile) {
  {
    FileSizeLimit limit(100);
    EXPECT_EQ(store_.EnsureFile().error, RuleSaveError::kWriteFailed);
  }
  // A first write that fails leaves nothing behind, not even a partial file.
  EXPECT_TRUE(FolderEntries().empty());
  RuleStore nowhere((dir_.path() / "missing").string());
  const RuleSaveResult result = nowhere.EnsureFile();
  EXPECT_EQ(result.error, RuleSaveError::kWriteFailed);
  EXPECT_EQ(result.reason, G("无法写入规则文件：文件夹不存在"));
  // The store does not create a folder that is not there.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "missing"));
}

TEST_F(RuleStoreTest, SaveKeepsPermissionsAndFollowsALink) {
  std::filesystem::create_directory(dir_.path() / "real");
  const std::filesystem::path real = dir_.path() / "real" / "rules.xml";
  WriteBytes(real, FileOf({Line("<甲 网址=\"u\"/>")}));
  ::chmod(real.c_str(), 0640);
  // The rule file is a symbolic link to a file with mode 0640 in another folder.
  std::filesystem::create_symlink(real, FilePath());

  store_.WriteRule(1, {.site = "v"});
  EXPECT_TRUE(std::filesystem::is_symlink(FilePath()));
  // The save writes through the link to its target and keeps the link a link.
  EXPECT_EQ(ReadBytes(real), FileOf({Line("<甲 网址=\"v\"/>")}));
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  // Masking with 07777 compares all permission bits, special bits included, with the target's old
  // 0640.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

class FindRuleIndexTest : public RuleStoreTest {
 protected:
  void SetUp() override {
    // The five rules cover a www host, a bare host with a path, an upper-case scheme and host with
    // a port, an empty address and no address at all.
    Put(FileOf(
        {Line("<甲 网址=\"http://www.site.com/\"/>"), Line("<乙 网址=\"http://site.com/books/\"/>"),
         Line("<丙 网址=\"HTTPS://Site.COM:8080/\"/>"), Line("<丁 网址=\"\"/>"), Line("<戊/>")}));
  }
};

TEST_F(FindRuleIndexTest, FirstRuleOfTheSameHostWins) {
  EXPECT_EQ(store_.RuleHosts(),
            (std::vector<Text>{"www.site.com", "site.com", "site.com", "", ""}));
  // Rules 2 and 3 share the host "site.com"; the lower index, 1, is returned.
  EXPECT_EQ(FindRuleIndex("site.com", {}, store_), 1);
  EXPECT_EQ(FindRuleIndex("www.site.com", {}, store_), 0);
  EXPECT_EQ(FindRuleIndex("site.com:8080", {}, store_), -1);  // ports are never compared
  EXPECT_EQ(FindRuleIndex("Site.com", {}, store_), -1);       // byte for byte
  EXPECT_EQ(FindRuleIndex("other.com", {}, store_), -1);
}

TEST_F(FindRuleIndexTest, WwwLabelMatchesOnlyItself) {
  // The store reads the new file on the next lookup, without being rebuilt.
  Put(FileOf({Line("<甲 网址=\"http://www.a.com/\"/>"), Line("<乙 网址=\"http://b.com/\"/>")}));
  EXPECT_EQ(FindRuleIndex(HostOfAddress("http://a.com/1"), {}, store_), -1);
  EXPECT_EQ(FindRuleIndex(HostOfAddress("http://www.b.com/1"), {}, store_), -1);
  EXPECT_EQ(FindRuleIndex(HostOfAddress("http://www.a.com/1"), {}, store_), 0);
}

TEST_F(FindRuleIndexTest, EmptyHostMatchesARuleWithoutAddress) {
  // An empty host finds index 3, the first of the two rules whose host is "", ahead of the rule
  // with no address at index 4.
  EXPECT_EQ(FindRuleIndex(HostOfAddress(""), {}, store_), 3);
  Put(FileOf({Line("<甲 网址=\"http://a.com/\"/>")}));
  EXPECT_EQ(FindRuleIndex("", {}, store_), -1);
}

TEST_F(FindRuleIndexTest, PumpRunsForEveryRuleBuiltAndEveryMiss) {
  int pumped = 0;
  const std::function<void()> pump = [&] { ++pumped; };
  EXPECT_EQ(FindRuleIndex("site.com", pump, store_), 1);
  // For "site.com", index 0 is the one miss before index 1 matches.
  EXPECT_EQ(pumped, 5 + 1);  // five rules listed, one miss before the match
  pumped = 0;
  EXPECT_EQ(FindRuleIndex("none", pump, store_), -1);
  // With no match, each of the five rules is a miss.
  EXPECT_EQ(pumped, 5 + 5);
  // A null pump is allowed.
  EXPECT_EQ(FindRuleIndex("www.site.com", nullptr, store_), 0);
}

TEST_F(FindRuleIndexTest, NestedLookupFromThePumpSeesTheFileAsItIsThen) {
  // A lookup nested in the pump, after the file changed, finds the changed rules; the outer
  // lookup goes on with the hosts it had read.
  bool changed = false;
  int nested = -2;
  const std::function<void()> pump = [&] {
    // The flag makes the write and the nested lookup happen on the first pump call only, not on
    // every later one.
    if (changed) return;
    changed = true;
    store_.WriteRule(1, {.site = "http://site.com/"});
    nested = FindRuleIndex("site.com", {}, store_);
  };
  EXPECT_EQ(FindRuleIndex("www.site.com", pump, store_), 0);
  EXPECT_EQ(nested, 0);
}

}  // namespace
}  // namespace qv
