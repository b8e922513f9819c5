#pragma once

#include <QPoint>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/chat/ChatUIContext.h"
#include "app/chat/emotion/ChatEmotionWindow.h"
#include "app/toolkit/AlertWindow.h"

class QWidget;

namespace quenda::app {

class IChatEditor;
class INavigator;

// A compose area's side of the shared emoticon picker: opening it next to the mouse, putting
// the chosen emoticon into the editor, adding a picture file as a custom emoticon and deleting
// one. Made by the compose area; the picker holds it weakly.
class ComposeEmotions : public ChatEmotionDelegate,
                        public std::enable_shared_from_this<ComposeEmotions> {
  public:
    struct Area {
        // The compose area's view (its window hosts the file panel; the failure tip shows at it).
        QPointer<QWidget> view;
        std::function<IChatEditor*()> editor;
        std::function<ChatUIContextPtr()> context;
        // The emoticon button, where the "saved" tip shows (none: at the compose area).
        std::function<QWidget*()> emotionButton;
        // Gives the editor the keyboard focus.
        std::function<void()> focus;
        // Adds custom emoticons and shows the tips (none: nothing is added).
        std::shared_ptr<INavigator> navigator;
    };
    static std::shared_ptr<ComposeEmotions> create(Area area);

    // The emoticon button was clicked with the mouse at `mouse` (screen).
    void onEmotionButtonClick(const QPoint& mouse);
    // Closes the picker when it is shown, letting go of it.
    void closeEmotionWindow();

    void emotionSelected(const QString& key) override;
    void emotionSelectedCustomPath(const QString& key) override;
    void emotionDelete(const QString& source) override;
    // The MD5 of a picture's bytes from its page address (a "data:" address, a "file:" address
    // or a path); none for anything else.
    static std::optional<QString> md5OfSource(const QString& source);

    // The picture of an emoticon key, from the user's sets; none for an unknown key.
    std::optional<QString> getFacePath(const QString& key) const;
    // Custom emoticons are offered in any-chat mode and to a friend, the user, or a group or
    // discussion group the user belongs to (relation 2 or more).
    static bool supportsCustom(const ChatUIContextPtr& context);
    // Checks a chosen picture against the limits and keeps it as a custom emoticon.
    void addEmotionFile(const QString& path);

    // The file panel of the add entry while it is open.
    ZuOpenPanel* openPanel() const { return openDlg_.data(); }
    static constexpr const char* kImageTypes[] = {"jpe", "tif", "tiff", "ico", "jpg",
                                                  "jpeg", "gif", "png", "bmp"};

  private:
    explicit ComposeEmotions(Area area);
    void insert(const QString& key, const QString& description);

    Area area_;
    QPointer<ZuOpenPanel> openDlg_;
};

}  // namespace quenda::app
