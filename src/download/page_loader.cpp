#include "download/page_loader.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "web/response_decoder.h"

namespace qv {
namespace {

// Byte-wise, ASCII letters without regard to case: the text searched may still be UTF-8
// bytes, which a walk by CP936 characters would misread.
bool ContainsAsciiNoCase(std::string_view text, std::string_view piece) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  return std::search(text.begin(), text.end(), piece.begin(), piece.end(),
                     [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

// The text a capture takes from a page the browser loaded: what the browser hands over, with
// text that still is UTF-8 bytes of a page declaring that charset converted to CP936.
Text CapturedPageText(Text text) {
  if ((ContainsAsciiNoCase(text, "charset=utf-8") || ContainsAsciiNoCase(text, "charset=\"utf-8")) &&
      ResponseDecoder::LooksLikeUtf8(text)) {
    text = ResponseDecoder::Utf8ToLocal(text);
  }
  return text;
}

}  // namespace

// What the browser's thread and the capture thread share: which load the browser is on, which
// one finished, and the page handed over.
struct BrowserPageLoader::Shared {
  std::mutex mu;
  std::condition_variable cv;
  uint64_t navigated = 0;  // the load the browser was last sent to (browser thread)
  uint64_t finished = 0;   // the load whose page finished
  std::optional<PageLoader::Page> page;
  uint64_t pageOf = 0;     // the load `page` belongs to
};

BrowserPageLoader::BrowserPageLoader(PageBrowser& browser, Post post)
    : browser_(browser), post_(std::move(post)), shared_(std::make_shared<Shared>()) {
  post_([&browser = browser_, shared = shared_] {
    browser.SetLoadFinishedHandler([shared] {
      std::lock_guard lock(shared->mu);
      shared->finished = shared->navigated;
      shared->cv.notify_all();
    });
  });
}

BrowserPageLoader::~BrowserPageLoader() {
  post_([&browser = browser_] { browser.SetLoadFinishedHandler({}); });
}

PageLoader::Page BrowserPageLoader::Load(const Text& address, bool wantMarkup,
                                         std::chrono::milliseconds limit, const PaceFlags& flags) {
  using Clock = std::chrono::steady_clock;
  static std::atomic<uint64_t> loads{0};
  const uint64_t load = ++loads;
  post_([&browser = browser_, shared = shared_, address, load] {
    {
      std::lock_guard lock(shared->mu);
      shared->navigated = load;
    }
    browser.Navigate(address);
  });
  // Bounded, and cut short by a stop: a page that never finishes is a short attempt.
  const Clock::time_point deadline = Clock::now() + limit;
  bool finished = false;
  {
    std::unique_lock lock(shared_->mu);
    while (!(finished = shared_->finished == load) && !flags.Stopped() && Clock::now() < deadline) {
      shared_->cv.wait_for(lock, std::chrono::milliseconds(kPaceSliceMs));
    }
  }
  if (!finished) {
    post_([&browser = browser_] { browser.StopLoading(); });
    return {};
  }
  post_([&browser = browser_, shared = shared_, load, wantMarkup] {
    auto deliver = [shared, load](Page page) {
      std::lock_guard lock(shared->mu);
      shared->page = std::move(page);
      shared->pageOf = load;
      shared->cv.notify_all();
    };
    Page page;
    page.loaded = true;
    // An error page is no chapter, whatever text it shows.
    page.problem = browser.LoadProblem();
    if (!page.problem.empty()) {
      deliver(std::move(page));
      return;
    }
    // The browser hands the page over when it has it; the window thread does not wait for it.
    browser.ReadPage(wantMarkup, [deliver, page](Text text, Text markup) mutable {
      page.text = CapturedPageText(std::move(text));
      page.markup = std::move(markup);
      deliver(std::move(page));
    });
  });
  std::unique_lock lock(shared_->mu);
  while (shared_->pageOf != load && !flags.Stopped()) {
    shared_->cv.wait_for(lock, std::chrono::milliseconds(kPaceSliceMs));
  }
  if (shared_->pageOf != load) return {};
  return std::move(*shared_->page);
}

}  // namespace qv
