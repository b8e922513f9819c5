/*
 * Loads the authorisation page in a web view with its own profile, whose interceptor adds the
 * session cookies to requests for the operator's domain. A 403 on the first load fetches a new
 * passport and loads once more with the new cookies; a second 403 is left as it is. The report of
 * a finished binding arrives from outside, moves to the GUI thread, shows an alert and closes the
 * window when that is answered.
 */
#include "app/sheets/LoginAuth2Controller.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QHostInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QMutex>
#include <QVBoxLayout>
#include <QWebEngineHttpRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include "app/sheets/PageCertificates.h"
#include "model/entity/ZuBMUser.h"
#include "runtime/files/Environment.h"
#include "runtime/log/LogHelper.h"
#include "model/session/ZUBMCookieHelper.h"
#include "platform/ui/Alert.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {

// Puts the session cookies on the page's requests to the operator's web domain.
class AuthCookieInterceptor : public QWebEngineUrlRequestInterceptor {
  public:
    void setCookies(QByteArray cookies) {
        QMutexLocker lock(&mutex_);
        cookies_ = std::move(cookies);
    }
    // Runs for each request of the profile, so the URL is checked every time, not just for the
    // first page. The cookies are copied under the lock and used outside it, which keeps the lock
    // short and lets setCookies() replace them meanwhile.
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        QByteArray cookies;
        {
            QMutexLocker lock(&mutex_);
            cookies = cookies_;
        }
        if (auto header = LoginAuth2Controller::cookieHeaderFor(info.requestUrl(), cookies)) {
            info.setHttpHeader("Cookie", *header);
        }
    }

  private:
    QMutex mutex_;
    QByteArray cookies_;
};

namespace {

QString& serviceBase() {
    static QString base = QStringLiteral("https://eeauth.quenda.chat/");
    return base;
}

// A missing token becomes an empty value, so its name still appears in the cookie text.
QString text(const std::optional<std::string>& value) {
    return QString::fromStdString(value.value_or(std::string()));
}

}  // namespace

QString LoginAuth2Controller::authServiceBase() {
    return serviceBase();
}

void LoginAuth2Controller::setAuthServiceBase(const QString& base) {
    serviceBase() = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
}

QUrl LoginAuth2Controller::authRequestURL(const QString& base, double now) {
    // The time is written with six decimals, so 1700000000.5 becomes "data=1700000000.500000".
    return QUrl(base + QStringLiteral("eeauth/authAction?data=") + QString::number(now, 'f', 6));
}

QByteArray LoginAuth2Controller::zupamHeader(const std::string& deviceId,
                                             const std::string& deviceInfo) {
    const QJsonObject object{{QStringLiteral("device_id"), QString::fromStdString(deviceId)},
                             {QStringLiteral("device_info"), QString::fromStdString(deviceInfo)}};
    // Base64 keeps the header value on one line and in ASCII, whatever characters the computer
    // name has.
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toBase64();
}

std::optional<QByteArray> LoginAuth2Controller::cookieHeaderFor(const QUrl& url,
                                                                const QByteArray& cookies) {
    // Session tokens travel only encrypted, and only to the operator's own hosts: the domain
    // itself or a host below it ("evilquenda.chat" is not below "quenda.chat").
    if (url.scheme() != QLatin1String("https")) {
        return std::nullopt;
    }
    const QString host = url.host().toLower();
    const QString domain = QString::fromStdString(ZUBMCookieHelper::webDomain()).toLower();
    // An empty domain is refused first, since the suffix would otherwise be a bare dot. Both sides
    // are in lower case because host names ignore case.
    if (domain.isEmpty() || (host != domain && !host.endsWith(QLatin1Char('.') + domain))) {
        return std::nullopt;
    }
    return cookies;
}

LoginAuth2Controller::LoginAuth2Controller(Session session, QWidget* parent)
    : QDialog(parent), session_(std::move(session)) {
    setWindowModality(Qt::ApplicationModal);
    resize(800, 600);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // A profile of its own, kept in memory: the interceptor sees only this window's requests.
    profile_ = new QWebEngineProfile(this);
    // The profile does not own its interceptor, so the window holds it.
    interceptor_ = std::make_unique<AuthCookieInterceptor>();
    profile_->setUrlRequestInterceptor(interceptor_.get());
    webView_ = new QWebEngineView(this);
    webView_->setPage(new QWebEnginePage(profile_, webView_));
    trustCoreAuthorities(webView_->page());
    layout->addWidget(webView_);
    connect(webView_->page(), &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo& info) { loadingChanged(info); });
    needRetry_ = true;
    isLoginPassportExist_ = false;
    // Comes last: the load needs the interceptor, the page and the connection that watches for a
    // 403.
    runRequest();
}

