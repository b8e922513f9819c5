/*
 * Shows a cloud file's web page in a window with a web engine profile of its own. Opening a file
 * gives the current session cookie to the interceptor and then loads the page, whose requests pass
 * through that interceptor. A 403 answer starts a passport renewal, after which the cookie is set
 * again and the page reloaded. needRetry_ limits this to one reload per opened file, renewing_ to
 * one renewal at a time.
 */
#include "app/shell/CloudFilePreviewController.h"

#include <QMutex>
#include <QMutexLocker>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <QWidget>

#include "app/sheets/LoginAuth2Controller.h"
#include "app/sheets/PageCertificates.h"
#include "platform/ui/OnMain.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {

// Sets the session cookie on the page's requests that the one cookie rule allows (HTTPS to the
// operator's web domain); every other request goes out unchanged. Runs on the engine's thread.
class PreviewCookieInterceptor : public QWebEngineUrlRequestInterceptor {
  public:
    void setCookie(QByteArray cookie) {
        QMutexLocker lock(&mutex_);
        cookie_ = std::move(cookie);
    }
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        QByteArray cookie;
        {
            QMutexLocker lock(&mutex_);
            // Copied under the lock, because setCookie runs on another thread; the cookie rule
            // below then works on the copy without holding the lock.
            cookie = cookie_;
        }
        if (auto header = LoginAuth2Controller::cookieHeaderFor(info.requestUrl(), cookie))
            info.setHttpHeader("Cookie", *header);
    }

  private:
    QMutex mutex_;
    QByteArray cookie_;
};

CloudFilePreviewController::CloudFilePreviewController(Session session)
    : session_(std::move(session)), window_(std::make_unique<QWidget>()) {
    window_->setObjectName(QStringLiteral("cloudFilePreview"));
    window_->resize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // A profile of its own, in memory: the interceptor sees only this window's requests.
    profile_ = new QWebEngineProfile(window_.get());
    // The profile does not take ownership of the interceptor, so the controller keeps it.
    interceptor_ = std::make_unique<PreviewCookieInterceptor>();
    profile_->setUrlRequestInterceptor(interceptor_.get());
    // A preview never hands a file to another program: downloads are refused.
    QObject::connect(profile_, &QWebEngineProfile::downloadRequested, window_.get(),
                     [](QWebEngineDownloadRequest* download) { download->cancel(); });
    webView_ = new QWebEngineView(window_.get());
    // The page is a child of the view and the profile a child of the window. Deleting the view
    // therefore removes the page while the profile still exists, the order Qt asks for.
    webView_->setPage(new QWebEnginePage(profile_, webView_));
    trustCoreAuthorities(webView_->page());
    webView_->setContextMenuPolicy(Qt::NoContextMenu);
    layout->addWidget(webView_);
    QObject::connect(webView_->page(), &QWebEnginePage::loadingChanged, window_.get(),
                     [this](const QWebEngineLoadingInfo& info) { loadingChanged(info); });
}

CloudFilePreviewController::~CloudFilePreviewController() {
    *alive_ = false;
    // The page goes before its profile.
    delete webView_;
    webView_ = nullptr;
}

QWidget* CloudFilePreviewController::window() {
    return window_.get();
}

QByteArray CloudFilePreviewController::cookieHeader() const {
    // A missing callback counts as an empty passport or time 0. Passport "abc" at 1700000000.4
    // gives "ZUKRSID=abc;ZU_CLIENT=1700000000".
    const QString krsid = session_.passportKrsid ? session_.passportKrsid() : QString();
    const double now = session_.serverTime ? session_.serverTime() : 0.0;
    return QStringLiteral("ZUKRSID=%1;ZU_CLIENT=%2").arg(krsid, QString::number(now, 'f', 0)).toUtf8();
}

void CloudFilePreviewController::openCloudFileWithPreviewWindow(const QString& url,
                                                                const QString& title) {
    // Each opened file gets a fresh right to one retry.
    needRetry_ = true;
    window_->setWindowTitle(title);
    // Must come before load, or the first request would go out with the previous cookie or none.
    interceptor_->setCookie(cookieHeader());
    webView_->page()->history()->clear();
    webView_->load(QUrl(url));
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void CloudFilePreviewController::loadingChanged(const QWebEngineLoadingInfo& info) {
    // The error code is an HTTP status only in the HTTP domain, so the domain is checked along
    // with the 403.
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus ||
        info.errorDomain() != QWebEngineLoadingInfo::HttpStatusCodeDomain ||
        info.errorCode() != 403 || !needRetry_ || renewing_ || !session_.getLoginPassport)
        return;
    renewing_ = true;
    std::weak_ptr<bool> alive = alive_;
    session_.getLoginPassport([this, alive](ErrorPtr error) {
        ui::onMainNow(alive, [this, alive, error] {
            // The answer may come after the window is gone. The destructor clears the flag before
            // it deletes the view, and the weak pointer expires when the member goes; either one
            // stops the work here.
            auto still = alive.lock();
            if (!still || !*still)
                return;
            renewing_ = false;
            if (error) {
                LogHelper::logWithLevel(2, LogHelper::makeTag("CloudFilePreview", __LINE__),
                                        "the web passport could not be renewed");
                return;
            }
            // Cleared before the reload, so a second 403 for the same file does not start another
            // renewal. A failed renewal returns earlier and leaves the retry available.
            needRetry_ = false;
            interceptor_->setCookie(cookieHeader());
            webView_->reload();
        });
    });
}

}  // namespace quenda::app
