// One libcurl URL handle (CURLU), cleaned up on every path. Internal to src/web.
#pragma once

#include <curl/curl.h>

namespace qv {

class CurlUrlHandle {
 public:
  CurlUrlHandle() : u_(curl_url()) {}
  ~CurlUrlHandle() {
    if (u_ != nullptr) curl_url_cleanup(u_);
  }
  CurlUrlHandle(const CurlUrlHandle&) = delete;
  CurlUrlHandle& operator=(const CurlUrlHandle&) = delete;
  CURLU* get() const { return u_; }

 private:
  CURLU* u_;
};

}  // namespace qv
