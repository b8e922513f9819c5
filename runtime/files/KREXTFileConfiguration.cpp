/*
 * Keeps typed values in one property-list dictionary on disk, with JSON values as their form in
 * memory. Getters load the file, look the key up and convert by the stored type; setters hand an
 * optional JSON value to one load, change and write helper. Nothing but the path lives between
 * calls, so a change made to the file elsewhere shows at the next read.
 */
#include "runtime/files/KREXTFileConfiguration.h"

#include <nlohmann/json.hpp>

#include "runtime/log/LogHelper.h"
#include "runtime/files/PropertyList.h"
#include "runtime/files/ZuBMAppFileManager.h"

namespace quenda {

namespace {

using nlohmann::json;

std::string sharedConfigurationPath() {
    const ZuBMAppFileManager manager(0);
    const auto folder = manager.createShareDirectoryIfNotExitsWithPath("/App");
    // Without a folder the store has no file: reads give nothing and writes are dropped.
    return folder ? *folder + "/AppConfig.plist" : std::string();
}

// The whole file as a dictionary; empty when missing, unreadable or not a dictionary.
json load(const std::string& path) {
    if (path.empty()) {
        return json::object();
    }
    Result<json> value = PropertyList::readFile(path);
    // A file that can't be read gives an empty dictionary without a message; other errors are
    // logged first.
    if (!value.ok() && value.error()->code != PropertyList::kErrorUnreadable) {
        QUENDA_LOG(2, "configuration file read as empty: %s", value.error()->description.c_str());
    }
    // The result is an object in every case, which store relies on: indexing a JSON array by a
    // text key throws.
    return value.ok() && value->is_object() ? std::move(value).value() : json::object();
}

// A whole-file read, change and atomic replace; a null value changes nothing but the file is
// written all the same.
void store(const std::string& path, const std::string& key, std::optional<json> value) {
    if (path.empty()) {
        QUENDA_LOG(3, "configuration not stored: no configuration folder");
        return;
    }
    // The fresh load carries the other keys over into the rewritten file.
    json dictionary = load(path);
    if (value) {
        dictionary[key] = std::move(*value);
    }
    PropertyList::writeFile(path, dictionary);
}

// The pointer leads into the given dictionary, so callers keep that in a named local for as long
// as they use the value.
const json* find(const json& dictionary, const std::string& key) {
    auto it = dictionary.find(key);
    return it == dictionary.end() ? nullptr : &*it;
}

}  // namespace

KREXTFileConfiguration& KREXTFileConfiguration::sharedConfiguration() {
    // The path is worked out once, at the first call; later calls don't try again to make the
    // folder.
    static KREXTFileConfiguration shared(sharedConfigurationPath());
    return shared;
}

std::optional<std::string> KREXTFileConfiguration::getStringValueWithKey(const std::string& key) {
    const json dictionary = load(path_);
    const json* value = find(dictionary, key);
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

void KREXTFileConfiguration::setStringValue(const std::optional<std::string>& value,
                                            const std::string& key) {
    store(path_, key, value ? std::optional<json>(*value) : std::nullopt);
}

std::optional<KREXTConfiguration::Number> KREXTFileConfiguration::getNumberValueWithKey(
    const std::string& key) {
    const json dictionary = load(path_);
    const json* value = find(dictionary, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    switch (value->type()) {
        case json::value_t::number_integer:
            return Number(value->get<int64_t>());
        case json::value_t::number_unsigned: {
            // Up to INT64_MAX the number stays whole; above that it becomes a real and may be
            // rounded: 18446744073709551615 comes back as 18446744073709551616.0.
            const uint64_t number = value->get<uint64_t>();
            if (number <= static_cast<uint64_t>(INT64_MAX)) {
                return Number(static_cast<int64_t>(number));
            }
            return Number(static_cast<double>(number));
        }
        case json::value_t::number_float:
            return Number(value->get<double>());
        case json::value_t::boolean:
            return Number(int64_t{value->get<bool>() ? 1 : 0});
        default:
            return std::nullopt;
    }
}

void KREXTFileConfiguration::setNumberValue(const std::optional<Number>& value,
                                            const std::string& key) {
    std::optional<json> stored;
    if (value) {
        // The visitor keeps the kind of number, so 3 becomes a JSON integer and 3.0 a JSON real.
        stored = std::visit([](auto number) { return json(number); }, *value);
    }
    store(path_, key, std::move(stored));
}

bool KREXTFileConfiguration::getBoolValueWithKey(const std::string& key, bool defaultValue) {
    const json dictionary = load(path_);
    const json* value = find(dictionary, key);
    if (value == nullptr) {
        return defaultValue;
    }
    if (value->is_boolean()) {
        return value->get<bool>();
    }
    if (value->is_number_integer()) {  // signed and unsigned
        // An unsigned value above INT64_MAX wraps to a negative one, which is still not 0, so the
        // answer holds.
        return value->get<int64_t>() != 0;
    }
    if (value->is_number_float()) {
        return value->get<double>() != 0.0;
    }
    return defaultValue;
}

void KREXTFileConfiguration::setBoolValue(bool flag, const std::string& key) {
    store(path_, key, json(flag));
}

}  // namespace quenda
