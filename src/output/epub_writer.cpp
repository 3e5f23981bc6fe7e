/*
 * Writes an EPUB 3 book. A libzip archive is built in a memory buffer, read back as one string and
 * written over the target in one atomic replace. WriteEpub adds the stored mimetype entry first,
 * then the container, stylesheet and title page. It then pulls each chapter from chapterAt in
 * order and ends with the navigation page, the NCX and the package document that list what was
 * added. ZipBuilder keeps only the first failure, and every later step is skipped once one fails.
 * The chapter entries' bytes stay in memory until the archive is closed.
 */
#include "output/epub_writer.h"

#include <zip.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>

#include "rules/safe_file.h"
#include "text/encoding.h"

namespace qv {
namespace {

// ---- libzip handles ----------------------------------------------------------------------

struct ArchiveDiscard {
  // zip_discard frees an archive without writing it, so a builder destroyed before Close leaves
  // nothing behind.
  void operator()(zip_t* za) const { zip_discard(za); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveDiscard>;

struct SourceFree {
  // Frees a source the archive did not take; Add releases the pointer once zip_file_add owns it.
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};
using SourcePtr = std::unique_ptr<zip_source_t, SourceFree>;

class ZipError {
 public:
  ZipError() { zip_error_init(&error_); }
  ~ZipError() { zip_error_fini(&error_); }
  ZipError(const ZipError&) = delete;
  ZipError& operator=(const ZipError&) = delete;
  zip_error_t* get() { return &error_; }
  std::string Text() { return zip_error_strerror(&error_); }

 private:
  zip_error_t error_;
};

// An open source: closed again when it goes.
class OpenSource {
 public:
  // When zip_source_open fails s_ stays null, so ok() is false and the destructor closes nothing.
  explicit OpenSource(zip_source_t* s) : s_(zip_source_open(s) == 0 ? s : nullptr) {}
  ~OpenSource() {
    if (s_ != nullptr) zip_source_close(s_);
  }
  OpenSource(const OpenSource&) = delete;
  OpenSource& operator=(const OpenSource&) = delete;
  bool ok() const { return s_ != nullptr; }

 private:
  zip_source_t* s_;
};

// ---- the archive in memory -----------------------------------------------------------------

// Builds the archive in a memory buffer; the file is written from it in one piece.
class ZipBuilder {
 public:
  bool Open() {
    ZipError error;
    // An empty, growable buffer; ZIP_TRUNCATE opens it as a new, empty archive.
    buffer_.reset(zip_source_buffer_create(nullptr, 0, 0, error.get()));
    if (!buffer_) return Fail("zip_source_buffer_create: " + error.Text());
    zip_t* archive = zip_open_from_source(buffer_.get(), ZIP_TRUNCATE, error.get());
    if (archive == nullptr) return Fail("zip_open_from_source: " + error.Text());
    // The archive took the buffer's reference: one more for buffer_, to read the finished
    // bytes from once the archive is closed.
    zip_source_keep(buffer_.get());
    archive_.reset(archive);
    return true;
  }

  // Adds an entry; the bytes are kept until the archive is closed.
  bool Add(const std::string& name, std::string bytes, bool stored = false) {
    if (!archive_) return false;
    // A deque keeps earlier strings in place when one is appended, so the pointers handed to
    // zip_source_buffer stay valid; its last argument 0 tells libzip not to free them.
    contents_.push_back(std::move(bytes));
    const std::string& data = contents_.back();
    SourcePtr source(zip_source_buffer(archive_.get(), data.data(), data.size(), 0));
    if (!source) return Fail("zip_source_buffer: " + ArchiveError());
    const zip_int64_t index =
        zip_file_add(archive_.get(), name.c_str(), source.get(), ZIP_FL_ENC_UTF_8);
    if (index < 0) return Fail("zip_file_add " + name + ": " + ArchiveError());
    source.release();  // the archive owns it now
    const zip_uint64_t i = static_cast<zip_uint64_t>(index);
    // Stored entries go in uncompressed (in WriteEpub only the mimetype); all others are deflated
    // at level 6.
    const bool compressionSet =
        stored ? zip_set_file_compression(archive_.get(), i, ZIP_CM_STORE, 0) == 0
               : zip_set_file_compression(archive_.get(), i, ZIP_CM_DEFLATE, 6) == 0;
    if (!compressionSet) return Fail("zip_set_file_compression " + name + ": " + ArchiveError());
    return true;
  }

  // Compresses every entry into the buffer and hands back the archive's bytes.
  bool Close(const std::function<void()>& progress, std::string& out) {
    if (!archive_) return false;
    if (progress) {
      // The state pointer is the caller's function, which lives through zip_close; libzip calls
      // the lambda as compression advances, in steps of about one percent.
      zip_register_progress_callback_with_state(
          archive_.get(), 0.01,
          [](zip_t*, double, void* state) { (*static_cast<const std::function<void()>*>(state))(); },
          nullptr, const_cast<std::function<void()>*>(&progress));
    }
    if (zip_close(archive_.get()) != 0) return Fail("zip_close: " + ArchiveError());
    archive_.release();  // zip_close freed it
    // zip_close reads the entries' data while writing the buffer, so contents_ may be cleared only
    // after it.
    contents_.clear();

    zip_stat_t st;
    zip_stat_init(&st);
    // The buffer's size after closing is the archive's size, taken before opening it so that out
    // can be sized.
    if (zip_source_stat(buffer_.get(), &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
      return Fail("zip_source_stat: " + std::string(zip_error_strerror(zip_source_error(buffer_.get()))));
    }
    OpenSource open(buffer_.get());
    if (!open.ok()) return Fail("zip_source_open");
    out.resize(st.size);
    size_t done = 0;
    // zip_source_read may return fewer bytes than asked, so it loops; 0 or an error before the end
    // fails.
    while (done < out.size()) {
      const zip_int64_t n = zip_source_read(buffer_.get(), out.data() + done, out.size() - done);
      if (n <= 0) return Fail("zip_source_read");
      done += static_cast<size_t>(n);
    }
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  bool Fail(std::string why) {
    // Only the first failure is kept, so error() names the step that failed first.
    if (error_.empty()) error_ = std::move(why);
    return false;
  }
  std::string ArchiveError() { return zip_error_strerror(zip_get_error(archive_.get())); }

  // Destroyed in reverse: an archive still open drops its reference to the buffer first, and
  // the entries' bytes outlive both.
  std::deque<std::string> contents_;
  SourcePtr buffer_;
  ArchivePtr archive_;
  std::string error_;
};

// ---- the documents --------------------------------------------------------------------------

constexpr const char* kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Linked from every page by PageHead as style.css; p.author centres the author line of the title
// page.
constexpr const char* kStyle =
    "body { margin: 0 0.5em; line-height: 1.8; }\n"
    "h1, h2 { font-size: 1.3em; line-height: 1.5; text-align: center; margin: 1em 0; }\n"
    "p { margin: 0 0 0.3em 0; text-indent: 2em; text-align: justify; }\n"
    "p.author { text-indent: 0; text-align: center; }\n"
    "nav ol { list-style-type: none; padding: 0; }\n";

// Points readers to OEBPS/content.opf, which WriteEpub adds last.
constexpr const char* kContainer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
    "  <rootfiles>\n"
    "    <rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>\n"
    "  </rootfiles>\n"
    "</container>\n";

// Every page is XHTML that names the stylesheet; the title is escaped, as every text placed in
// markup here is.
std::string PageHead(std::string_view title) {
  std::string s = kXmlHead;
  s += "<!DOCTYPE html>\n"
       "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\""
       " xml:lang=\"zh-CN\" lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\"/>\n<title>";
  s += XmlEscape(title);
  s += "</title>\n<link rel=\"stylesheet\" type=\"text/css\" href=\"style.css\"/>\n</head>\n<body>\n";
  return s;
}

constexpr const char* kPageTail = "</body>\n</html>\n";

// Chapter files are numbered from 1: index 0 from chapterAt becomes chapter1.xhtml, matching the
// manifest ids c1, c2 and so on.
std::string ChapterFile(size_t n) { return "chapter" + std::to_string(n) + ".xhtml"; }

// The name shown in the table of contents: the heading, or the chapter's number without one.
std::string ListName(const EpubChapter& c, size_t n) {
  // For example, the seventh chapter with a blank heading is listed and headed as "7".
  return IsBlankUtf8(c.title) ? std::to_string(n) : c.title;
}

std::string ChapterPage(const EpubChapter& c, size_t n) {
  const std::string name = ListName(c, n);
  std::string s = PageHead(name);
  s += "<section epub:type=\"chapter\">\n<h2>";
  s += XmlEscape(name);
  s += "</h2>\n";
  for (const std::string& p : c.paragraphs) {
    s += "<p>";
    s += XmlEscape(p);
    s += "</p>\n";
  }
  s += "</section>\n";
  s += kPageTail;
  return s;
}

std::string TitlePage(const EpubMetadata& m, const std::string& title) {
  std::string s = PageHead(title);
  s += "<section epub:type=\"titlepage\">\n<h1>" + XmlEscape(title) + "</h1>\n";
  // An empty author leaves out the author line, as the package document leaves out dc:creator.
  if (!m.author.empty()) s += "<p class=\"author\">" + XmlEscape(m.author) + "</p>\n";
  s += "</section>\n";
  s += kPageTail;
  return s;
}

struct TocEntry {
  std::string file;
  std::string name;
};

std::string NavPage(const std::vector<TocEntry>& toc) {
  std::string s = PageHead("目录");
  s += "<nav epub:type=\"toc\" id=\"toc\">\n<h1>目录</h1>\n<ol>\n";
  for (const TocEntry& e : toc) {
    // File names are not escaped: they come from ChapterFile or are "title.xhtml", with no
    // characters that need it.
    s += "<li><a href=\"" + e.file + "\">" + XmlEscape(e.name) + "</a></li>\n";
  }
  s += "</ol>\n</nav>\n";
  s += kPageTail;
  return s;
}

std::string Ncx(const std::string& identifier, const std::string& title,
                const std::vector<TocEntry>& toc) {
  std::string s = kXmlHead;
  s += "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\" xml:lang=\"zh-CN\">\n"
       "<head>\n<meta name=\"dtb:uid\" content=\"" +
       XmlEscape(identifier) +
       "\"/>\n<meta name=\"dtb:depth\" content=\"1\"/>\n"
       "<meta name=\"dtb:totalPageCount\" content=\"0\"/>\n"
       "<meta name=\"dtb:maxPageNumber\" content=\"0\"/>\n</head>\n"
       "<docTitle><text>" +
       XmlEscape(title) + "</text></docTitle>\n<navMap>\n";
  for (size_t i = 0; i < toc.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    // playOrder and the ids p1, p2 and so on follow the list order from 1.
    s += "<navPoint id=\"p" + n + "\" playOrder=\"" + n + "\"><navLabel><text>" +
         XmlEscape(toc[i].name) + "</text></navLabel><content src=\"" + toc[i].file +
         "\"/></navPoint>\n";
  }
  s += "</navMap>\n</ncx>\n";
  return s;
}

std::string PackageDocument(const EpubMetadata& m, const std::string& title,
                            const std::string& modified, size_t chapters) {
  std::string s = kXmlHead;
  s += "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\""
       " unique-identifier=\"bookid\" xml:lang=\"zh-CN\">\n"
       "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
       "<dc:identifier id=\"bookid\">" +
       XmlEscape(m.identifier) + "</dc:identifier>\n<dc:title>" + XmlEscape(title) +
       "</dc:title>\n";
  if (!m.author.empty()) s += "<dc:creator>" + XmlEscape(m.author) + "</dc:creator>\n";
  s += "<dc:language>zh-CN</dc:language>\n<meta property=\"dcterms:modified\">" +
       XmlEscape(modified) + "</meta>\n</metadata>\n<manifest>\n"
       "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n"
       "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n"
       "<item id=\"css\" href=\"style.css\" media-type=\"text/css\"/>\n"
       "<item id=\"titlepage\" href=\"title.xhtml\" media-type=\"application/xhtml+xml\"/>\n";
  // The manifest and spine list chapters 1 to `chapters` under the names ChapterFile gives the
  // entries; the spine opens with the title page.
  for (size_t n = 1; n <= chapters; ++n) {
    s += "<item id=\"c" + std::to_string(n) + "\" href=\"" + ChapterFile(n) +
         "\" media-type=\"application/xhtml+xml\"/>\n";
  }
  s += "</manifest>\n<spine toc=\"ncx\">\n<itemref idref=\"titlepage\"/>\n";
  for (size_t n = 1; n <= chapters; ++n) s += "<itemref idref=\"c" + std::to_string(n) + "\"/>\n";
  s += "</spine>\n</package>\n";
  return s;
}

// 64-bit FNV-1a over the bytes, starting from the value the caller gives.
uint64_t Fnv1a(std::string_view s, uint64_t basis) {
  uint64_t h = basis;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

}  // namespace

std::string XmlEscape(std::string_view text) {
  std::string out;
  // Leaves room for a few entities beyond the text's own length.
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string XmlText(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    // Control characters other than tab are dropped, line feeds and carriage returns among them,
    // as are U+FFFE and U+FFFF; e.g. "a\rb" becomes "ab".
    if (c < 0x20 && c != '\t') continue;
    // U+FFFE and U+FFFF: EF BF BE, EF BF BF.
    if (c == 0xEF && utf8.substr(i + 1, 1) == "\xBF" && i + 2 < utf8.size() &&
        (utf8[i + 2] == '\xBE' || utf8[i + 2] == '\xBF')) {
      i += 2;
      continue;
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

EpubChapter ChapterFromText(std::string_view utf8) {
  EpubChapter chapter;
  bool first = true;
  size_t start = 0;
  // The first line is the title even when blank; later lines become paragraphs unless blank. E.g.
  // "T\n\nP1\nP2" gives title "T" and paragraphs "P1", "P2"; an empty text gives an empty title
  // and no paragraphs.
  while (start <= utf8.size()) {
    size_t end = utf8.find('\n', start);
    if (end == std::string_view::npos) end = utf8.size();
    std::string line = XmlText(utf8.substr(start, end - start));
    if (first) {
      chapter.title = std::move(line);
      first = false;
    } else if (!IsBlankUtf8(line)) {
      chapter.paragraphs.push_back(std::move(line));
    }
    if (end == utf8.size()) break;
    start = end + 1;
  }
  return chapter;
}

EpubChapter ChapterFromFile(std::string_view cp936) { return ChapterFromText(Gb18030ToUtf8(cp936)); }

std::string IdentifierForAddress(std::string_view address) {
  // The identifier depends only on the address, so the same address gets the same identifier on
  // every write; the second hash starts from the first mixed with a fixed value to fill the other
  // 64 bits.
  const uint64_t hi = Fnv1a(address, 0xcbf29ce484222325ULL);
  const uint64_t lo = Fnv1a(address, hi ^ 0x9e3779b97f4a7c15ULL);
  unsigned char b[16];
  for (int i = 0; i < 8; ++i) {
    b[i] = static_cast<unsigned char>(hi >> (56 - 8 * i));
    b[8 + i] = static_cast<unsigned char>(lo >> (56 - 8 * i));
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x80);  // version 8: custom
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // the RFC variant
  std::string out = "urn:uuid:";
  char hex[3];
  for (int i = 0; i < 16; ++i) {
    // Dashes go before bytes 4, 6, 8 and 10, which gives the 8-4-4-4-12 form.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    std::snprintf(hex, sizeof hex, "%02x", b[i]);
    out += hex;
  }
  return out;
}

// The default for the package's dcterms:modified, in UTC.
std::string UtcTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

EpubResult WriteEpub(const std::filesystem::path& path, const EpubMetadata& meta, size_t count,
                     const std::function<EpubChapter(size_t)>& chapterAt,
                     const std::function<void()>& progress) {
  EpubResult result;
  EpubMetadata m = meta;
  // Characters XML cannot hold are removed from the title and author before any page uses them; a
  // blank title is shown as "_".
  m.title = XmlText(meta.title);
  m.author = XmlText(meta.author);
  const std::string title = IsBlankUtf8(m.title) ? "_" : m.title;
  const std::string modified = m.modified.empty() ? UtcTimestamp() : m.modified;

  ZipBuilder zip;
  // The mimetype entry first and stored, so readers find it at a fixed offset.
  bool ok = zip.Open() && zip.Add("mimetype", "application/epub+zip", true) &&
            zip.Add("META-INF/container.xml", kContainer) &&
            zip.Add("OEBPS/style.css", kStyle) &&
            zip.Add("OEBPS/title.xhtml", TitlePage(m, title));
  std::vector<TocEntry> toc;
  toc.reserve(count);
  for (size_t i = 0; ok && i < count; ++i) {
    // Chapters are asked for one at a time in order, and the asking stops at the first failure;
    // progress runs once per chapter and again during compression in Close.
    const EpubChapter chapter = chapterAt(i);
    const size_t n = i + 1;
    toc.push_back({ChapterFile(n), ListName(chapter, n)});
    ok = zip.Add("OEBPS/" + ChapterFile(n), ChapterPage(chapter, n));
    if (progress) progress();
  }
  // A book without chapters still lists its title page, so that the lists are never empty.
  if (toc.empty()) toc.push_back({"title.xhtml", title});
  ok = ok && zip.Add("OEBPS/nav.xhtml", NavPage(toc)) &&
       zip.Add("OEBPS/toc.ncx", Ncx(m.identifier, title, toc)) &&
       zip.Add("OEBPS/content.opf", PackageDocument(m, title, modified, count));
  std::string bytes;
  ok = ok && zip.Close(progress, bytes);
  if (!ok) {
    result.error = zip.error();
    return result;
  }
  // Only a finished archive reaches the file; on a failed write the message carries strerror of
  // errno.
  if (!ReplaceFileAtomically(path, bytes)) {
    result.error = std::string("无法写入文件: ") + std::strerror(errno);
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace qv
