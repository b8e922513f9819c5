#pragma once

#include <QColor>
#include <cstdint>

namespace quenda::ui::ColorHelper {

// Colours from packed 0xRRGGBB numbers; bits above the low 24 are ignored. Each component is
// the byte divided by 255 in single precision, as the layouts' colours were computed.
QColor colorFromInt(int32_t value);
QColor colorFromInt(int32_t value, double alpha);
QColor colorFromLong(int64_t value);

}  // namespace quenda::ui::ColorHelper
