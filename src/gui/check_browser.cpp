/*
 * Passes a site's browser check, or hosts a login, in an embedded web view that shares the default
 * profile with every other window. PassCheck may be called on any thread: it queues the request
 * under a mutex and posts OpenPending to this object's thread, which opens a check window for each
 * request. A check window reads the HTML of each page it finishes loading, and once the page
 * carries no check mark it waits for the host's cookies and hands them to the request's callback.
 * BrowserCookies mirrors the profile's cookie-store signals into a list and converts entries to
 * engine cookies on demand. Start pushes the kept cookie file into that store before the engine
 * can ask for a check.
 */
#include "gui/check_browser.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QLabel>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <fstream>
#include <sstream>
#include <utility>

#include "gui/box_text.h"
#include "text/encoding.h"
#include "web/browser_check.h"
#include "web/http_fetch.h"
#include "web/url.h"

namespace qv {
namespace {

QString Caption(const char* utf8) { return QString::fromUtf8(utf8); }

// How long a check page's passing waits for the site's cookie to show in the browser once the
// page is no check (the cookie's note may come after the page).
constexpr int kCookieGraceMs = 5000;

// A leading dot marks a cookie for subdomains. The dot is stripped and the domain lower-cased, so
// ".A.example" becomes domain "a.example" with includeSubdomains true. An empty path becomes "/".
Cookie FromBrowser(const QNetworkCookie& c) {
  Cookie k;
  k.name = c.name().toStdString();
  k.value = c.value().toStdString();
  QString domain = c.domain();
  k.includeSubdomains = domain.startsWith(u'.');
  if (k.includeSubdomains) domain.remove(0, 1);
  k.domain = domain.toLower().toStdString();
  k.path = c.path().isEmpty() ? "/" : c.path().toStdString();
  // Session cookies get expires 0, the value Give reads back as "no expiration date".
  k.expires = c.isSessionCookie() ? 0 : c.expirationDate().toSecsSinceEpoch();
  k.secure = c.isSecure();
  k.httpOnly = c.isHttpOnly();
  return k;
}

// The host of an address, lower case; empty when it has none.
Text HostOf(const Text& address) {
  // An address ParseAddress rejects gives an empty host, which OpenLogin treats as refusal.
  const std::optional<Url> url = ParseAddress(address);
  return url ? url->Host() : Text();
}

}  // namespace

// ---- The browser's cookies ----

BrowserCookies::BrowserCookies(QWebEngineProfile* profile, QObject* parent)
    : QObject(parent), profile_(profile) {
  QWebEngineCookieStore* store = profile->cookieStore();
  // A cookie with the same identifier replaces the held one in place, so the list keeps one entry
  // per identifier. The added signal fires in both cases, which Reached relies on.
  connect(store, &QWebEngineCookieStore::cookieAdded, this, [this](const QNetworkCookie& c) {
    for (QNetworkCookie& have : cookies_) {
      if (have.hasSameIdentifier(c)) {
        have = c;
        emit added(c);
        return;
      }
    }
    cookies_.push_back(c);
    emit added(c);
  });
  connect(store, &QWebEngineCookieStore::cookieRemoved, this, [this](const QNetworkCookie& c) {
    std::erase_if(cookies_, [&](const QNetworkCookie& have) { return have.hasSameIdentifier(c); });
  });
}

// Built fresh on each call against the current time, so a cookie that has expired since it was
// added drops out.
std::vector<Cookie> BrowserCookies::For(const Text& host) const {
  std::vector<Cookie> out;
  const int64_t now = QDateTime::currentSecsSinceEpoch();
  for (const QNetworkCookie& c : cookies_) {
    Cookie k = FromBrowser(c);
    if (CookieIsSound(k) && CookieFitsHost(k, host) && !CookieExpired(k, now)) out.push_back(std::move(k));
  }
  return out;
}

void BrowserCookies::Give(const std::vector<Cookie>& cookies) {
  for (const Cookie& k : cookies) {
    QNetworkCookie c(QByteArray::fromStdString(k.name), QByteArray::fromStdString(k.value));
    c.setPath(QString::fromStdString(k.path));
    c.setSecure(k.secure);
    c.setHttpOnly(k.httpOnly);
    // Expires 0 leaves the cookie as a session cookie, mirroring FromBrowser.
    if (k.expires != 0) c.setExpirationDate(QDateTime::fromSecsSinceEpoch(k.expires));
    // A cookie for the host alone has no domain of its own: the origin says whose it is.
    if (k.includeSubdomains) c.setDomain(QStringLiteral(".") + QString::fromStdString(k.domain));
    // The scheme follows the secure flag so the store accepts a secure cookie; the origin's host
    // is what a host-only cookie binds to.
    const QUrl origin(QString::fromLatin1(k.secure ? "https://" : "http://") +
                      QString::fromStdString(k.domain) + QStringLiteral("/"));
    profile_->cookieStore()->setCookie(c, origin);
  }
}

// ---- One site's window ----

SiteBrowserWindow::SiteBrowserWindow(Purpose purpose, Text host, const Text& address,
                                     std::vector<Text> phrases, BrowserCookies& cookies,
                                     QWebEngineProfile* profile, Finished finished,
                                     QWidget* parent)
    : QWidget(parent, Qt::Window),
      purpose_(purpose),
      host_(std::move(host)),
      phrases_(std::move(phrases)),
      cookies_(cookies),
      finished_(std::move(finished)) {
  // Closing this window, even as the last one open, does not end the application.
  setAttribute(Qt::WA_QuitOnClose, false);
  const bool check = purpose_ == Purpose::kCheck;
  setObjectName(QString::fromLatin1(check ? "CheckWindow" : "LoginWindow"));
  setWindowTitle(Caption(check ? "网站验证：" : "登录网站：") + QString::fromStdString(host_));
  hint_ = new QLabel(Caption(
      check ? "这个网站要求先通过浏览器验证。验证多半会自己完成；页面要求操作时，请按页面提示完成。"
              "通过后窗口会自动关闭，下载接着进行。关闭窗口就是放弃验证，等待的章节将以“需要浏览器验证”结束。"
            : "请在这个网站上登录，登录后关闭本窗口：网站的登录信息会保存下来，下载时一起发送。"));
  hint_->setObjectName(Caption("标签_验证提示"));
  hint_->setWordWrap(true);
  hint_->setTextFormat(Qt::PlainText);
  view_ = new QWebEngineView(this);
  view_->setPage(new QWebEnginePage(profile, view_));
  view_->setAccessibleName(Caption("网页"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(hint_);
  layout->addWidget(view_, 1);
  resize(900, 640);
  // Only check windows watch loads; a login ends only when the user closes it.
  if (check) connect(view_, &QWebEngineView::loadFinished, this, [this](bool ok) { PageLoaded(ok); });
  // The address is kept as GBK text and must be UTF-8 for QUrl.
  view_->load(QUrl(QString::fromStdString(GbkToUtf8(address))));
}

SiteBrowserWindow::~SiteBrowserWindow() {
  // A window that goes without its close still ends its check (a login keeps its cookies).
  if (ended_) return;
  ended_ = true;
  // A login counts as passed and gives the host's cookies; a check is given up with none.
  const bool passed = purpose_ == Purpose::kLogin;
  if (finished_) finished_(passed, passed ? cookies_.For(host_) : std::vector<Cookie>{});
}

void SiteBrowserWindow::PageLoaded(bool ok) {
  // A page that did not load (a connection that failed) is no page the site let through.
  if (!ok || reached_ || ended_) return;
  // toHtml answers later, and by then the window may be gone or another load may have already
  // passed, hence the guard and the re-checks inside the callback.
  QPointer<SiteBrowserWindow> self(this);
  view_->page()->toHtml([self](const QString& html) {
    if (!self || self->reached_ || self->ended_) return;
    if (!CarriesCheckMark(GbkFromQString(html), self->phrases_)) self->Reached();
  });
}

// reached_ stops later loads from re-entering here. If no cookie is present yet, whichever comes
// first ends the check: a cookie for the host, or the grace timer. For example, a cookie arriving
// at 1.2 s finishes at once, and the 5 s timer then finds ended_ set. The timer passes the check
// even with no cookie.
void SiteBrowserWindow::Reached() {
  reached_ = true;
  if (!cookies_.For(host_).empty()) {
    Finish(true);
    return;
  }
  // The page came before the browser told of the cookie: wait for it, a while at most.
  connect(&cookies_, &BrowserCookies::added, this, [this] {
    if (!ended_ && !cookies_.For(host_).empty()) Finish(true);
  });
  QTimer::singleShot(kCookieGraceMs, this, [this] {
    if (!ended_) Finish(true);
  });
}

// ended_ is set first and finished_ is moved out, so the callback runs at most once. The
// destructor then sees ended_ and does nothing.
void SiteBrowserWindow::Finish(bool passed) {
  if (ended_) return;
  ended_ = true;
  std::vector<Cookie> cookies;
  if (passed) cookies = cookies_.For(host_);
  Finished finished = std::move(finished_);
  if (finished) finished(passed, std::move(cookies));
  view_->stop();
  hide();
  deleteLater();
}

// For a login, giving up still keeps the cookies, as closing does.
void SiteBrowserWindow::GiveUp() { Finish(purpose_ == Purpose::kLogin); }

void SiteBrowserWindow::closeEvent(QCloseEvent* event) {
  // Closing a check's window gives it up; closing a login's keeps what the login set.
  Finish(purpose_ == Purpose::kLogin);
  event->accept();
}

// ---- The passer ----

BrowserChecks::BrowserChecks(QWidget* parent)
    : QObject(nullptr), parent_(parent), profile_(QWebEngineProfile::defaultProfile()) {
  // Owned as a child, so it lives as long as this object.
  cookies_ = new BrowserCookies(profile_, this);
}

BrowserChecks::~BrowserChecks() {
  // Stops being the engine's passer first, so no new request arrives while the rest is torn down.
  if (passing_ && SiteChecks::Shared().HasPasser()) SiteChecks::Shared().SetPasser(nullptr);
  std::deque<Pending> left;
  {
    std::lock_guard lock(mu_);
    open_ = false;
    left.swap(pending_);
  }
  // Requests never opened are answered with an empty, failed result, outside the lock.
  for (Pending& p : left) p.done(CheckPassResult{});
  for (const QPointer<SiteBrowserWindow>& w : windows_) {
    if (w) {
      // GiveUp runs the window's Finish, which answers its request before the window is deleted.
      w->GiveUp();
      delete w.data();
    }
  }
}

void BrowserChecks::Start(const std::filesystem::path& cookieFile) {
  // Set before any window loads, since sites bind their cookie to the User-Agent.
  profile_->setHttpUserAgent(QString::fromStdString(BrowserUserAgent()));
  SiteChecks::Shared().UseCookieFile(cookieFile);
  // The browser starts with the same cookies, so a login of an earlier start shows logged in.
  std::ifstream in(cookieFile, std::ios::binary);
  std::error_code ec;
  // The non-throwing overload: a missing file only sets ec, and the browser then starts without
  // kept cookies.
  const auto size = std::filesystem::file_size(cookieFile, ec);
  if (in && !ec && size <= kMaxCookieFileBytes) {
    std::ostringstream text;
    text << in.rdbuf();
    const int64_t now = QDateTime::currentSecsSinceEpoch();
    std::vector<Cookie> kept;
    for (Cookie& c : ParseCookieFile(text.str()).cookies) {
      if (!CookieExpired(c, now)) kept.push_back(std::move(c));
    }
    cookies_->Give(kept);
  }
  // Becomes the passer only once the browser holds the kept cookies.
  SiteChecks::Shared().SetPasser(this);
  passing_ = true;
}

void BrowserChecks::PassCheck(const CheckPassRequest& request,
                              std::function<void(CheckPassResult)> done) {
  {
    std::lock_guard lock(mu_);
    if (open_) {
      pending_.push_back({request, done});
      // Posted under the lock: the destructor, which takes it, cannot have begun.
      QMetaObject::invokeMethod(this, [this] { OpenPending(); }, Qt::QueuedConnection);
      return;
    }
  }
  // Answered at once on the caller's thread.
  done(CheckPassResult{});  // the window program is ending
}

void BrowserChecks::OpenPending() {
  std::deque<Pending> now;
  {
    std::lock_guard lock(mu_);
    // Takes the whole queue under the lock and opens windows outside it. A later posted call may
    // find the queue empty, and then it does nothing.
    now.swap(pending_);
  }
  for (Pending& p : now) Open(std::move(p));
}

void BrowserChecks::Open(Pending pending) {
  // QPointer entries turn null when their window is deleted; pruning keeps the list from growing.
  std::erase_if(windows_, [](const QPointer<SiteBrowserWindow>& w) { return w.isNull(); });
  ++checksOpened_;
  auto done = std::move(pending.done);
  auto* window = new SiteBrowserWindow(
      SiteBrowserWindow::Purpose::kCheck, pending.request.host, pending.request.address,
      pending.request.phrases, *cookies_, profile_,
      [done](bool passed, std::vector<Cookie> cookies) {
        // The window's passed flag and cookies become the engine's result.
        done(CheckPassResult{passed, std::move(cookies)});
      },
      parent_);
  windows_.emplace_back(window);
  window->show();
  window->raise();
}

bool BrowserChecks::OpenLogin(const Text& address) {
  const Text host = HostOf(address);
  if (host.empty()) return false;
  std::erase_if(windows_, [](const QPointer<SiteBrowserWindow>& w) { return w.isNull(); });
  auto* window = new SiteBrowserWindow(
      SiteBrowserWindow::Purpose::kLogin, host, address, {}, *cookies_, profile_,
      [host](bool, std::vector<Cookie> cookies) {
        SiteChecks::Shared().KeepCookies(host, cookies);
      },
      parent_);
  windows_.emplace_back(window);
  window->show();
  window->raise();
  window->activateWindow();
  return true;
}

std::vector<SiteBrowserWindow*> BrowserChecks::Windows() const {
  std::vector<SiteBrowserWindow*> out;
  for (const QPointer<SiteBrowserWindow>& w : windows_) {
    // A finished window is hidden before its deferred deletion, so it is already left out here.
    if (w && w->isVisible()) out.push_back(w.data());
  }
  return out;
}

}  // namespace qv
