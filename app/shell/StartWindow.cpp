#include "app/shell/StartWindow.h"

#include <QLabel>

#include "app/kernel/WindowSlots.h"
#include "app/toolkit/V1BorderlessWindow.h"

namespace quenda::app {

std::unique_ptr<QWidget> makeStartWindow() {
    auto window = std::make_unique<V1BorderlessWindow>();
    auto* label = new QLabel(QStringLiteral("Quenda"));
    label->setAlignment(Qt::AlignCenter);
    window->setContentView(label);
    window->resize(480, 320);
    window->awakeFromNib();
    return window;
}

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
    if (windowKind(WindowKinds::kSignIn))
        return;
    registerWindowKind(WindowKinds::kSignIn,
                       {false, [](const std::string&) -> std::unique_ptr<IWindowController> {
                            return std::make_unique<StartWindowController>();
                        }});
}

}  // namespace quenda::app
