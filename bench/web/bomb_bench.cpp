// Peak memory of twenty chapters at once whose pages answer a gzip bomb (200 MiB of one byte,
// about 200 KB packed): each fetched with HttpFetch, its body's share of the shared limit
// handed to DecodePage, which refuses it. The figure is the process's peak resident size
// (getrusage), with the shared limit's own peak beside it.
//
//   web_bomb_bench [chapters=20] [unpacked MiB=200]
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "gzip.h"
#include "test_site.h"
#include "web/body_limit.h"
#include "web/http_fetch.h"
#include "web/response_decoder.h"

namespace {

long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const int chapters = argc > 1 ? std::atoi(argv[1]) : 20;
  const size_t unpackedMib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 200;
  const std::string bomb = qvtest::GzipRepeated('A', unpackedMib << 20);
  qvtest::TestSite site;
  site.Handle("/bomb/", [&](const qvtest::SiteRequest&) {
    return qvtest::SiteAnswer{.body = bomb, .headers = {{"Content-Encoding", "gzip"}}};
  });
  const long before = PeakRssKb();
  qv::ResetHeldBodyBytesPeakForTesting();

  std::vector<qv::ResponseDecoder::DecodeFailure> results(chapters);
  std::vector<std::thread> workers;
  for (int k = 0; k < chapters; ++k) {
    workers.emplace_back([&, k] {
      qv::Text headers;
      qv::BodyReservation share;
      qv::FetchArgs args;
      args.responseHeaders = &headers;
      args.bodyReservation = &share;
      std::string body = qv::HttpFetch(site.Address("/bomb/" + std::to_string(k) + ".html"), args);
      results[k] =
          qv::ResponseDecoder::DecodePage(std::move(body), headers, std::move(share)).failure;
    });
  }
  for (std::thread& t : workers) t.join();

  int tooLarge = 0, noRoom = 0, pages = 0;
  for (const auto r : results) {
    if (r == qv::ResponseDecoder::DecodeFailure::kTooLarge) ++tooLarge;
    else if (r == qv::ResponseDecoder::DecodeFailure::kNoRoom) ++noRoom;
    else ++pages;
  }
  std::printf("%d chapters, gzip %zu bytes each unpacking to %zu MiB\n", chapters, bomb.size(),
              unpackedMib);
  std::printf("refused too large %d, no room %d, taken as pages %d\n", tooLarge, noRoom, pages);
  std::printf("peak resident: %.1f MiB (%.1f MiB before the chapters)\n", PeakRssKb() / 1024.0,
              before / 1024.0);
  std::printf("shared limit's peak: %.1f MiB of %.1f MiB\n",
              qv::HeldBodyBytesPeakForTesting() / 1048576.0, qv::kMaxHeldBodyBytes / 1048576.0);
  return pages == 0 ? 0 : 1;
}
