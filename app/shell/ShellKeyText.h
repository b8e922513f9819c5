#pragma once

#include <QString>

#include "platform/ui/StringTable.h"

namespace quenda::app {

// The localised text of a string key.
inline QString tr(const char* key) {
    return ui::localized(QString::fromUtf8(key));
}

}  // namespace quenda::app
