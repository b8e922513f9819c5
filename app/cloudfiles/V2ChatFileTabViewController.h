#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/chat/ChatRightPanes.h"
#include "app/cloudfiles/SwitchTabDelegate.h"
#include "app/cloudfiles/V2ChatFileListViewController.h"

class QLabel;
class QStackedWidget;
class QToolButton;

namespace quenda::app {

class ChatManager;
class CloudFileManager;
class V2ChatFileTransViewController;

// The Files pane of a chat's right panel (person, group and topic chats): the shared-file list
// and the transfer list, switched by two buttons, a red point on the transfers button while a
// download of the list finished unseen, the tab remembered per peer id, and the upload button
// (at most 10 files; folders and empty files end the batch; too large or unreadable files are
// refused by name; at most 2 uploads of a chat run, counting those the batch starts).
class V2ChatFileTabViewController : public IFileTabPane, public ISwitchTabDelegate {
  public:
    struct Links {
        V2ChatFileListViewController::Links list;
        // The largest file a group or topic takes (the utility manager's groupMaxFileSize).
        std::function<int64_t()> groupMaxFileSize;
        // Asks for files to upload; answers later with the chosen paths (none when cancelled).
        // By default a file dialog over the tab's window.
        std::function<void(std::function<void(QStringList)> done)> chooseFiles;
    };
    struct Entry {
        int tabSel = 0;
        bool redPoint = false;
    };
    static constexpr uint64_t kPersonMaxFileSize = 4000000000ULL;
    static constexpr int kMaxFilesPerUpload = 10;

    V2ChatFileTabViewController(std::shared_ptr<CloudFileManager> files,
                                std::shared_ptr<ChatManager> chats, Links links, QWidget* parent);
    ~V2ChatFileTabViewController() override;

    // IFileTabPane.
    QWidget* view() override { return view_; }
    void setContext(const ChatUIContextPtr& context) override;
    void openFileTabPanel() override;

    // ISwitchTabDelegate.
    void switchToFileTransTab() override;
    void refreshFileTransPanel() override;
    void refreshFileListPanel() override;
    void addRedPointForContext(const ChatUIContextPtr& context) override;
    void updateTasks(const std::string& cPath, const std::string& fileName) override;

    void switchToFileListTab();
    void onFileUploadClick();
    // The batch of chosen files (what the upload button does once files are chosen).
    void uploadFiles(const QStringList& paths, const ChatUIContextPtr& chat);
    static bool canOpenFileListPanel(const ChatUIContextPtr& context);
    void cacheContextInfo(int tabSel, bool redPoint, const ChatUIContextPtr& context);
    std::optional<Entry> getContextInfoFromCache(const ChatUIContextPtr& context) const;
    int64_t getUploadingFilesCount() const;

    const ChatUIContextPtr& context() const { return context_; }
    int selectedTab() const;
    bool redPointShown() const;
    V2ChatFileListViewController& fileListViewController() { return *fileListViewController_; }
    V2ChatFileTransViewController& fileTransViewController() { return *fileTransViewController_; }

  private:
    void line(const QString& text, const ChatUIContextPtr& chat);

    std::shared_ptr<CloudFileManager> files_;
    std::shared_ptr<ChatManager> chats_;
    Links links_;
    QWidget* view_ = nullptr;
    QToolButton* fileListButton_ = nullptr;
    QToolButton* fileTransButton_ = nullptr;
    QToolButton* uploadButton_ = nullptr;
    QLabel* redPoint_ = nullptr;
    QStackedWidget* fileTabView_ = nullptr;
    std::unique_ptr<V2ChatFileListViewController> fileListViewController_;
    std::unique_ptr<V2ChatFileTransViewController> fileTransViewController_;
    ChatUIContextPtr context_;
    std::map<int64_t, Entry> contextInfoDict_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Puts the Files pane into the chat's right panel, over the application's cloud-file manager.
void installFileTab(ChatRightPanes& panes = ChatRightPanes::shared());

}  // namespace quenda::app
