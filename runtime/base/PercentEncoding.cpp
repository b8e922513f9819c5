/*
 * Writes text byte by byte, escaping whatever the `keep` predicate turns down.
 */
#include "runtime/base/PercentEncoding.h"

namespace quenda::PercentEncoding {

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~';
}

std::string encode(std::string_view text, KeepByte keep) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        // Where char is signed, a byte from 0x80 up would be negative and index kDigits out of
        // range.
        const auto c = static_cast<unsigned char>(ch);
        if (keep(c)) {
            out.push_back(ch);
        } else {
            // Byte 0xC3 splits into 12 and 3 and becomes "%C3".
            out.push_back('%');
            out.push_back(kDigits[c >> 4]);
            out.push_back(kDigits[c & 0x0F]);
        }
    }
    return out;
}

}  // namespace quenda::PercentEncoding
