#pragma once

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>

#include "app/chatpage/ChatRightPanelViewController.h"
#include "platform/foundation/Completion.h"

class QWebEngineProfile;
class QWebEngineView;

namespace quenda {
class ZuBMBaseCharacter;
}

namespace quenda::app {

class PanelCookieInterceptor;

// The web panel of a service account beside its chat: the account's panel page in a plain web
// view of its own off-the-record profile (no bridge to native code). The user's sign-in cookie
// "ZUKRSID" is added only to HTTPS requests to the operator's web domain or a host below it;
// a 403 answer of the page refreshes the sign-in passport once per chat and loads the page
// again. Only http and https panel addresses are loaded. GUI thread.
class V2ChatPublicAccountPanelViewController : public IPublicAccountPanelPane {
  public:
    struct Session {
        // The signed-in user's web session token (empty when none).
        std::function<std::string()> passportKrsid;
        // Fresh web-session tokens (the passport).
        std::function<void(Completion<void>)> getLoginPassport;
    };

    V2ChatPublicAccountPanelViewController(Session session, QWidget* parent);
    ~V2ChatPublicAccountPanelViewController() override;

    // IPublicAccountPanelPane.
    QWidget* view() override;
    void setContext(const ChatUIContextPtr& context) override;
    void runRequest() override;
    int32_t getPubPanelWidth() override;

    static bool isPubHasPanel(const std::shared_ptr<ZuBMBaseCharacter>& character);
    // The peer's panel address when it has one that may be loaded (http or https).
    std::optional<QUrl> getPanelUrl() const;

    bool isUrlDidLoad() const { return isUrlDidLoad_; }
    bool needRetry() const { return needRetry_; }
    QWebEngineView* webView() const { return webView_.data(); }
    int loads() const { return loads_; }

  private:
    void onLoadStatus(int status, bool succeeded);

    Session session_;
    ChatUIContextPtr context_;
    QPointer<QWebEngineView> webView_;
    QWebEngineProfile* profile_ = nullptr;
    std::unique_ptr<PanelCookieInterceptor> interceptor_;
    bool isUrlDidLoad_ = false;
    bool needRetry_ = true;
    int loads_ = 0;
    // Bumped at every chat: answers of an earlier chat's passport refresh are dropped.
    int cycle_ = 0;
};

// Registers the service-account pane of the chats' right panels (over the signed-in core).
void installPublicAccountPanel(ChatRightPanes& panes = ChatRightPanes::shared());

}  // namespace quenda::app
