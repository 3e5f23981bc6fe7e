// The host part of a web address, as the rule lookup and the HTTP routine read it, and a link
// found on a page joined to that page's address.
#pragma once

#include <string_view>

#include "text/gbk_text.h"

namespace qv {

// The host of an address, lower-cased, without scheme and path; without ":port" unless
// keepPort. The host is what follows "https://" when the address starts with it, else the
// first "http://" anywhere (an address without one reads as if it began with "http://"), up
// to the next "/", "?" or "#". An address that is no address still yields some host; an
// empty one, "".
Text HostOfAddress(std::string_view address, bool keepPort = false);

// The address that `link`, found on the page at `pageAddress`, leads to, joined as a browser
// joins it. A link with a scheme ("http:", "https:", "javascript:", any letter case) stands as
// it is; "//host/..." takes the page's scheme; "/path" goes after the page's scheme and host;
// "?query" replaces the page's query; any other link replaces the last segment of the page's
// path, its "." and ".." segments resolved. A fragment ("#...") is dropped from the result,
// since it never reaches the server; spaces and line breaks around the link are ignored. A
// page address without a scheme reads as if it began with "http://". A link that is only a
// fragment leads to the page itself; an empty link gives "".
Text JoinAddress(std::string_view pageAddress, std::string_view link);

}  // namespace qv
