#include "app/signin/SignInInstall.h"

#include <memory>

#include "app/shell/DefaultUIOperationExceptionHandler.h"
#include "app/shell/WindowSlots.h"
#include "app/signin/ErrorInfo.h"
#include "app/signin/LoginWindowController.h"
#include "app/signin/SignInFailure.h"
#include "app/signin/SignInSheets.h"
#include "app/toolkit/V1BorderlessWindow.h"
#include "model/session/BizFacade.h"

namespace quenda::app {
namespace {

// The sign-in window in the shell's slot.
class SignInWindowSlot : public ILoginWindowController {
  public:
    SignInWindowSlot()
        : controller_(
              std::make_shared<CoreSignInService>(BizFacade::sharedInstance().zuServerManager()),
              std::make_shared<SignInSheets>()) {}
    QWidget* window() override { return controller_.window(); }
    void reset() override { controller_.reset(); }

  private:
    LoginWindowController controller_;
};

}  // namespace

void installSignInWindows() {
    installSignInTexts();
    setLoginWindowFactory([] { return std::make_unique<SignInWindowSlot>(); });
    DefaultUIOperationExceptionHandler::setErrorTextLookup(
        [](uint64_t key) -> std::optional<std::string> {
            if (auto text = ErrorInfo::errorInfoForTag(0, static_cast<int64_t>(key))) {
                return text->toStdString();
            }
            return std::nullopt;
        });
}

}  // namespace quenda::app
