#pragma once

#include <QString>
#include <string>

#include "platform/ui/StringTable.h"

namespace quenda::app {

// The localised text of a string key, as UTF-8.
inline std::string localizedText(const char* key) {
    return ui::localized(QString::fromUtf8(key)).toStdString();
}

}  // namespace quenda::app
