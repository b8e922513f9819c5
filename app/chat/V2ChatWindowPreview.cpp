// The main chat window's preview panel for a message's local video.
#include <QScreen>
#include <QTimer>

#include "app/chat/FilePreviewPanel.h"
#include "app/chat/V2ChatWindowController.h"

namespace quenda::app {

void V2ChatWindowController::openFileWithPreviewPanel(const QString& path,
                                                      const QRect& frameOnScreen, int64_t msgId) {
    previewPanelFrameRect_ = frameOnScreen;
    currentPreviewPanelMsgId_ = msgId;
    // No zoom from a place on another screen.
    if (previewPanel_ && window_ && previewPanel_->screen() != window_->screen())
        previewPanelFrameRect_ = QRect();
    if (!previewPanel_) {
        previewPanel_ = std::make_unique<FilePreviewPanel>();
        previewPanel_->onClosed = [this] { currentPreviewPanelMsgId_ = 0; };
    }
    if (previewPanel_->isVisible()) {
        if (currentPreviewPanelFilePath_ == path) {
            // Asking again for the file shown closes the preview.
            currentPreviewPanelFilePath_.clear();
            closePreviewPanel();
        } else {
            currentPreviewPanelFilePath_ = path;
            previewPanel_->reloadData(path);
        }
    } else {
        currentPreviewPanelFilePath_ = path;
        previewPanel_->showFile(path, previewPanelFrameRect_);
    }
    // The user goes on typing in the chat while the panel plays.
    std::weak_ptr<V2ChatWindowController> weak = weak_from_this();
    QTimer::singleShot(kPreviewRefocusMs, window_, [weak] {
        auto self = weak.lock();
        if (!self || !self->window_)
            return;
        self->window_->raise();
        self->window_->activateWindow();
    });
    previewPanelFrameRect_ = QRect();
}

void V2ChatWindowController::closePreviewPanelwithMsgId(int64_t msgId) {
    if (msgId != currentPreviewPanelMsgId_ || !previewPanel_)
        return;
    previewPanel_->orderOut();
    currentPreviewPanelMsgId_ = 0;
}

void V2ChatWindowController::closePreviewPanel() {
    if (previewPanel_)
        previewPanel_->orderOut();
}

}  // namespace quenda::app
