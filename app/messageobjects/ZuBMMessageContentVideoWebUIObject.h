#pragma once

#include <QSizeF>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/messageobjects/BaseZuBMMessageContentWebUIObject.h"
#include "app/messageobjects/MessageContentResourceLoader.h"

namespace quenda::app {

class DownloadCloudFileRequest;
class MemberMenu;

// A video in a chat message: a card with its thumbnail (or a placeholder until it is stored),
// size and duration, a progress ring and one button that downloads the video, stops the
// download or plays the downloaded file in the chat window's preview panel. The download is the
// run's transfer of the message (the same request at every build); the card's id is the
// transfer's ("cloud_download_<base id>") and its ring is "video_<that id>". A right click on a
// downloaded video offers open, copy and save as.
class ZuBMMessageContentVideoWebUIObject : public BaseZuBMMessageContentWebUIObject {
  public:
    // A status shown when the downloaded file has gone (the transfers know 0 to 4).
    static constexpr int64_t kLocalFileMissing = 5;
    // Menu tags.
    static constexpr int kMenuOpen = 0;
    static constexpr int kMenuCopy = 1;
    static constexpr int kMenuSaveAs = 2;

    std::optional<std::string> objId() const override;
    void setContent(std::shared_ptr<ZuBMMessageContent> content) override;
    // Page events: onVideoActionButtonClick, onVideoRightMouseClick.
    bool handleEvent(std::string_view name) override;

    void onVideoActionButtonClick();
    void onVideoRightMouseClick();
    void onRightMenuClick(int tag);
    // Opens the file with the desktop's player (a program is only revealed, never run).
    void performVideoOpen();
    // Puts the file's URL on the clipboard.
    void performVideoCopy();
    // Asks where to save a copy (window-modal) and copies the file there.
    void performVideoSave();
    // Plays the file in the chat window's preview panel.
    void PlayVideoWithPreviewPanel();
    // Copies the downloaded file to `destination`, replacing what is there only once the copy
    // is complete; saving onto the file itself changes nothing. The error text, or nothing.
    static std::optional<QString> saveCopy(const QString& source, const QString& destination);
    // The name proposed by the save dialog for a received file name.
    static QString proposedSaveName(const std::string& fileName);

    // "0KB", "1.4MB", ...; "mm:ss" with minutes not wrapped into hours.
    static std::string stringForVideoSize(int64_t bytes);
    static std::string stringForVideoDuration(int64_t seconds);
    // The card's size for a thumbnail of that size (480 by 320 for a zero side).
    static QSizeF cardSize(double width, double height);

    const MessageContentResourceLoaderPtr& resourceLoader() const { return resourceLoader_; }
    std::shared_ptr<DownloadCloudFileRequest> cloudFileRequest() const { return cloudFileRequest_; }
    QSizeF thumbDisplay() const { return thumbDisplay_; }
    // The menu shown last (the host holds it weakly).
    const std::shared_ptr<MemberMenu>& lastMenu() const { return menu_; }

  protected:
    std::unique_ptr<ui::PageElement> createElement() override;

  private:
    void bindRequest();
    void rebuild();
    std::string localFile() const;
    std::string fileName() const;

    MessageContentResourceLoaderPtr resourceLoader_;
    std::shared_ptr<DownloadCloudFileRequest> cloudFileRequest_;
    QSizeF thumbDisplay_{480, 320};
    std::shared_ptr<MemberMenu> menu_;
};

}  // namespace quenda::app
