#pragma once

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "platform/foundation/Completion.h"

class QWebEngineView;
class QWebEngineProfile;
class QWebEngineLoadingInfo;

namespace quenda {
class ZuBMUser;
}

namespace quenda::app {

class AuthCookieInterceptor;

// The window in which a user binds this computer to the enterprise: the operator's
// authorisation page in a web view, its requests signed with the user's web-session cookies,
// the computer identified to the page. It closes itself once the core reports the binding.
class LoginAuth2Controller : public QDialog {
  public:
    // What the window needs of the session; each may be unset.
    struct Session {
        std::function<std::shared_ptr<ZuBMUser>()> currentUser;
        // Fresh web-session tokens for the current user (the passport).
        std::function<void(Completion<void>)> getLoginPassport;
        // The signature the public-account service gives web pages.
        std::function<std::string()> zuSign;
    };

    explicit LoginAuth2Controller(Session session, QWidget* parent = nullptr);
    ~LoginAuth2Controller() override;

    // The authorisation service ("https://<host>/"); a deployment setting.
    static QString authServiceBase();
    static void setAuthServiceBase(const QString& base);

    // The request's URL for a time (seconds since 1970).
    static QUrl authRequestURL(const QString& base, double now);
    // Base64 of {"device_id": <hardware address>, "device_info": <computer name>}.
    static QByteArray zupamHeader(const std::string& deviceId, const std::string& deviceInfo);
    // The Cookie header for a request: only HTTPS requests to the operator's web domain (the
    // domain itself or a host below it) get one.
    static std::optional<QByteArray> cookieHeaderFor(const QUrl& url, const QByteArray& cookies);

    void runRequest();
    // The core's report that the binding is done; any thread.
    void onAuth2FinishEventHandler();

    QWebEngineView* webView() const { return webView_; }
    bool needRetry() const { return needRetry_; }
    bool isLoginPassportExist() const { return isLoginPassportExist_; }
    // The URL of the last request made.
    const QUrl& lastRequestURL() const { return lastRequest_; }
    // The success alert while it is shown.
    QDialog* successAlert() const;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void loadingChanged(const QWebEngineLoadingInfo& info);
    QByteArray cookieText() const;

    Session session_;
    QWebEngineProfile* profile_ = nullptr;
    QWebEngineView* webView_ = nullptr;
    std::unique_ptr<AuthCookieInterceptor> interceptor_;
    bool needRetry_ = true;
    bool isLoginPassportExist_ = false;
    QUrl lastRequest_;
    QDialog* successAlert_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Opens the window modally when the user belongs to an enterprise (corporation id above 0)
// and this computer is not yet authorised for it; otherwise does nothing. Answers whether it
// opened the window.
bool showBindDeviceWindow(const LoginAuth2Controller::Session& session, QWidget* parent = nullptr);

}  // namespace quenda::app
