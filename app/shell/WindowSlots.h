#pragma once

#include <functional>
#include <memory>

class QWidget;

namespace quenda::app {

// The sign-in window as the shell sees it. The sign-in slice fills the factory with its own
// window; until then the slot holds the start window.
class ILoginWindowController {
  public:
    virtual ~ILoginWindowController() = default;
    virtual QWidget* window() = 0;
    // Back to an empty form after a sign-out.
    virtual void reset() {}
};

// The main chat window as the shell sees it.
class IChatWindowController {
  public:
    virtual ~IChatWindowController() = default;
    virtual QWidget* window() = 0;
    // The enterprise home page view reloads.
    virtual void updateHomePage() {}
    // The chat on show is acknowledged as read (the application became active).
    virtual void startCurrentChat() {}
};

using LoginWindowFactory = std::function<std::unique_ptr<ILoginWindowController>()>;
using ChatWindowFactory = std::function<std::unique_ptr<IChatWindowController>()>;

// The factories the UI manager uses; setting an empty one restores the default (the start
// window for sign-in; no chat window).
void setLoginWindowFactory(LoginWindowFactory factory);
void setChatWindowFactory(ChatWindowFactory factory);
std::unique_ptr<ILoginWindowController> makeLoginWindowController();
std::unique_ptr<IChatWindowController> makeChatWindowController();

}  // namespace quenda::app
