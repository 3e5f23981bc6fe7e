#include "gui/web_page_browser.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLayout>
#include <QTimer>
#include <QUrl>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <optional>

#include "gui/box_text.h"
#include "text/encoding.h"

namespace qv {
namespace {

using Clock = std::chrono::steady_clock;

// The rendered text of the whole document element; run apart from the page's own scripts, so
// a page cannot change what reading it gives.
constexpr const char* kReadTextScript =
    "(function () {"
    "  var e = document.documentElement;"
    "  if (!e) return '';"
    "  return typeof e.innerText === 'string' ? e.innerText : (e.textContent || '');"
    "})()";

// The markup of the whole document element, as the page stands now.
constexpr const char* kReadMarkupScript =
    "(function () {"
    "  var e = document.documentElement;"
    "  return e ? e.outerHTML : '';"
    "})()";

// A page nobody looks at: its script dialogs are answered at once instead of stopping the
// capture with a box, its console stays quiet.
class CapturePage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  void javaScriptAlert(const QUrl&, const QString&) override {}
  bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
  bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override {
    return false;
  }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                const QString&) override {}
};

// Handles events until done() holds or the limit has passed; true when done.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    QEventLoop loop;
    QTimer tick;
    tick.setSingleShot(true);
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
    tick.start(5);
    loop.exec();
    // While the application is quitting, event loops return at once: wait for the tick.
    while (tick.isActive()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// Line breaks as CR LF, as the chapter files and their clean-up expect.
QString WithCrLf(QString s) {
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  s.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  return s;
}

}  // namespace

WebEnginePageBrowser::WebEnginePageBrowser(QWidget* container) : container_(container) {}

WebEnginePageBrowser::~WebEnginePageBrowser() {
  alive_.reset();  // answers of the page that still come find the browser gone
  delete view_.data();
}

QWebEngineView* WebEnginePageBrowser::View() const { return view_.data(); }

QUrl WebEnginePageBrowser::UrlOfAddress(const Text& address) {
  QString s = QStringFromGbk(address).trimmed();
  if (s.isEmpty()) return {};
  if (!s.contains(QStringLiteral("://"))) s.prepend(QStringLiteral("http://"));
  QUrl url(s, QUrl::TolerantMode);
  if (!url.isValid() || url.host().isEmpty()) return {};
  if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) return {};
  return url;
}

QWebEngineView* WebEnginePageBrowser::EnsureView() {
  if (view_ || !container_) return view_;
  auto* view = new QWebEngineView(container_);
  auto* page = new CapturePage(view);
  page->setAudioMuted(true);
  // Only the text is read: images would cost time and memory for nothing.
  page->settings()->setAttribute(QWebEngineSettings::AutoLoadImages, false);
  view->setPage(page);
  if (QLayout* layout = container_->layout()) layout->addWidget(view);
  QObject::connect(page, &QWebEnginePage::loadStarted, view, [this] { LoadStarted(); });
  QObject::connect(page, &QWebEnginePage::loadFinished, view, [this](bool ok) { LoadFinished(ok); });
  QObject::connect(page, &QWebEnginePage::loadingChanged, view,
                   [this](const QWebEngineLoadingInfo& info) {
                     // The error status of a failed load; it comes right after loadFinished.
                     if (awaited_ != 0 &&
                         info.status() == QWebEngineLoadingInfo::LoadFailedStatus &&
                         info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
                       problem_ = "HTTP " + std::to_string(info.errorCode());
                     }
                   });
  view_ = view;
  return view_;
}

void WebEnginePageBrowser::Navigate(const Text& address) {
  const uint64_t id = ++navigation_;
  awaited_ = 0;
  pageReady_ = false;
  problem_.clear();
  QWebEngineView* view = EnsureView();
  const QUrl url = UrlOfAddress(address);
  if (view == nullptr || !loading_) {
    Start(id, url);
    return;
  }
  // A load still under way is stopped; this one starts once that has ended, so that the end
  // of the stopped load cannot pass for the end of this one. Bounded: a stopped load that
  // never reports its end holds it up for the stop wait at most.
  waiting_ = id;
  waitingUrl_ = std::make_unique<QUrl>(url);
  if (stopWait_) stopWait_.release()->deleteLater();
  stopWait_ = std::make_unique<QObject>();
  QTimer::singleShot(stopWaitLimit_, stopWait_.get(), [this] {
    if (waiting_ == 0) return;
    loading_ = false;
    StartWaiting();
  });
  view->stop();
}

void WebEnginePageBrowser::Start(uint64_t id, const QUrl& url) {
  if (id != navigation_) return;  // a newer navigation came meanwhile
  awaited_ = id;
  if (!view_ || !url.isValid()) {
    // Nothing to load: it finishes, empty, from the event loop as a load would.
    QTimer::singleShot(0, &events_, [this, id] { Report(id); });
    return;
  }
  loading_ = true;
  view_->load(url);
}

