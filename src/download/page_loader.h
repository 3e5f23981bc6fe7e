// Page capture's browser as the engine sees it: load a page and hand over its rendered text.
// The capture thread calls it; the browser itself may live on another thread (the window's),
// which BrowserPageLoader reaches through the work it posts there.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "download/page_browser.h"
#include "pacing/site_pacing.h"
#include "text/gbk_text.h"

namespace qv {

class PageLoader {
 public:
  struct Page {
    bool loaded = false;  // the page finished loading (well or not) within the limit
    Text problem;         // why it did not load well ("HTTP 404", "页面加载失败"); empty: it did
    Text text;            // its rendered text, CP936
    Text markup;          // its markup, when asked for and the browser gives it
  };
  virtual ~PageLoader() = default;
  // Loads `address`, waiting at most `limit` and ending at once when `flags` stop; then hands
  // over its text (and its markup when `wantMarkup`). A page that did not load in time is
  // stopped loading.
  virtual Page Load(const Text& address, bool wantMarkup, std::chrono::milliseconds limit,
                    const PaceFlags& flags) = 0;
};

// A PageLoader over a PageBrowser whose calls must be made on its own thread: `post` runs work
// there (queued; it may drop work once that thread is ending, which a stop flag then ends).
class BrowserPageLoader : public PageLoader {
 public:
  using Post = std::function<void(std::function<void()> work)>;
  BrowserPageLoader(PageBrowser& browser, Post post);
  ~BrowserPageLoader() override;
  Page Load(const Text& address, bool wantMarkup, std::chrono::milliseconds limit,
            const PaceFlags& flags) override;

 private:
  struct Shared;
  PageBrowser& browser_;
  Post post_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace qv
