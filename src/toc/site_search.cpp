/*
 * Turns a rule's search settings into one request, sends it, and reads the books from the answer.
 * BuildSearchRequest checks four things in order: the search encoding, that the keyword fits that
 * encoding, that {关键字} appears in 搜索网址 or 搜索参数, and that both templates can be filled through
 * FillTemplate. SearchSite then sends the request through FetchPage at the rule's pace and reports
 * the outcome to the pacer. It reads books with the 搜索结果 pattern through ReadHits, and falls back
 * to the chapter-list parser when the site redirected to a book page. A failing step returns the
 * SiteSearch filled so far, which FormatSearchCheck renders as the search test's report.
 */
#include "toc/site_search.h"

#include <cctype>
#include <chrono>
#include <optional>
#include <unordered_set>

#include "pacing/rule_pace.h"
#include "pacing/site_pacing.h"
#include "text/encoding.h"
#include "text/regex_object.h"
#include "toc/chapter_list.h"
#include "toc/page_fetch.h"
#include "web/url.h"

namespace qv {
namespace {

// Every literal shown to the user is written here in UTF-8 and converted to the CP936 Text the
// program works in; each call converts again.
Text G(std::string_view utf8) { return Utf8ToGbk(utf8); }

constexpr char kHex[] = "0123456789ABCDEF";

// Writes one byte as '%' and two uppercase hex digits: for 0xC4, c >> 4 is 12, giving 'C', and c &
// 0x0F is 4, so the result is "%C4".
void AppendPercent(Text& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0x0F]);
}

// The keyword's bytes in the search encoding, every byte but letters, digits and "-._~"
// percent-encoded: the same text reads right in a path, a query and a form body.
Text EncodeKeyword(std::string_view bytes) {
  Text out;
  // Each input byte becomes at most three output characters, so this one reservation covers the
  // worst case.
  out.reserve(bytes.size() * 3);
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      AppendPercent(out, c);
    }
  }
  return out;
}

// The characters of `text` the encoding cannot hold, each once, in order.
Text CharactersNotHeld(std::string_view text, BookEncoding encoding) {
  Text out;
  for (size_t i = 0; i < text.size();) {
    // Each character is converted on its own, so the replacement count names exactly the
    // characters that fail; FindText keeps a character that repeats from being listed twice.
    const size_t n = CharLenAt(text, i);
    const std::string_view c = text.substr(i, n);
    size_t replaced = 0;
    ToBookEncoding(c, encoding, &replaced);
    if (replaced > 0 && FindText(out, c) < 0) out += c;
    i += n;
  }
  return out;
}

// A part of 搜索网址 or 搜索参数 as the rule writes it: ASCII as it stands, every other
// character percent-encoded in the search encoding. False when the encoding lacks one.
bool EncodeTemplate(std::string_view text, BookEncoding encoding, Text& out) {
  for (size_t i = 0; i < text.size();) {
    const size_t n = CharLenAt(text, i);
    // Only the lead byte is tested, and ASCII passes unencoded, so a "%XX", '&' or '=' the rule
    // wrote keeps its meaning.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out.push_back(text[i]);
    } else {
      size_t replaced = 0;
      const Text bytes = ToBookEncoding(text.substr(i, n), encoding, &replaced);
      // One character the encoding lacks fails the whole template; no replacement character is
      // ever sent.
      if (replaced > 0) return false;
      for (const char b : bytes) AppendPercent(out, static_cast<unsigned char>(b));
    }
    i += n;
  }
  return true;
}

// The template with every {关键字} replaced by the encoded keyword; false as EncodeTemplate.
bool FillTemplate(std::string_view text, const Text& keyword, BookEncoding encoding, Text& out) {
  const Text& placeholder = SearchKeywordPlaceholder();
  size_t from = 0;
  // FindText positions are 1-based, with a negative result for none, so at - 1 is the byte offset
  // of the placeholder, and the next search starts at from + 1, just past the last placeholder.
  for (int at = FindText(text, placeholder); at > 0;
       at = FindText(text, placeholder, static_cast<int>(from) + 1)) {
    // For "a{关键字}b" the first hit is at 2. "a" is encoded, the keyword is appended, and from moves
    // past the placeholder. No later hit is found, so the final call encodes "b".
    if (!EncodeTemplate(text.substr(from, static_cast<size_t>(at - 1) - from), encoding, out)) {
      return false;
    }
    // The keyword goes in exactly as EncodeKeyword left it and never passes through
    // EncodeTemplate, so its '%' signs are not encoded a second time.
    out += keyword;
    from = static_cast<size_t>(at - 1) + placeholder.size();
  }
  return EncodeTemplate(text.substr(from), encoding, out);
}

