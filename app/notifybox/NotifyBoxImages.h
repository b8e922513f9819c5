#pragma once

#include <QImage>
#include <QString>

namespace quenda::app {

// The notify box's artwork, drawn: "boxgroup" and "boxfriend" (the two boxes' portraits),
// "boxcorner" (the mark on a card's edge), the button faces "buttonbk", "buttonbk_left",
// "buttonbk_right" and their "_down" forms. A null image for any other name.
namespace NotifyBoxImages {
QImage named(const QString& name);
}

}  // namespace quenda::app
