#pragma once

#include <QAbstractButton>
#include <QPixmap>
#include <QString>
#include <functional>
#include <memory>

#include "app/chat/ChatUIContext.h"

namespace quenda::app {

class ChatManager;
class DropDownButton;
class IChatEditor;
class SessionServices;

// The side of the compose area that the emoticon picker and the message-scheme button work
// with: the chat shown, the editor (emoticons go in through appendImageByPath with "face" or
// "cface"), the face button the picker hangs from, and the session's parts.
class IComposeHost {
  public:
    virtual ~IComposeHost() = default;
    virtual ChatUIContextPtr currentContext() const = 0;
    virtual IChatEditor* editor() = 0;
    // The face button of the row shown now (made anew on every refreshLayout); null before the
    // first layout.
    virtual QAbstractButton* emotionButton() = 0;
    // The compose area's view (its window is where sheets and pickers go).
    virtual QWidget* view() = 0;
    virtual void focus() = 0;
    // Files may not be dropped on or pasted into the editor in this chat.
    virtual bool dragDisable() const = 0;
    virtual std::shared_ptr<ChatManager> chatManager() const = 0;
    virtual std::shared_ptr<SessionServices> services() const = 0;
};

// What other parts of the application put into the compose toolbar; both are filled at
// start-up, before any chat view is made.
struct ComposeToolbarSlots {
    // The face button's action: opens the emoticon picker from host.emotionButton(). Empty: the
    // face button only logs that there is no picker.
    std::function<void(IComposeHost& host)> emotionPicker;
    // The message-scheme button of a group or discussion-group chat the user is a member of,
    // made on every refreshLayout of such a chat for its current scheme: a 30×30 drop-down
    // button with its menu, a child of `parent`; the row takes it between the file button and
    // the history button and deletes it on the next layout. Empty, or a null answer: no
    // scheme button.
    std::function<DropDownButton*(IComposeHost& host, QWidget* parent)> schemeButton;
    // The folder that holds the built-in emoticon pictures (in its "emotion" and
    // "GrayBearEmotion" folders), so that a pasted built-in emoticon file goes in as one. Empty:
    // no file is taken for one.
    std::function<QString()> emotionFolder;

    static ComposeToolbarSlots& shared();
};

// The toolbar's drawn images: "face", "image", "capture", "sendfile", "mesmgr"; the name with
// "_h" is the pressed look.
QPixmap composeToolbarImage(const QString& name, int size = 30);

// A borderless 30×30 image button of the compose toolbar: the image of its name, the "%@_h"
// image while pressed, its object name the image's name.
class ComposeToolBarButton : public QAbstractButton {
  public:
    ComposeToolBarButton(const QString& imageName, const QString& toolTip, QWidget* parent);
    QString imageName() const { return imageName_; }
    QSize sizeHint() const override { return {kSize, kSize}; }

    static constexpr int kSize = 30;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString imageName_;
    QPixmap normal_;
    QPixmap pressed_;
};

}  // namespace quenda::app