// The text of a result's group as the results list shows it: tags left out, character
// references decoded, line breaks and tabs as spaces, spaces around it trimmed.
Text ResultText(std::string_view markup) {
  Text plain;
  plain.reserve(markup.size());
  bool inTag = false;
  // Steps by whole characters (CharLenAt), so the trail byte of a double-byte character is never
  // taken for '<', '>' or a line break.
  for (size_t i = 0; i < markup.size();) {
    const size_t n = CharLenAt(markup, i);
    const char c = markup[i];
    if (inTag) {
      // Inside a tag, everything up to and including the closing '>' is dropped.
      inTag = c != '>';
    } else if (c == '<' && i + 1 < markup.size() &&
               (std::isalpha(static_cast<unsigned char>(markup[i + 1])) || markup[i + 1] == '/' ||
                markup[i + 1] == '!')) {
      // A '<' opens a tag only before a letter, '/' or '!', so a lone "<" in a title such as "a <
      // b" stays text.
      inTag = true;
    } else if (n == 1 && (c == '\r' || c == '\n' || c == '\t')) {
      plain.push_back(' ');
    } else {
      plain.append(markup.substr(i, n));
    }
    i += n;
  }
  // &nbsp; becomes a plain space before the other references are decoded, so TrimSpaces can trim
  // it.
  return TrimSpaces(DecodeReferences(ReplaceText(plain, "&nbsp;", " ")));
}

bool Stopped(const std::atomic<bool>* stop) {
  // The acquire load pairs with a release store by the thread that asks to stop; a null flag means
  // the search is never stopped.
  return stop != nullptr && stop->load(std::memory_order_acquire);
}

// The books of the result page's matches: group 1 the link (resolved as a browser resolves it
// on the page), group 2 the title, 3 the author, 4 the latest chapter. A match without an
// address or a title is no book; a book the page links twice counts once.
void ReadHits(const RegexObject& re, const Url& page, const Text& pageText, const Rule& rule,
              int ruleOrder, std::vector<SearchHit>& hits) {
  // Links resolve against the base that LinkBase derives from the page address and the page text.
  const Url base = LinkBase(page, pageText);
  std::unordered_set<Text> seen;
  // Match indexes run from 1. Reading ends once kMaxSiteHits books are kept, however many matches
  // remain.
  for (int i = 1; i <= re.GetMatchCount() && hits.size() < static_cast<size_t>(kMaxSiteHits); ++i) {
    const std::optional<Url> to = ResolveLink(base, re.GetSubmatch(i, 1));
    SearchHit hit;
    hit.title = ResultText(re.GetSubmatch(i, 2));
    // The set is only consulted once the address and title pass, so an untitled match does not
    // hide a later titled match with the same address.
    if (!to || hit.title.empty() || !seen.insert(to->Address()).second) continue;
    hit.address = to->Address();
    hit.author = RemoveSpaces(ResultText(re.GetSubmatch(i, 3)));
    hit.latest = ResultText(re.GetSubmatch(i, 4));
    hit.rule = rule.name;
    hit.ruleOrder = ruleOrder;
    // place counts kept books only, so skipped matches leave no gaps.
    hit.place = static_cast<int>(hits.size());
    hits.push_back(std::move(hit));
  }
}

}  // namespace

const Text& SearchKeywordPlaceholder() {
  // Built once on first use; a function-local static is initialised only once, even across
  // threads.
  static const Text text = G("{关键字}");
  return text;
}

// A 搜索网址 of spaces only counts as unset.
bool RuleSearches(const Rule& rule) { return !TrimSpaces(rule.settings.searchAddress).empty(); }

Text SearchFailureText(SearchFailure failure, int status) {
  switch (failure) {
    case SearchFailure::kNone: return {};
    case SearchFailure::kTimedOut: return G("超时");
    case SearchFailure::kCannotConnect: return G("无法连接");
    // Only this case uses status: kHttpStatus with 503 gives "HTTP 503".
    case SearchFailure::kHttpStatus: return "HTTP " + Decimal(status);
    case SearchFailure::kNotFound: return G("未找到结果");
    case SearchFailure::kBadPattern: return G("正则表达式错误");
    case SearchFailure::kRefused: return G("网站拒绝访问");
    case SearchFailure::kTransfer: return G("读取失败");
    case SearchFailure::kBadAddress: return G("搜索网址无效");
    case SearchFailure::kBadEncoding: return G("搜索编码无效");
    case SearchFailure::kKeywordNotHeld: return G("关键字无法用GBK表示");
    case SearchFailure::kCancelled: return G("已取消");
  }
  // Reached only for a value outside the enumerators.
  return {};
}

