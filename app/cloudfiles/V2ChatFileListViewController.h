#pragma once

#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "app/chat/ChatUIContext.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Error.h"

class QWebEngineProfile;
class QWidget;

namespace quenda {
class ResourceHost;
class ZuBMUser;
}  // namespace quenda

namespace quenda::app {

class CloudFileManager;
class CloudFileRequest;
class ISessionObserver;
class ISwitchTabDelegate;
class WebViewEx;

// The first tab of a chat's files: the file-share service's page of the chat's shared files
// ("/gdocs/index.html?v=" for groups and topics, "/gdocs/person.html?v=" for person chats, on
// the file-share web host), with the session cookie "ZUKRSID" in a private profile that gives it
// to that host and its subdomains over HTTPS only, and the page's calls: the chat, downloads
// into the download folder or to a chosen place, opening downloaded files, confirmations, the
// cookie's renewal and which files are downloaded. The page is remote: the bridge answers only
// while the main frame is HTTPS on the web host.
class V2ChatFileListViewController {
  public:
    struct Links {
        std::function<std::shared_ptr<ZuBMUser>()> currentUser;
        std::function<bool()> isOnLine;
        // Renews the web passport (the login manager's getLoginPassport); done on any thread.
        std::function<void(Completion<void>)> renewPassport;
        // Whether the chat window shows the file tab now.
        std::function<bool()> fileTabShown;
        // Asks for a place to save a file as (proposed name); empty when cancelled. Answers
        // later, on the GUI thread. By default a save dialog over the pane's window.
        std::function<void(const QString& proposed, std::function<void(QString)> done)> chooseSavePath;
        // Asks the user to confirm (informative text); true for OK. Answers later. By default
        // an alert over the pane's window.
        std::function<void(const QString& text, std::function<void(bool)> done)> confirm;
        // The application version in the server's format (the page address's "v").
        std::string version;
    };

    V2ChatFileListViewController(std::shared_ptr<CloudFileManager> files, Links links,
                                 QWidget* parent);
    ~V2ChatFileListViewController();

    WebViewEx* view() const;
    void setDelegate(ISwitchTabDelegate* delegate) { delegate_ = delegate; }
    const ChatUIContextPtr& context() const { return context_; }
    bool isUrlLoaded() const { return isUrlLoaded_; }

    static bool canOpenFileListPanel(const ChatUIContextPtr& context);
    void setContext(const ChatUIContextPtr& context);
    void refreshFileListPanel();
    void reloadWebPage();
    // A download of the list finished: the page hears it through "updateTask".
    void updateTasks(const std::string& fileId, const std::string& fileName);

    // The page's calls; a value is the answer for the page's callback.
    std::optional<nlohmann::json> onWebJsCall(const std::string& method,
                                              const nlohmann::json& param,
                                              const nlohmann::json& callback);
    // The chat as the page is told it.
    nlohmann::json chatDescription() const;
    // "https://<web host>/gdocs/...?v=<version>" for the chat; empty without a web host.
    QUrl pageUrl(const ChatUIContextPtr& context) const;
    // The web host ("host" or "host:port") of the file-share service.
    QString webHost() const;

    // The toast "Added to the transfers" 20 above the pane's centre for 1.5 s.
    void showTipToast();
    QWidget* tipToast() const;

  private:
    void loadPage();
    void setCookie();
    bool pageIsTrusted() const;
    static nlohmann::json decodeFileInfo(const nlohmann::json& param, bool personChat);
    std::optional<nlohmann::json> successRecord(const std::string& fid, const std::string& fn);
    void startDownload(nlohmann::json record, const ChatUIContextPtr& context,
                       const QString& replacing);
    void answerLater(const nlohmann::json& callback, const nlohmann::json& answer);
    void confirmThen(const QString& text, const nlohmann::json& callback, nlohmann::json ok,
                     nlohmann::json cancel);
    void onRequestStatusUpdate(const std::shared_ptr<CloudFileRequest>& request);
    void placeToast();
    int32_t wireChatType() const;

    std::shared_ptr<CloudFileManager> files_;
    Links links_;
    QPointer<WebViewEx> view_;
    QWebEngineProfile* profile_ = nullptr;
    ISwitchTabDelegate* delegate_ = nullptr;
    ChatUIContextPtr context_;
    bool isUrlLoaded_ = false;
    bool needRetry_ = false;
    double tipToastOpenTime_ = 0;
    QPointer<QWidget> toast_;
    std::unique_ptr<QObject> windowWatch_;
    // Told of kick-offs: one that clears the account ends the toast's following of the window.
    std::shared_ptr<ISessionObserver> kickOffWatch_;
    std::unique_ptr<ResourceHost> resourceHost_;
    // Save-as downloads that replace an existing file once they are complete: request -> path.
    std::map<const CloudFileRequest*, QString> replacing_;
};

}  // namespace quenda::app
