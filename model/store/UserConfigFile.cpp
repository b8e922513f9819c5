/*
 * Reads and writes a settings file that holds one JSON object, and looks up single values in it
 * with some tolerance for their type. Reading yields an object on every return path, so its result
 * can go straight to the two lookup functions.
 */
#include "model/store/UserConfigFile.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "runtime/base/JsonReader.h"
#include "platform/foundation/PrivateFiles.h"

namespace quenda::UserConfigFile {

nlohmann::json read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return nlohmann::json::object();
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = JsonReader::read(text.str());
    // Valid JSON of another kind, such as [1,2], is treated like broken text. Callers cannot tell
    // either case, or a file that does not open, from an empty dictionary.
    if (parsed.is_discarded() || !parsed.is_object())
        return nlohmann::json::object();
    return parsed;
}

bool write(const std::string& path, const nlohmann::json& dictionary) {
    return PrivateFiles::writeFile(path, dictionary.dump(2));
}

std::optional<std::string> textValue(const nlohmann::json& dictionary, const std::string& key) {
    auto it = dictionary.find(key);
    if (it == dictionary.end())
        return std::nullopt;
    if (it->is_string())
        return it->get<std::string>();
    // A number is returned as its JSON text, so 42 becomes "42". Booleans, null, arrays and
    // objects count as no value.
    if (it->is_number())
        return it->dump();
    return std::nullopt;
}

double numberValue(const nlohmann::json& dictionary, const std::string& key) {
    auto it = dictionary.find(key);
    if (it == dictionary.end())
        return 0;
    if (it->is_number())
        return it->get<double>();
    if (it->is_string()) {
        try {
            // stod reads a leading number and ignores the rest, so "12px" gives 12. It throws for
            // "abc" or a number out of range, and both end as 0.
            return std::stod(it->get<std::string>());
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

}  // namespace quenda::UserConfigFile
