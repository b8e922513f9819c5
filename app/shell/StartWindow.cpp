#include "app/shell/StartWindow.h"

#include <QLabel>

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

}  // namespace quenda::app
