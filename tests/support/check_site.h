// A browser check in front of a test site's pages, as check services put one: without the
// cookie its script sets for the User-Agent the page was asked with, a 503 "Just a moment..."
// page whose script sets that cookie and reloads.
#pragma once

#include <string>

#include "test_site.h"

namespace qvtest {

// The name of the check's cookie.
inline constexpr const char* kCheckCookie = "qv_clearance";

// The value the check's script sets: bound to the User-Agent the check page was asked with.
std::string TokenFor(const std::string& agent);

// The value of the cookie `name` in a Cookie header, or "".
std::string CookieValue(const std::string& header, const std::string& name);

// A check in front of every page of the site. With `passable` false the script never sets the
// cookie. `only` limits the check to paths that contain it, `except` spares the path given.
void PutCheckInFront(TestSite& site, bool passable = true, std::string only = {},
                     std::string except = {});

}  // namespace qvtest
