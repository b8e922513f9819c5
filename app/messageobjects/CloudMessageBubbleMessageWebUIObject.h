#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/messageobjects/ZuBMMessageBubbleMessageWebUIObject.h"

namespace quenda::app {

class CloudFileRequest;

// The bubble of a chat message whose first content is a cloud file, sent or received: bound to
// one transfer of the run (the user's own upload, or the download), restored from the stored
// transfer record, checked against the disk, drawn with the file fragment, and answering
// start, cancel, open and show-in-folder. The id is the transfer's ("cloud_upload_<id>" or
// "cloud_download_<id>").
class CloudMessageBubbleMessageWebUIObject : public ZuBMMessageBubbleMessageWebUIObject {
  public:
    using ZuBMMessageBubbleMessageWebUIObject::ZuBMMessageBubbleMessageWebUIObject;
    // Made, set up and bound to its transfer.
    static std::shared_ptr<CloudMessageBubbleMessageWebUIObject> make(
        std::shared_ptr<MessageUIObj> message, std::shared_ptr<ChatPageContext> context);

    std::optional<std::string> objId() const override;
    // Stores the context and binds the transfer again.
    void setContext(std::shared_ptr<ChatPageContext> context);
    // Page events: onStartClick, onCancelClick, onOpenFileClick, onOpenFolderClick, and those
    // of the bubble.
    bool handleEvent(std::string_view name) override;
    void onStartClick();
    void onCancelClick();
    void onOpenFileClick();
    void onOpenFolderClick();
    // The finished file is gone: status 5, the record deleted, the bubble rebuilt.
    void refreshUIbyCloudFileDeleted();
    // A recall of this message cancels its transfer first.
    void onRecallReceived(int32_t chatType, int64_t chatId, uint64_t sBasemsgid,
                          uint64_t sMsgid2) override;
    std::shared_ptr<CloudFileRequest> cloudFileRequest() const;

  protected:
    void preGenerateContentNode() override;
    std::unique_ptr<ui::PageElement> processBubbleNode(std::unique_ptr<ui::PageElement> bubble) override;

  private:
    void bind();
    void setCloudFileRequest(std::shared_ptr<CloudFileRequest> request);
    // The local copy when something exists there, else empty.
    std::string existingLocalFile() const;

    mutable std::mutex requestMutex_;
    std::shared_ptr<CloudFileRequest> cloudFileRequest_;
};

}  // namespace quenda::app
