// Web addresses as the program fetches them: parsed once over libcurl's URL API and held in
// one normal form, and the links found on a page resolved as a browser resolves them.
//
// Addresses are CP936 text like all text of the program. Bytes above 0x7F, spaces and other
// characters a request line cannot carry stay in an address as they were written (the request
// routine percent-encodes them on the wire), and "%XX" stays as written, so an address read
// from a page or a stored book keeps its bytes.
#pragma once

#include <optional>
#include <string_view>

#include "text/gbk_text.h"

namespace qv {

// An http or https address in its normal form: scheme and host letters in lower case, no
// default port (80 for http, 443 for https), no "#fragment", "." and ".." segments resolved,
// a path of at least "/". A default-made Url is empty: no address, and no link resolves
// against it.
class Url {
 public:
  const Text& Scheme() const { return scheme_; }  // "http" or "https"
  bool Secure() const { return scheme_ == "https"; }
  const Text& Host() const { return host_; }      // lower case, without the port
  int Port() const { return port_; }              // the scheme's default when none is written
  // The site as polite pacing keys it: the host, followed by ":port" for another port than
  // the scheme's default.
  Text HostKey() const;
  const Text& Target() const { return target_; }  // path and query: "/book/1.html?p=2"
  const Text& Address() const { return address_; }  // the whole normal address

  friend bool operator==(const Url&, const Url&) = default;

 private:
  friend class UrlParts;
  Text scheme_;
  Text userInfo_;  // "user:password" when the address names one
  Text host_;
  int port_ = 0;
  Text target_;
  Text address_;
};

// An address a user typed or the program stored: spaces and control characters around it
// ignored; without a scheme ("www.example.com/book/1/", "localhost:8080/b") it is taken as
// http. Anything but an http or https address with a host ("scheme://host...") gives nullopt.
std::optional<Url> ParseAddress(std::string_view text);

// The normal form of an address (ParseAddress), the text the rule lookup, the book state and
// the shelf compare; an address that cannot be parsed comes back unchanged.
Text NormalAddress(std::string_view text);

// The address a browser goes to for a link (an attribute value as written in the page's
// markup) found on the page at `base`: RFC 3986 resolution against `base`, after what a
// browser does first: character references "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" and
// "&#N;" / "&#xN;" (of characters CP936 holds) decoded, spaces and control characters around the
// link and tabs and line breaks inside it dropped, "\" before the query read as "/", and a
// link "http:x" on an http page read as "x". A link of another scheme (javascript:, mailto:,
// ftp:) is no address: nullopt. An empty link or a bare "#fragment" leads to the page itself.
// Pass LinkBase of the page, not the page, to honour its <base href>.
std::optional<Url> ResolveLink(const Url& base, std::string_view link);

// The character references of a page's markup decoded: "&amp;", "&lt;", "&gt;", "&quot;",
// "&apos;" and "&#N;" / "&#xN;" of characters CP936 holds; any other stays as written.
Text DecodeReferences(std::string_view markup);

// The href of the page's <base> element as written (the first <base> tag with an href before
// the end of <head>, any letter case, value quoted or not; comments skipped); empty without
// one.
Text FindBaseHref(std::string_view pageText);

// What links on a page resolve against: its <base href> resolved against the page's own
// address (pass the final one after redirects), or the page itself without one.
Url LinkBase(const Url& page, std::string_view pageText);

}  // namespace qv