SearchRequestBuild BuildSearchRequest(const Rule& rule, std::string_view keyword) {
  SearchRequestBuild b;
  const Text& encodingName = rule.settings.searchEncoding;
  // An empty 搜索编码 means UTF-8. Any other name is trimmed and must be one that BookEncodingNamed
  // knows.
  const std::optional<BookEncoding> encoding =
      TrimSpaces(encodingName).empty() ? std::optional(BookEncoding::kUtf8)
                                       : BookEncodingNamed(TrimSpaces(encodingName));
  if (!encoding) {
    b.failure = SearchFailure::kBadEncoding;
    b.detail = G("搜索编码“") + encodingName + G("”无法识别：请填 GBK 或 UTF-8");
    return b;
  }
  // Set before the later checks, so their detail texts and the search test can name the encoding.
  b.request.encoding = Text(BookEncodingName(*encoding));
  const Text word = TrimSpaces(keyword);
  if (const Text lacking = CharactersNotHeld(word, *encoding); !lacking.empty()) {
    // Any stand-in would be another query, and its books would be shown as this one's: the site
    // is not asked.
    b.failure = SearchFailure::kKeywordNotHeld;
    b.detail = G("关键字中的“") + lacking + G("”无法用") + b.request.encoding +
               G("表示，此网站未搜索：网站只能按它的编码收到关键字");
    return b;
  }
  const Text encodedWord = EncodeKeyword(ToBookEncoding(word, *encoding));
  const Text addressTemplate = TrimSpaces(rule.settings.searchAddress);
  const Text& bodyTemplate = rule.settings.searchBody;
  // Any 搜索参数, even spaces only, makes the request a POST, since the body template is not trimmed
  // as the address template is.
  b.request.post = !bodyTemplate.empty();
  const auto& placeholder = SearchKeywordPlaceholder();
  // The placeholder may sit in either template. A rule with it in neither would send the same
  // query for every keyword.
  if (FindText(addressTemplate, placeholder) < 0 && FindText(bodyTemplate, placeholder) < 0) {
    b.failure = SearchFailure::kBadAddress;
    b.detail = G("搜索网址和搜索参数中都没有") + placeholder + G("：请在关键字所在处写上") + placeholder;
    return b;
  }
  Text address;
  if (!FillTemplate(addressTemplate, encodedWord, *encoding, address) ||
      !FillTemplate(bodyTemplate, encodedWord, *encoding, b.request.body)) {
    b.failure = SearchFailure::kBadAddress;
    b.detail = G("搜索网址或搜索参数中有无法用") + b.request.encoding + G("表示的字符");
    return b;
  }
  const std::optional<Url> url = ParseAddress(address);
  if (!url) {
    b.failure = SearchFailure::kBadAddress;
    b.detail = G("搜索网址“") + addressTemplate + G("”不是 http 或 https 网址");
    // The filled text is kept even though it is no web address, so the search test can show what
    // was built.
    b.request.address = address;
    return b;
  }
  // The stored address is the parsed URL's Address(), not the raw filled text.
  b.request.address = url->Address();
  return b;
}

