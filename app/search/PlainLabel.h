#pragma once

#include <QLabel>

namespace quenda::app {

// A label that shows its text as plain text, never as markup.
inline QLabel* plainLabel() {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace quenda::app
