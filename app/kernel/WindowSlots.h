#pragma once

#include <cstdint>

#include "app/kernel/WindowRegistry.h"

class QRect;
class QString;

namespace quenda::app {

// The sign-in window as the shell sees it (kind WindowKinds::kSignIn, living as long as the
// application). The sign-in family registers its own window; until then the start window
// stands in.
class ILoginWindowController : public IWindowController {
  public:
    // Back to an empty form after a sign-out.
    virtual void reset() {}
};

// The main chat window as the shell sees it (kind WindowKinds::kMainChat, made once per
// process at the first sign-in).
class IChatWindowController : public IWindowController {
  public:
    // The enterprise home page view reloads.
    virtual void updateHomePage() {}
    // The chat on show is acknowledged as read (the application became active).
    virtual void startCurrentChat() {}
    // Which pane the right panel shows.
    virtual int32_t getChatRightSelectPanelIndex() const { return 0; }
    // The window's preview panel: opens the message's local file (the same file again closes
    // it), growing from the frame on screen; closes when it shows that message's file.
    virtual void openFileWithPreviewPanel(const QString&, const QRect&, int64_t) {}
    virtual void closePreviewPanelwithMsgId(int64_t) {}
};

}  // namespace quenda::app
