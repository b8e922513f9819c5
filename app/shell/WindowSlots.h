#pragma once

#include "app/shell/WindowRegistry.h"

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
};

// Registers the start window as the sign-in kind when no family registered one.
void ensureSignInWindowKind();

}  // namespace quenda::app
