#include "toc/page_fetch.h"

#include <string>

#include "web/response_decoder.h"
#include "web/url.h"

namespace qv {

FetchedPage FetchPage(const PageRequest& request) {
  FetchedPage page;
  if (!SitePacing::Shared().Acquire(request.address, request.pace, request.flags, page.slot)) {
    page.notSent = true;
    page.outcome = FetchOutcome{0, FetchFailure::kAborted, {}};
    return page;
  }
  if (request.started) request.started();
  const size_t limit = request.maxBytes > 0 ? request.maxBytes : ResponseDecoder::kMaxPageBytes;
  Text sent = BrowserHeaders(request.referer, request.formBody.has_value());
  BodyReservation received;
  FetchArgs args;
  if (request.formBody) {
    args.method = 1;
    args.bodyText = *request.formBody;
  }
  args.requestHeaders = &sent;
  args.responseHeaders = &page.headers;
  args.cancel = request.cancel;
  args.maxBodyBytes = limit;
  args.outcome = &page.outcome;
  args.bodyReservation = &received;
  std::string body = HttpFetch(request.address, args);
  page.bytes = body.size();
  // Unpacked and converted within the page's limit, every byte held counted while it is held.
  ResponseDecoder::DecodedPage decoded =
      ResponseDecoder::DecodePage(std::move(body), page.headers, std::move(received), limit);
  page.gzip = decoded.gzip;
  page.utf8 = decoded.utf8;
  if (decoded.failure == ResponseDecoder::DecodeFailure::kTooLarge) {
    page.outcome.failure = FetchFailure::kTooLarge;
  } else if (decoded.failure == ResponseDecoder::DecodeFailure::kNoRoom) {
    page.noRoom = true;
  }
  page.text = std::move(decoded.text);
  page.held = std::move(decoded.held);
  return page;
}

}  // namespace qv
