/*
 * Gives the shell a sign-in window when none is registered: a controller that owns the start
 * window, built when the registered maker runs.
 */
#include "app/shell/WindowSlots.h"

#include <QWidget>

#include "app/shell/StartWindow.h"

namespace quenda::app {
namespace {

class StartWindowController : public ILoginWindowController {
  public:
    StartWindowController() : window_(makeStartWindow()) {}
    QWidget* window() override { return window_.get(); }

  private:
    std::unique_ptr<QWidget> window_;
};

}  // namespace

void ensureSignInWindowKind() {
    // A kind already registered stays, so calling this twice changes nothing.
    if (windowKind(WindowKinds::kSignIn))
        return;
    registerWindowKind(WindowKinds::kSignIn,
                       {false, [](const std::string&) -> std::unique_ptr<IWindowController> {
                            return std::make_unique<StartWindowController>();
                        }});
}

}  // namespace quenda::app