SiteSearch SearchSite(const Rule& rule, std::string_view keyword, const std::atomic<bool>* stop,
                      int ruleOrder) {
  SiteSearch s;
  s.rule = rule.name;
  s.ruleOrder = ruleOrder;
  // Each early return goes through fail. It records the failure and takes the short reason from
  // SearchFailureText unless one is given. It then hands back a copy of the record as filled so
  // far, request, status and timing included.
  const auto fail = [&s](SearchFailure failure, Text detail, Text reason = {}) {
    s.failure = failure;
    s.reason = reason.empty() ? SearchFailureText(failure, s.status) : std::move(reason);
    s.detail = std::move(detail);
    return s;
  };
  // The empty keyword is checked first, so it is reported as such even for a rule that cannot
  // search.
  if (TrimSpaces(keyword).empty()) {
    return fail(SearchFailure::kBadAddress, G("没有关键字：请输入书名或作者"), G("没有关键字"));
  }
  if (!RuleSearches(rule)) return fail(SearchFailure::kBadAddress, G("规则没有设置搜索网址"));
  SearchRequestBuild built = BuildSearchRequest(rule, keyword);
  s.request = std::move(built.request);
  if (built.failure != SearchFailure::kNone) return fail(built.failure, std::move(built.detail));

  // Asked for as a browser asks from the site's own page, at the site's pace.
  PageRequest request;
  request.address = s.request.address;
  // The site's home page is sent as the referer only when rule.site parses.
  if (const std::optional<Url> home = ParseAddress(rule.site)) request.referer = home->Address();
  if (s.request.post) request.formBody = s.request.body;
  request.pace = RulePaceOf(rule.settings).limits;
  request.flags = PaceFlags{stop};
  // stop ends both the wait for the site's turn (through the pace flags) and the transfer itself.
  request.cancel = stop;
  // The clock starts before FetchPage, so ms covers the wait for the site's turn as well as the
  // transfer.
  const auto start = std::chrono::steady_clock::now();
  FetchedPage page = FetchPage(request);
  s.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start).count();
  s.status = page.Status();
  s.finalAddress = page.outcome.finalAddress;
  s.bytes = page.bytes;
  s.utf8 = page.utf8;
  // A stopped search gives its turn at the site back without a verdict.
  s.sent = !page.notSent;
  if (page.notSent || Stopped(stop)) return fail(SearchFailure::kCancelled, G("搜索已取消"));
  // Only a page that succeeded is checked for the rule's block phrases. A refusal is reported to
  // the pacer as kRefused, with the site's retry delay, in place of the fetch's own outcome.
  const bool refused = page.Succeeded() && HoldsBlockPhrase(page.text, rule.BlockPhrases());
  if (refused) {
    // The verdict is given before any of the failure returns below, so every request that went out
    // reports exactly once.
    page.slot.Report(PaceResult::kRefused, page.RetryAfter());
  } else {
    page.ReportOutcome();
  }
  // Failures are checked in this order: the transfer itself, then the HTTP status, then lack of
  // room for the body, then a block phrase.
  switch (page.outcome.failure) {
    case FetchFailure::kNone:
      break;
    case FetchFailure::kTimedOut:
      return fail(SearchFailure::kTimedOut, G("网站没有及时应答：请稍后重试"));
    case FetchFailure::kCannotConnect:
      return fail(SearchFailure::kCannotConnect,
                  G("网站没有应答（端口未开放、网址有误或网络不通）：请检查搜索网址和网络"));
    default:
      // Any other fetch failure keeps FetchFailureReason's own short text as the reason.
      return fail(SearchFailure::kTransfer, G("结果页没有读完"), FetchFailureReason(page.outcome));
  }
  if (!page.Succeeded()) {
    return fail(SearchFailure::kHttpStatus,
                G("网站返回 HTTP ") + Decimal(s.status) +
                    G("：搜索网址或搜索参数可能有误，或网站拒绝了搜索，请在浏览器中试一次搜索核对"));
  }
  if (page.noRoom) return fail(SearchFailure::kTransfer, G("内存不足，结果页未读"), G("内存不足"));
  if (refused) return fail(SearchFailure::kRefused, G("结果页含有拦截文字：网站拒绝了这次搜索，请稍后重试"));
  s.page = std::move(page.text);

  // Links resolve against the address the page really came from, after redirects.
  const Text pageAddress = s.finalAddress.empty() ? s.request.address : s.finalAddress;
  const std::optional<Url> pageUrl = ParseAddress(pageAddress);
  const Text& pattern = rule.settings.searchResults;
  Text patternProblem;
  if (pattern.empty()) {
    patternProblem = G("没有设置搜索结果正则表达式");
  } else if (const PatternCheck check = CheckPattern(pattern); !check.ok) {
    patternProblem = G("搜索结果正则表达式无法编译：") + check.message + G("（第") +
                     Decimal(check.position) + G("个字符处）");
  } else {
    RegexLimits limits;
    // Matches are capped at four times kMaxSiteHits, leaving room for the matches ReadHits drops
    // as duplicates or as lacking a link or title.
    limits.maxMatches = 4 * kMaxSiteHits;
    RegexObject re(limits);
    re.Run(pattern, s.page);
    s.matches = re.GetMatchCount();
    // The two-group check applies only when something matched; a pattern that matches nothing
    // falls through to the not-found text.
    if (s.matches > 0 && re.GetGroupCount() < 2) {
      patternProblem = G("搜索结果正则表达式要有两个分组：第1组是书的网址，第2组是书名");
    } else if (pageUrl) {
      ReadHits(re, *pageUrl, s.page, rule, ruleOrder, s.hits);
    }
    // Hitting the work limit counts as a problem only when no book came out; partial results still
    // count.
    if (s.hits.empty() && re.LimitReached()) {
      patternProblem = G("搜索结果正则表达式运行超出限制：请简化该正则表达式");
    }
  }
  // Books found end the search with no failure, whatever patternProblem holds.
  if (!s.hits.empty()) return s;
  // Sent on to the book's own page: the one result, read as its chapter list reads it.
  if (pageUrl && NormalAddress(pageAddress) != NormalAddress(s.request.address)) {
    ChapterListParse bookOnly;
    // Only the title and author are wanted, so the chapters are not parsed.
    bookOnly.chapters = false;
    const ParsedChapterList book = ParseChapterList(rule, pageUrl->Address(), s.page, bookOnly);
    // A book page without a title is no result, and the search then fails below as usual.
    if (!book.title.empty()) {
      s.straightToBook = true;
      SearchHit hit;
      hit.title = book.title;
      hit.author = book.author;
      hit.address = pageUrl->Address();
      hit.rule = rule.name;
      hit.ruleOrder = ruleOrder;
      s.hits.push_back(std::move(hit));
      return s;
    }
  }
  // A pattern problem is reported ahead of not-found, as it explains why nothing matched.
  if (!patternProblem.empty()) return fail(SearchFailure::kBadPattern, patternProblem);
  return fail(SearchFailure::kNotFound,
              s.matches > 0
                  ? G("搜索结果正则表达式有匹配，但没有一处同时有网址和书名：请检查第1组和第2组")
                  : G("搜索结果正则表达式在结果页中没有匹配：网站可能没有这本书，或页面已改版，"
                      "请对照页面源码检查"));
}

