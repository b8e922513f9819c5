#pragma once

#include <QString>
#include <optional>
#include <string>

#include "platform/ui/StringTable.h"

namespace quenda::app {

// The localised text of a string key.
inline QString uiText(const char* key) {
    return ui::localized(QString::fromUtf8(key));
}

// The stored text as a QString; an empty one when there is none.
inline QString textOf(const std::optional<std::string>& value) {
    return QString::fromStdString(value.value_or(std::string()));
}

}  // namespace quenda::app
