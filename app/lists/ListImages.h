#pragma once

#include <QImage>
#include <QString>

namespace quenda::app {

// The pictures of the lists by name: presence and message-setting icons, badges, collapse
// arrows, pinned and role marks, default portraits. Drawn once at first use and kept for the
// life of the process (main thread only); an unknown name gives a null image.
class ListImages {
  public:
    static QImage named(const QString& name);
    static bool has(const QString& name);
};

}  // namespace quenda::app
