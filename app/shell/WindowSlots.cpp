#include "app/shell/WindowSlots.h"

#include <QWidget>
#include <mutex>

#include "app/StartWindow.h"

namespace quenda::app {
namespace {

class StartWindowController : public ILoginWindowController {
  public:
    StartWindowController() : window_(makeStartWindow()) {}
    QWidget* window() override { return window_.get(); }

  private:
    std::unique_ptr<QWidget> window_;
};

std::mutex& slotMutex() {
    static std::mutex mutex;
    return mutex;
}
LoginWindowFactory& loginFactory() {
    static LoginWindowFactory factory;
    return factory;
}
ChatWindowFactory& chatFactory() {
    static ChatWindowFactory factory;
    return factory;
}

}  // namespace

void setLoginWindowFactory(LoginWindowFactory factory) {
    std::lock_guard lock(slotMutex());
    loginFactory() = std::move(factory);
}

void setChatWindowFactory(ChatWindowFactory factory) {
    std::lock_guard lock(slotMutex());
    chatFactory() = std::move(factory);
}

std::unique_ptr<ILoginWindowController> makeLoginWindowController() {
    LoginWindowFactory factory;
    {
        std::lock_guard lock(slotMutex());
        factory = loginFactory();
    }
    if (factory) {
        if (auto made = factory())
            return made;
    }
    return std::make_unique<StartWindowController>();
}

std::unique_ptr<IChatWindowController> makeChatWindowController() {
    ChatWindowFactory factory;
    {
        std::lock_guard lock(slotMutex());
        factory = chatFactory();
    }
    return factory ? factory() : nullptr;
}

}  // namespace quenda::app
