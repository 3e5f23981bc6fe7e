// The limit all transfers share: while one transfer holds most of it, another that would go
// past it ends without a body, and once the first is over its bytes are free again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <vector>

#include "gzip.h"
#include "test_site.h"
#include "web/body_limit.h"
#include "web/http_fetch.h"
#include "web/response_decoder.h"

namespace qv {
namespace {

TEST(SharedBodyLimit, TransfersTogetherStayUnderTheSharedLimit) {
  qvtest::TestSite site;
  const std::string big(700 * 1024, 'a');
  const std::string other(500 * 1024, 'b');
  site.Serve("hold.html", qvtest::SiteAnswer{.body = big, .contentType = "text/html; charset=gbk", .hang = true});
  site.Serve("other.html", other);
  SetHeldBodyLimitForTesting(1 << 20);

  // The first transfer receives its 700 KB and keeps its connection open.
  std::atomic<bool> cancel{false};
  std::thread holder([&] {
    FetchArgs args;
    args.cancel = &cancel;
    HttpFetch(site.Address("hold.html"), args);
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (HeldBodyBytes() < big.size() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(HeldBodyBytes(), big.size());

  // 700 KB + 500 KB would pass 1 MiB: the second transfer gets nothing, not a cut page.
  FetchArgs args;
  bool tooLarge = false;
  args.bodyTooLarge = &tooLarge;
  EXPECT_EQ(HttpFetch(site.Address("other.html"), args), "");
  EXPECT_FALSE(tooLarge);

  cancel = true;
  holder.join();
  EXPECT_EQ(HeldBodyBytes(), 0u);
  // With the first transfer over, the same page comes whole.
  EXPECT_EQ(HttpFetch(site.Address("other.html")), other);
  EXPECT_EQ(HeldBodyBytes(), 0u);
  SetHeldBodyLimitForTesting(0);
}

// Twenty chapters answering a gzip bomb at once: each is fetched with its body's share of the
// limit handed on to the decoder and refused, "too large" or, while the others fill the shared
// limit, "no room"; none comes back as a page, the bytes they unpack are counted and every one
// is given back.
TEST(SharedBodyLimit, TwentyPackedBombsAtOnceStayUnderTheSharedLimit) {
  qvtest::TestSite site;
  const std::string bomb = qvtest::GzipRepeated('A', size_t{200} << 20);
  site.Handle("/bomb/", [&](const qvtest::SiteRequest&) {
    return qvtest::SiteAnswer{.body = bomb, .headers = {{"Content-Encoding", "gzip"}}};
  });
  // Room for about five pages unpacking at once.
  const size_t limit = 5 * (ResponseDecoder::kMaxPageBytes + (size_t{1} << 20));
  SetHeldBodyLimitForTesting(limit);
  constexpr int kChapters = 20;
  std::vector<ResponseDecoder::DecodeFailure> results(kChapters);
  std::vector<size_t> fetched(kChapters);
  ResetHeldBodyBytesPeakForTesting();
  std::vector<std::thread> workers;
  for (int k = 0; k < kChapters; ++k) {
    workers.emplace_back([&, k] {
      Text headers;
      BodyReservation share;
      FetchArgs args;
      args.responseHeaders = &headers;
      args.bodyReservation = &share;
      std::string body = HttpFetch(site.Address("/bomb/" + std::to_string(k) + ".html"), args);
      fetched[k] = body.size();
      EXPECT_EQ(share.Bytes(), body.size());
      results[k] = ResponseDecoder::DecodePage(std::move(body), headers, std::move(share)).failure;
    });
  }
  for (std::thread& t : workers) t.join();
  const size_t peak = HeldBodyBytesPeakForTesting();
  SetHeldBodyLimitForTesting(0);

  int tooLarge = 0;
  for (int k = 0; k < kChapters; ++k) {
    EXPECT_EQ(fetched[k], bomb.size()) << k;
    EXPECT_NE(results[k], ResponseDecoder::DecodeFailure::kNone) << k;
    if (results[k] == ResponseDecoder::DecodeFailure::kTooLarge) ++tooLarge;
  }
  EXPECT_GT(tooLarge, 0);
  // The unpacked bytes were counted (the packed bodies together are a few MB), and together
  // never past the limit.
  EXPECT_GE(peak, ResponseDecoder::kMaxPageBytes);
  EXPECT_LE(peak, limit);
  EXPECT_EQ(HeldBodyBytes(), 0u);
}

}  // namespace
}  // namespace qv
