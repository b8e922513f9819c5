#pragma once

#include <QPointer>
#include <QString>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/chat/ChatUIContext.h"
#include "app/cloudfiles/FileTransList.h"

class QWidget;

namespace quenda {
class ResourceHost;
}

namespace quenda::app {

class ChatManager;
class CloudFileManager;
class CloudFileRequest;
class ISwitchTabDelegate;
class WebViewEx;

// The second tab of a chat's files: the chat's uploads and downloads in the page
// "zuGroupFileTrans.html", with cancel, retry, open, show in folder and clear; it also moves a
// chat's queue on, starting the next waiting upload or download when one ends.
class V2ChatFileTransViewController {
  public:
    V2ChatFileTransViewController(std::shared_ptr<CloudFileManager> files,
                                  std::shared_ptr<ChatManager> chats, QWidget* parent);
    ~V2ChatFileTransViewController();

    WebViewEx* view() const;
    void setDelegate(ISwitchTabDelegate* delegate) { delegate_ = delegate; }
    const ChatUIContextPtr& context() const { return context_; }

    static bool canOpenFileListPanel(const ChatUIContextPtr& context);
    void setContext(const ChatUIContextPtr& context);
    void refreshFileTransPanel();
    // Brings the page's list up to date with the chat's at once: only the rows that changed
    // go, or the whole list when rows came or went.
    void UpdateTasks();
    // What the page's events do; nothing is answered.
    void onWebJsCall(const std::string& event, const nlohmann::json& param);
    void cancelTask(const std::string& fileId, const std::string& fileName);
    void retryTask(const std::string& fileId, const std::string& fileName);
    void openFile(const std::string& fileId, const std::string& fileName);
    void openFolder(const std::string& fileId, const std::string& fileName);
    void cleanTask();
    void onRequestStatusUpdateEventHandler(const std::shared_ptr<CloudFileRequest>& request);

    std::shared_ptr<CloudFileRequest> getFirstNotStartedUploadRequest(const ChatUIContextPtr& chat);
    std::shared_ptr<CloudFileRequest> getFirstNotStartedDownloadRequest(
        const ChatUIContextPtr& chat);
    // 2 for a person chat, 0 for others.
    static int64_t getCloudFileDownloadTypeByContext(const ChatUIContextPtr& chat);
    // The JSON text the page gets for the chat's list.
    std::string listText() const;

  private:
    // Sends the page what brings it from `shown_` to the chat's list now; `whole` sends the
    // whole list whatever the page was sent before (a page that was loaded or asked).
    void pushTasks(bool whole);
    // A transfer's progress: the rows go at most once a frame, however often transfers move.
    void scheduleTasks();
    // The local file of a transfer: its bookmark, else its path; empty when it has none.
    static QString localFile(const CloudFileRequest& request);

    std::shared_ptr<CloudFileManager> files_;
    std::shared_ptr<ChatManager> chats_;
    QPointer<WebViewEx> view_;
    ISwitchTabDelegate* delegate_ = nullptr;
    ChatUIContextPtr context_;
    std::unique_ptr<ResourceHost> resourceHost_;
    // The list the page was last sent.
    FileTransList::TaskList shown_;
    bool scheduled_ = false;
};

// The chat of a transfer for the chat's UI context (the same peer and chat type).
std::shared_ptr<class CloudFileChat> cloudFileChatOf(const ChatUIContextPtr& context);
bool sameChat(const std::shared_ptr<class CloudFileChat>& chat, const ChatUIContextPtr& context);

}  // namespace quenda::app