void WebEnginePageBrowser::StartWaiting() {
  const uint64_t id = waiting_;
  if (id == 0) return;
  waiting_ = 0;
  const QUrl url = waitingUrl_ ? *waitingUrl_ : QUrl();
  waitingUrl_.reset();
  if (stopWait_) stopWait_.release()->deleteLater();
  Start(id, url);
}

void WebEnginePageBrowser::StopLoading() {
  awaited_ = 0;
  pageReady_ = false;
  waiting_ = 0;  // a navigation waiting for its turn goes too
  waitingUrl_.reset();
  // Its end comes a moment later; a navigation meanwhile waits for it (see Navigate).
  if (view_ && loading_) view_->stop();
}

void WebEnginePageBrowser::LoadStarted() { loading_ = true; }

void WebEnginePageBrowser::LoadFinished(bool ok) {
  loading_ = false;
  if (waiting_ != 0) {
    // The stopped load has ended: the navigation that waited for it starts.
    StartWaiting();
    return;
  }
  if (awaited_ == 0) return;  // a stopped load, or one the page started itself
  pageReady_ = ok;
  if (ok) {
    Report(awaited_);
    return;
  }
  // Reported from the event loop, once the loading report that follows has told the reason.
  problem_ = Utf8ToGbk("页面加载失败");
  const uint64_t id = awaited_;
  QTimer::singleShot(0, &events_, [this, id] { Report(id); });
}

void WebEnginePageBrowser::Report(uint64_t navigation) {
  if (navigation != awaited_ || navigation != navigation_) return;
  awaited_ = 0;
  if (handler_) handler_();
}

Text WebEnginePageBrowser::PageText() { return ReadPageNow(kReadTextScript); }

Text WebEnginePageBrowser::PageMarkup() { return ReadPageNow(kReadMarkupScript); }

Text WebEnginePageBrowser::ReadPageNow(const char* script) {
  if (!view_ || !pageReady_) return {};
  // Shared with the callback, which may come after the wait has given up.
  auto answer = std::make_shared<std::optional<QString>>();
  view_->page()->runJavaScript(QString::fromLatin1(script), QWebEngineScript::ApplicationWorld,
                               [answer](const QVariant& v) { *answer = v.toString(); });
  const uint64_t id = navigation_;
  PumpUntil([&] { return answer->has_value() || !view_; }, textWaitLimit_);
  // A navigation made meanwhile (from a handler run by the wait) has replaced the page.
  if (!answer->has_value() || id != navigation_ || !pageReady_) return {};
  return GbkFromQString(WithCrLf(**answer));
}

void WebEnginePageBrowser::RunScript(const char* script, std::function<void(Text)> done) {
  if (!view_ || !pageReady_) {
    done({});
    return;
  }
  struct Answer {
    bool given = false;
    std::function<void(Text)> done;
  };
  auto answer = std::make_shared<Answer>();
  answer->done = std::move(done);
  // A page that does not answer within the wait gives nothing.
  QTimer::singleShot(textWaitLimit_, &events_, [answer] {
    if (answer->given) return;
    answer->given = true;
    answer->done({});
  });
  const uint64_t id = navigation_;
  const std::weak_ptr<int> alive = alive_;
  view_->page()->runJavaScript(
      QString::fromLatin1(script), QWebEngineScript::ApplicationWorld,
      [this, alive, answer, id](const QVariant& v) {
        if (answer->given) return;
        answer->given = true;
        // A navigation made meanwhile has replaced the page.
        if (alive.expired() || id != navigation_ || !pageReady_) {
          answer->done({});
          return;
        }
        answer->done(GbkFromQString(WithCrLf(v.toString())));
      });
}

void WebEnginePageBrowser::ReadPage(bool wantMarkup, std::function<void(Text, Text)> done) {
  const std::weak_ptr<int> alive = alive_;
  RunScript(kReadTextScript, [this, alive, wantMarkup, done = std::move(done)](Text text) {
    if (!wantMarkup || alive.expired()) {
      done(std::move(text), {});
      return;
    }
    RunScript(kReadMarkupScript, [text = std::move(text), done](Text markup) mutable {
      done(std::move(text), std::move(markup));
    });
  });
}

void WebEnginePageBrowser::SetLoadFinishedHandler(std::function<void()> handler) {
  handler_ = std::move(handler);
}

std::unique_ptr<PageBrowser> MakeLazyPageBrowser(QWidget* container) {
  return std::make_unique<WebEnginePageBrowser>(container);
}

}  // namespace qv