Text FormatSearchCheck(const SiteSearch& s) {
  const Text nl = "\r\n";
  const Text arrow = G(" → ");
  const SearchRequest& r = s.request;
  Text out;
  // Each numbered part appears only when its data exists. The request appears once an address was
  // built, the answer once the request went out, and the books once any were found or any match
  // occurred.
  if (!r.address.empty()) {
    out += G("1. 搜索请求") + nl;
    out += G("   地址：") + r.address + nl;
    out += G("   方式：") + (r.post ? Text("POST") : Text("GET")) + G("，编码：") + r.encoding + nl;
    if (r.post) out += G("   参数：") + r.body + nl;
  }
  if (s.sent) {
    out += G("2. 结果页（") + Decimal(s.ms) + G(" 毫秒）") + nl;
    // The redirect line is shown only when the final address differs from the one asked for.
    if (!s.finalAddress.empty() && NormalAddress(s.finalAddress) != NormalAddress(r.address)) {
      out += G("   最终地址（重定向后）：") + s.finalAddress + nl;
    }
    // A status of 0 means there was no answer.
    out += G("   HTTP 状态：") + (s.status > 0 ? Decimal(s.status) : G("无应答")) + nl;
    out += G("   字节数：") + Decimal(static_cast<long long>(s.bytes)) + G("，编码：") +
           G(s.utf8 ? "UTF-8（已转换）" : "GBK") + nl;
  }
  // With matches but no books, this part still shows 0 books with the match count, pointing at
  // groups 1 and 2.
  if (s.Found() || s.matches > 0) {
    out += G("3. 搜索结果：") + Decimal(static_cast<long long>(s.hits.size())) + G(" 本");
    out += s.straightToBook ? G("（搜索直接转到了书页，书名和作者由小说名、作者正则表达式读出）")
                            : G("（搜索结果正则表达式匹配 ") + Decimal(s.matches) + G(" 处）");
    out += nl;
    for (const SearchHit& h : s.hits) {
      out += G("   ") + h.title + G(" / ") + (h.author.empty() ? G("（无作者）") : h.author);
      if (!h.latest.empty()) out += G(" / ") + h.latest;
      out += arrow + h.address + nl;
    }
  }
  if (s.failure == SearchFailure::kNone) {
    out += G("结果：可以搜索") + nl;
  } else {
    out += G("问题：") + s.reason + nl + G("   ") + s.detail + nl;
  }
  return out;
}

}  // namespace qv