// Left to QObject, the children would go in the order they were added, the profile ahead of the
// view whose page uses it. The flag is cleared first, so an alert answered during the teardown
// does not touch the window.
LoginAuth2Controller::~LoginAuth2Controller() {
    *alive_ = false;
    // The page goes before its profile.
    delete webView_;
    webView_ = nullptr;
}

QByteArray LoginAuth2Controller::cookieText() const {
    const auto user = session_.currentUser ? session_.currentUser() : nullptr;
    if (!user) {
        return {};
    }
    const std::string sign = session_.zuSign ? session_.zuSign() : std::string();
    // One arg() call with all four values fills the places in a single pass; chained calls would
    // also replace a "%2" that happened to be inside a token.
    return QStringLiteral("stoken=%1;ZUKRSID=%2;zusign=%3;uname=%4")
        .arg(text(user->passportToken()), text(user->passportKrsid()), QString::fromStdString(sign),
             text(user->userName()))
        .toUtf8();
}

void LoginAuth2Controller::runRequest() {
    // Set before the load, whose requests read them, and built anew each time so that a retry
    // carries the renewed tokens.
    interceptor_->setCookies(cookieText());
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    lastRequest_ = authRequestURL(authServiceBase(), now);
    QWebEngineHttpRequest request(lastRequest_);
    request.setHeader("zupam", zupamHeader(Environment::getMacAddress().value_or(""),
                                           QHostInfo::localHostName().toStdString()));
    webView_->load(request);
}

void LoginAuth2Controller::loadingChanged(const QWebEngineLoadingInfo& info) {
    // Network errors and other HTTP codes change nothing. Both flags must allow the retry: one
    // ends it after a renewal, the other blocks it while a fetch is running.
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus ||
        info.errorDomain() != QWebEngineLoadingInfo::HttpStatusCodeDomain ||
        info.errorCode() != 403 || !needRetry_ || isLoginPassportExist_) {
        return;
    }
    // Stays set when there is no fetcher or the fetch fails, which rules out further attempts in
    // this window.
    isLoginPassportExist_ = true;
    if (!session_.getLoginPassport) {
        return;
    }
    session_.getLoginPassport(ui::guarded<void>(this, [this](ErrorPtr error) {
        if (error) {
            return;  // no further fetch and no retry for this window
        }
        isLoginPassportExist_ = false;
        // Must be cleared before the new load, or a page that keeps answering 403 would cause
        // fetch after fetch.
        needRetry_ = false;
        runRequest();
    }));
}

void LoginAuth2Controller::onAuth2FinishEventHandler() {
    LogHelper::logWithLevel(0, " onAuth2FinishEventHandler ");
    // Any thread; the caller keeps the window alive for the call.
    ui::onMain(this, [this] {
        // The alert's answer can come after the window is gone, so the callback holds only a weak
        // reference and checks it before using the window.
        const std::weak_ptr<bool> alive = alive_;
        ui::AlertTexts texts;
        texts.message = ui::localized("global_Tip");
        texts.defaultButton = ui::localized("global_OK");
        texts.informative = ui::localized("loginAuth2Controller_BindSuccess");
        successAlert_ = ui::Alert::beginSheet(texts, this, [this, alive](int) {
            if (auto still = alive.lock(); still && *still) {
                // Cleared before done(), which closes the window and may lead to its deletion.
                successAlert_ = nullptr;
                done(1);
            }
        });
    });
}

QDialog* LoginAuth2Controller::successAlert() const {
    return successAlert_;
}

void LoginAuth2Controller::closeEvent(QCloseEvent* event) {
    setResult(1);
    QDialog::closeEvent(event);
}

bool showBindDeviceWindow(const LoginAuth2Controller::Session& session, QWidget* parent) {
    const auto user = session.currentUser ? session.currentUser() : nullptr;
    // Authorised users and those with a corporation id of 0 or below need no binding.
    if (!user || user->authed() || user->corp_id() <= 0) {
        return false;
    }
    auto* window = new LoginAuth2Controller(session, parent);
    // Nobody keeps the pointer, so the window deletes itself on closing. open() returns at once:
    // true means that the window was opened, not that the binding succeeded.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->open();
    return true;
}

}  // namespace quenda::app
