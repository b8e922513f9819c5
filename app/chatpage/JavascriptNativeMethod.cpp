/*
 * Runs native methods for the chat page, through a weakly held target or a plain function, and
 * reads call parameters with a default for what is missing.
 */
#include "app/chatpage/JavascriptNativeMethod.h"

#include <nlohmann/json.hpp>

namespace quenda::app {

nlohmann::json SelectorJavascriptNativeMethod::execute(const nlohmann::json& param) {
    QObject* target = target_.data();
    if (target == nullptr || !call_)
        return nullptr;
    return call_(target, param);
}

nlohmann::json BlockJavascriptNativeMethod::execute(const nlohmann::json& param) {
    return block_ ? block_(param) : nlohmann::json(nullptr);
}

nlohmann::json safeValueForKey(const nlohmann::json& object, const std::string& key,
                               const nlohmann::json& defaultValue) {
    if (!object.is_object())
        return defaultValue;
    auto it = object.find(key);
    // A null value counts as missing: with default 5, {"n": null} gives 5, while 0 or an empty
    // text is returned as it is.
    if (it == object.end() || it->is_null())
        return defaultValue;
    return *it;
}

nlohmann::json safeValueForKey(const nlohmann::json& object, const std::string& key) {
    return safeValueForKey(object, key, nullptr);
}

}  // namespace quenda::app
