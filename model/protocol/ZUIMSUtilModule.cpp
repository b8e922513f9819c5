/*
 * Digests text and flattens a string map; neither function keeps state.
 */
#include "model/protocol/ZUIMSUtilModule.h"

#include "runtime/crypto/SecurityHelper.h"

namespace quenda {

std::string ZUIMSUtilModule::MD5(std::string_view text) {
    // Without a zero byte, find gives npos and substr keeps the whole text.
    return SecurityHelper::md5(text.substr(0, text.find('\0')));
}

std::string joinUtilStringFromDictionary(const std::map<std::string, std::string>& dictionary) {
    std::string out;
    for (const auto& [key, value] : dictionary) {
        out += key + "=" + value + "&";
    }
    return out;
}

}  // namespace quenda
