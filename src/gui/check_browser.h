// The embedded browser for sites behind a browser check or a login.
//
// 网站验证: when a site answers with a browser check, the engine asks BrowserChecks (its check
// passer) to pass it; the page opens in a window titled "网站验证：host" with a line telling the
// user what to do. Once the browser reaches a page that is no check (its script ran, or the user
// did what it asks), the site's cookies go to the engine and the window closes; the user closing
// it gives the check up. 登录网站: the rule's site opens in the same kind of window; when the
// user closes it, the site's cookies are kept (SiteChecks::KeepCookies, written to cookies.txt).
//
// The browser profile sends the HTTP side's User-Agent (sites bind their cookie to it), and its
// cookies are followed from the start, so a window knows the cookies of its site.
#pragma once

#include <QNetworkCookie>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "pacing/site_checks.h"
#include "web/cookie_store.h"

class QLabel;
class QWebEngineProfile;
class QWebEngineView;

namespace qv {

// The profile's cookies as the browser reports them (cookieAdded / cookieRemoved).
class BrowserCookies : public QObject {
  Q_OBJECT
 public:
  explicit BrowserCookies(QWebEngineProfile* profile, QObject* parent = nullptr);
  // The cookies the browser holds for `host` (lower case), as the engine keeps cookies.
  std::vector<Cookie> For(const Text& host) const;
  // The engine's kept cookies put into the browser, so a login of an earlier start counts.
  void Give(const std::vector<Cookie>& cookies);

 signals:
  void added(const QNetworkCookie& cookie);

 private:
  QWebEngineProfile* profile_;
  std::vector<QNetworkCookie> cookies_;
};

// One browser window for a site: a check to pass, or a login.
class SiteBrowserWindow : public QWidget {
  Q_OBJECT
 public:
  enum class Purpose { kCheck, kLogin };
  // `finished(passed, cookies)` is called once: for a check when the browser reached a page
  // that is no check (passed) or the window was closed (given up); for a login when the window
  // is closed (passed, the site's cookies).
  using Finished = std::function<void(bool passed, std::vector<Cookie> cookies)>;
  SiteBrowserWindow(Purpose purpose, Text host, const Text& address, std::vector<Text> phrases,
                    BrowserCookies& cookies, QWebEngineProfile* profile, Finished finished,
                    QWidget* parent);
  ~SiteBrowserWindow() override;

  Purpose purpose() const { return purpose_; }
  const Text& host() const { return host_; }
  QWebEngineView* view() const { return view_; }
  // Ends the window as its close does (a check: given up), then deletes it later.
  void GiveUp();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void PageLoaded(bool ok);
  // The page is no check: the cookies go as soon as the site's cookie is in the browser.
  void Reached();
  void Finish(bool passed);

  Purpose purpose_;
  Text host_;
  std::vector<Text> phrases_;
  BrowserCookies& cookies_;
  Finished finished_;
  QLabel* hint_ = nullptr;
  QWebEngineView* view_ = nullptr;
  bool reached_ = false;
  bool ended_ = false;
};

// The window program's check passer and login windows. Window thread, but PassCheck, which may
// be called on any thread.
class BrowserChecks : public QObject, public CheckPasser {
  Q_OBJECT
 public:
  // Windows are made as top-level windows of `parent`.
  explicit BrowserChecks(QWidget* parent);
  // Every check under way is given up and its window closed.
  ~BrowserChecks() override;

  // Makes the default browser profile send BrowserUserAgent(), reads `cookieFile` into the
  // engine's cookies (SiteChecks::UseCookieFile) and the browser's, and becomes the engine's
  // passer. The destructor stops being it.
  void Start(const std::filesystem::path& cookieFile);

  void PassCheck(const CheckPassRequest& request,
                 std::function<void(CheckPassResult)> done) override;
  // 登录网站: `address` (the rule's site) in a window; its cookies are kept when it closes.
  // False for an address without a host.
  bool OpenLogin(const Text& address);

  // The browser windows open now, and how many check windows were opened so far.
  std::vector<SiteBrowserWindow*> Windows() const;
  int ChecksOpened() const { return checksOpened_; }
  // The cookies the browser holds for `host` now.
  std::vector<Cookie> BrowserCookiesFor(const Text& host) const { return cookies_->For(host); }

 private:
  struct Pending {
    CheckPassRequest request;
    std::function<void(CheckPassResult)> done;
  };
  // Opens the windows of the checks asked for (window thread).
  void OpenPending();
  void Open(Pending pending);

  QPointer<QWidget> parent_;
  QWebEngineProfile* profile_;
  BrowserCookies* cookies_;  // a child
  std::vector<QPointer<SiteBrowserWindow>> windows_;
  int checksOpened_ = 0;
  bool passing_ = false;  // the engine's passer
  // Checks asked for on other threads, not yet opened; `open_` false once the destructor ran.
  std::mutex mu_;
  std::deque<Pending> pending_;
  bool open_ = true;
};

}  // namespace qv
