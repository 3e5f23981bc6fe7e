#include "toc/page_fetch.h"

#include <string>

#include "text/gbk_text.h"
#include "web/response_decoder.h"

namespace qv {
namespace {

bool HeadersSayGzip(std::string_view headers) {
  size_t pos = 0;
  while (pos < headers.size()) {
    size_t end = headers.find('\n', pos);
    if (end == std::string_view::npos) end = headers.size();
    const std::string_view line = headers.substr(pos, end - pos);
    if (FindText(line, "content-encoding:", 1, true) == 1 && FindText(line, "gzip", 1, true) > 0) {
      return true;
    }
    pos = end + 1;
  }
  return false;
}

}  // namespace

FetchedPage FetchPage(const PageRequest& request) {
  FetchedPage page;
  if (!SitePacing::Shared().Acquire(request.address, request.pace, request.flags, page.slot)) {
    page.notSent = true;
    page.outcome = FetchOutcome{0, FetchFailure::kAborted, {}};
    return page;
  }
  if (request.started) request.started();
  Text sent = BrowserHeaders(request.referer);
  FetchArgs args;
  args.requestHeaders = &sent;
  args.responseHeaders = &page.headers;
  args.cancel = request.cancel;
  args.maxBodyBytes = request.maxBytes;
  args.outcome = &page.outcome;
  std::string body = HttpFetch(request.address, args);
  page.bytes = body.size();
  page.gzip = HeadersSayGzip(page.headers);
  page.text = ResponseDecoder::DecodeBody(body, page.headers);
  page.utf8 = ResponseDecoder::LooksLikeUtf8(body);
  if (page.utf8) page.text = ResponseDecoder::Utf8ToLocal(page.text);
  return page;
}

}  // namespace qv
