/*
 * Unpacks red, green and blue from a number into a QColor. For 0x3366CC the bytes 51, 102 and 204
 * become 0.2, 0.4 and 0.8.
 */
#include "platform/ui/ColorHelper.h"

namespace quenda::ui::ColorHelper {

namespace {

double component(uint32_t byte) {
    // The mask drops the higher bytes, so callers only shift.
    return static_cast<double>(static_cast<float>(byte & 0xFF) / 255.0f);
}

}  // namespace

QColor colorFromInt(int32_t value, double alpha) {
    const auto v = static_cast<uint32_t>(value);
    return QColor::fromRgbF(static_cast<float>(component(v >> 16)),
                            static_cast<float>(component(v >> 8)), static_cast<float>(component(v)),
                            static_cast<float>(alpha));
}

QColor colorFromInt(int32_t value) {
    return colorFromInt(value, 1.0);
}

QColor colorFromLong(int64_t value) {
    // Masked before narrowing, so the value fits in 32 bits.
    return colorFromInt(static_cast<int32_t>(value & 0xFFFFFF), 1.0);
}

}  // namespace quenda::ui::ColorHelper
