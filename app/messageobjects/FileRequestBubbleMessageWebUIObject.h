#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/messageobjects/BubbleMessageWebUIObject.h"

namespace quenda::app {

class UploadCloudFileRequest;
struct UploadFileRequest;

// The bubble of a file the user has just picked to send: on the user's side, bound to the
// upload of the run under the file's base id (made on the first build and started then), drawn
// with the file fragment, and answering retry, cancel, open and show-in-folder. A recall of it
// marks it recalled; the upload goes on. Its id is the upload's ("cloud_upload_<id>").
class FileRequestBubbleMessageWebUIObject : public BubbleMessageWebUIObject,
                                            public IHaveMessageObj {
  public:
    FileRequestBubbleMessageWebUIObject(std::shared_ptr<MessageUIObj> message,
                                        std::shared_ptr<ChatPageContext> context);
    // Made and set up (menu, time label).
    static std::shared_ptr<FileRequestBubbleMessageWebUIObject> make(
        std::shared_ptr<MessageUIObj> message, std::shared_ptr<ChatPageContext> context);

    std::optional<std::string> objId() const override;
    const std::shared_ptr<MessageUIObj>& message() const override { return message_; }
    void setMessage(std::shared_ptr<MessageUIObj> message) override {
        message_ = std::move(message);
    }
    // Page events: onStartClick, onCancelClick, onOpenFileClick, onOpenFolderClick, and those
    // of the bubble.
    bool handleEvent(std::string_view name) override;
    void onStartClick();
    void onCancelClick();
    void onOpenFileClick();
    void onOpenFolderClick();
    // A recall arrived (any thread): when it names this bubble's chat and base id, the bubble
    // becomes the recalled line on the GUI thread.
    void onRecallReceived(int32_t chatType, int64_t chatId, uint64_t sBasemsgid);

    std::shared_ptr<UploadFileRequest> fileRequest() const;
    // The upload, once the bubble was built.
    std::shared_ptr<UploadCloudFileRequest> cloudFileRequest() const;

  protected:
    void preGenerateContentNode() override;
    std::unique_ptr<ui::PageElement> processBubbleNode(std::unique_ptr<ui::PageElement> bubble) override;

  private:
    mutable std::mutex requestMutex_;
    std::shared_ptr<UploadFileRequest> fileRequest_;
    std::shared_ptr<UploadCloudFileRequest> cloudFileRequest_;
};

}  // namespace quenda::app
