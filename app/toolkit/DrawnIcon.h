#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <functional>

class QPainter;

namespace quenda::app {

// A small icon drawn in lines, square, of `size` points: `fullName` names the drawing, with
// "_h" at its end for its pressed state (blue ink instead of grey). `draw` gets an antialiased
// painter with a round pen of the ink and `penWidth` and no brush, the name without the suffix
// and the ink; a name it does not know leaves the icon empty.
QPixmap drawnIcon(
    const QString& fullName, int size, double penWidth,
    const std::function<void(QPainter& p, const QString& name, const QColor& ink)>& draw);

}  // namespace quenda::app
