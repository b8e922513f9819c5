#pragma once

#include <QImage>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace quenda::app {

// The pictures of the profile windows by name: "button_red_close_btn" (with "_down" and
// "_over"), "attibutecanedit", "korvalogo", "default_user_avatar.png"; drawn once. A null image
// for any other name.
QImage profileImage(const QString& name);

// The portrait of bytes, or the default avatar when they are none or no picture.
QImage portraitOrDefault(const std::optional<std::vector<uint8_t>>& data);

}  // namespace quenda::app
