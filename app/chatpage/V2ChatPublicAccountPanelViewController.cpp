/*
 * Shows a service account's web panel beside its chat and signs its requests in. setContext picks
 * the chat, runRequest loads the address taken from the chat's target, and the page's
 * loadingChanged signal carries the outcome to onLoadStatus. That method marks the panel as loaded
 * or, on a 403, asks for a new passport and calls runRequest again. The interceptor asks for the
 * token at each request, so the reload carries whatever token is current by then.
 * installPublicAccountPanel builds both session callbacks from the signed-in core.
 */
#include "app/chatpage/V2ChatPublicAccountPanelViewController.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMutex>
#include <QMutexLocker>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include "app/chat/ChatManager.h"
#include "app/chat/ChatServices.h"
#include "app/services/ChatRoomService.h"
#include "app/sheets/LoginAuth2Controller.h"
#include "app/sheets/PageCertificates.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMUser.h"
#include "platform/ui/OnMain.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {

// Adds the sign-in cookie to the panel's requests where it may go: HTTPS to the operator's web
// domain or a host below it. Runs on the engine's thread; the token is read under a lock.
class PanelCookieInterceptor : public QWebEngineUrlRequestInterceptor {
  public:
    explicit PanelCookieInterceptor(std::function<std::string()> krsid)
        : krsid_(std::move(krsid)) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        std::string token;
        {
            QMutexLocker lock(&mutex_);
            if (krsid_)
                token = krsid_();
        }
        // With no token the request goes out as it is, rather than with an empty ZUKRSID value.
        if (token.empty())
            return;
        const QByteArray cookie = QByteArrayLiteral("ZUKRSID=") + QByteArray::fromStdString(token);
        if (auto header = LoginAuth2Controller::cookieHeaderFor(info.requestUrl(), cookie))
            info.setHttpHeader(QByteArrayLiteral("Cookie"), *header);
    }

  private:
    QMutex mutex_;
    std::function<std::string()> krsid_;
};

namespace {

// The panel's web view: its menu without inspecting, going back, reloading or stopping.
class PanelWebView : public QWebEngineView {
  public:
    using QWebEngineView::QWebEngineView;

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override {
        QMenu* menu = createStandardContextMenu();
        for (auto action : {QWebEnginePage::InspectElement, QWebEnginePage::Back,
                            QWebEnginePage::Forward, QWebEnginePage::Reload,
                            QWebEnginePage::ReloadAndBypassCache, QWebEnginePage::Stop,
                            QWebEnginePage::ViewSource})
            menu->removeAction(page()->action(action));
        lastMenu_ = menu;
        // A menu that is never shown is never closed either, so WA_DeleteOnClose would not free
        // it; it is deleted here instead.
        if (menu->actions().isEmpty()) {
            delete menu;
            return;
        }
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // popup returns at once while the menu is still open, so the menu has to delete itself on
        // closing.
        menu->popup(event->globalPos());
    }

  public:
    // Turns null by itself once the menu is deleted, on either path of contextMenuEvent.
    QPointer<QMenu> lastMenu_;
};

// A page that follows no link into a new window.
class PanelPage : public QWebEnginePage {
  public:
    using QWebEnginePage::QWebEnginePage;

  protected:
    // A null page makes the engine drop the request, be it a link with a new-window target or a
    // window.open call.
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};

}  // namespace

V2ChatPublicAccountPanelViewController::V2ChatPublicAccountPanelViewController(Session session,
                                                                               QWidget* parent)
    : session_(std::move(session)) {
    auto* view = new PanelWebView(parent);
    view->setObjectName(QStringLiteral("publicAccountPanelPane"));
    webView_ = view;
    // An off-the-record profile of its own: nothing of the panel is kept, and the interceptor
    // sees only the panel's requests.
    profile_ = new QWebEngineProfile();
    interceptor_ = std::make_unique<PanelCookieInterceptor>(session_.passportKrsid);
    // Set before the page exists, so that its very first request already passes the interceptor.
    // The profile does not take ownership; interceptor_ does.
    profile_->setUrlRequestInterceptor(interceptor_.get());
    // The page is a child of the view, so deleting the view in the destructor deletes the page
    // too, ahead of the profile it uses.
    auto* page = new PanelPage(profile_, view);
    page->settings()->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    view->setPage(page);
    trustCoreAuthorities(page);
    view->history()->clear();
    // The view is the context object: the connection ends with it, and the destructor deletes the
    // view, so the captured this is not used after the controller is gone.
    QObject::connect(page, &QWebEnginePage::loadingChanged, view,
                     [this](const QWebEngineLoadingInfo& info) {
                         if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus)
                             return;
                         // An HTTP answer gives its own code, such as 403; a success reported in
                         // another domain counts as 200; a failure without an HTTP answer, such as
                         // an unknown host, stays 0.
                         int status = 0;
                         if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain)
                             status = info.errorCode();
                         else if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus)
                             status = 200;
                         onLoadStatus(status,
                                      info.status() == QWebEngineLoadingInfo::LoadSucceededStatus);
                     });
}

// The parent widget may have deleted the view already; the QPointer is then null and the first
// delete does nothing. interceptor_ is a member and so goes after this body has run.
V2ChatPublicAccountPanelViewController::~V2ChatPublicAccountPanelViewController() {
    // The page (with its view) goes before its profile, the profile before the interceptor.
    delete webView_.data();
    delete profile_;
}

