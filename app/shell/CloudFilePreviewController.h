#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

#include "app/kernel/AppWindowSlots.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Error.h"

class QWebEngineLoadingInfo;
class QWebEngineProfile;
class QWebEngineView;

namespace quenda::app {

class PreviewCookieInterceptor;

// The cloud-file preview window: a web view of its own (a private profile, no context menu, no
// downloads, no new windows) that loads the service's preview page with the session cookie
// "ZUKRSID=<passport>;ZU_CLIENT=<server time>" on requests to the operator's web domain over
// HTTPS only. When the page answers 403 the web passport is renewed and the page loaded once
// more (once per opened file).
class CloudFilePreviewController : public IManagedWindow {
  public:
    struct Session {
        // The passport and the server time (seconds since 1970) of the signed-in user.
        std::function<QString()> passportKrsid;
        std::function<double()> serverTime;
        // Renews the web passport; `done` gets null on success (any thread).
        std::function<void(Completion<void>)> getLoginPassport;
    };
    static constexpr int kWidth = 900;
    static constexpr int kHeight = 640;

    explicit CloudFilePreviewController(Session session);
    ~CloudFilePreviewController() override;

    QWidget* window() override;
    void openCloudFileWithPreviewWindow(const QString& url, const QString& title);
    QWebEngineView* webView() const { return webView_; }
    bool needRetry() const { return needRetry_; }
    // "ZUKRSID=%@;ZU_CLIENT=%.0f" for the session now.
    QByteArray cookieHeader() const;

  private:
    void loadingChanged(const QWebEngineLoadingInfo& info);

    Session session_;
    std::unique_ptr<QWidget> window_;
    QWebEngineProfile* profile_ = nullptr;
    QWebEngineView* webView_ = nullptr;
    std::unique_ptr<PreviewCookieInterceptor> interceptor_;
    bool needRetry_ = false;
    bool renewing_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quenda::app