QWidget* V2ChatPublicAccountPanelViewController::view() {
    return webView_.data();
}

// Only records the chat and resets the per-chat state; nothing is loaded until runRequest is
// called.
void V2ChatPublicAccountPanelViewController::setContext(const ChatUIContextPtr& context) {
    context_ = context;
    needRetry_ = true;
    isUrlDidLoad_ = false;
    ++cycle_;
}

bool V2ChatPublicAccountPanelViewController::isPubHasPanel(
    const std::shared_ptr<ZuBMBaseCharacter>& character) {
    auto account = asPublicAccount(character);
    return account && !account->panelUrl().value_or("").empty();
}

std::optional<QUrl> V2ChatPublicAccountPanelViewController::getPanelUrl() const {
    auto target = context_ ? context_->target() : nullptr;
    if (!isPubHasPanel(target))
        return std::nullopt;
    // Strict parsing makes an address with, say, a raw space invalid instead of quietly repairing
    // it. The pointer can be used unchecked because isPubHasPanel has just found an account behind
    // it.
    const QUrl url(QString::fromStdString(
                       asPublicAccount(target)->panelUrl().value_or("")),
                   QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        QUENDA_LOG(2, "A service account's panel address that is not http(s) was not loaded");
        return std::nullopt;
    }
    return url;
}

int32_t V2ChatPublicAccountPanelViewController::getPubPanelWidth() {
    auto account = asPublicAccount(context_ ? context_->target() : nullptr);
    if (!isPubHasPanel(account))
        return 0;
    // Clamped in 64 bits before narrowing, so a huge value cannot wrap: 5000 gives 4000 and -20
    // gives 0.
    return static_cast<int32_t>(std::clamp<int64_t>(account->panelWidth(), 0, 4000));
}

void V2ChatPublicAccountPanelViewController::runRequest() {
    if (!webView_)
        return;
    // A panel that has loaded is only repainted, so repeated calls within one chat keep the page's
    // state. Clearing isUrlDidLoad_ is what forces a real load.
    if (isUrlDidLoad_) {
        webView_->update();
        return;
    }
    auto url = getPanelUrl();
    if (!url)
        return;
    // Query and user info, where an address can carry credentials, are kept out of the log.
    QUENDA_LOG(1, "服务号面板链接:%s",
               url->toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo).toUtf8().constData());
    ++loads_;
    webView_->load(*url);
}

// A status other than 200 and 403, such as 404 or 0, leaves the flags alone: if the chat's panel
// has not loaded yet, the next runRequest tries again.
void V2ChatPublicAccountPanelViewController::onLoadStatus(int status, bool succeeded) {
    // The style belongs to the document and is lost with it, so it is set again after each
    // successful load.
    if (webView_ && succeeded)
        webView_->page()->runJavaScript(
            QStringLiteral("document.documentElement.style.overflowX='hidden'"));
    if (status == 200) {
        isUrlDidLoad_ = true;
        return;
    }
    // needRetry_ stops a loop: a second 403 after the refresh ends here.
    if (status != 403 || !needRetry_ || !session_.getLoginPassport)
        return;
    // One passport refresh and one reload per chat.
    needRetry_ = false;
    // Taken by value to recognise a chat change: if the refresh starts at cycle 4 and setContext
    // makes it 5, the late answer no longer matches and is dropped.
    const int cycle = cycle_;
    QPointer<QWebEngineView> guard = webView_;
    session_.getLoginPassport(ui::guarded<void>(guard.data(), [this, guard, cycle](ErrorPtr error) {
        // guard is tested first because a null view can mean that the controller is gone, and
        // cycle_ must not be read then.
        if (!guard || error || cycle != cycle_)
            return;
        isUrlDidLoad_ = false;
        runRequest();
    }));
}

void installPublicAccountPanel(ChatRightPanes& panes) {
    panes.publicAccountPanel = [](const ChatSlotDeps& deps) -> std::unique_ptr<IPublicAccountPanelPane> {
        V2ChatPublicAccountPanelViewController::Session session;
        // The signed-in core of the moment, through the chat manager.
        std::weak_ptr<ChatManager> manager = deps.chatManager;
        // The core is looked up at each call, so a later sign-in or sign-out is noticed, and the
        // weak pointer keeps the session from holding the manager alive.
        auto core = [manager] {
            auto held = manager.lock();
            return held ? held->core() : nullptr;
        };
        session.passportKrsid = [core]() -> std::string {
            auto signedIn = core();
            auto user = signedIn ? signedIn->currentUser() : nullptr;
            return user ? user->passportKrsid().value_or("") : std::string();
        };
        session.getLoginPassport = [core](Completion<void> done) {
            auto signedIn = core();
            auto room = signedIn ? signedIn->room : nullptr;
            // done is answered here as well, with an error, so that the waiting retry ends instead
            // of hanging.
            if (!room) {
                done(makeError("org.quenda.panel", -1, "not signed in"));
                return;
            }
            // Only the error is passed on; the reload reads the new token through passportKrsid.
            room->renewPassport([done = std::move(done)](IChatRoomService::PassportAnswer,
                                                         ErrorPtr error) mutable { done(error); });
        };
        return std::make_unique<V2ChatPublicAccountPanelViewController>(std::move(session),
                                                                         deps.parent);
    };
}

}  // namespace quenda::app
