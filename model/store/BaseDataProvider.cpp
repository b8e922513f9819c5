/*
 * Keeps small JSON dictionaries in files of the signed-in user. Saving runs dictionaryToData, then
 * transform, then a temporary file that is renamed into place; loading reads the whole file,
 * applies transform again and parses the result. Both directions get their path from sideFilePath,
 * which refuses when there is no user or the key is unsuitable.
 */
#include "model/store/BaseDataProvider.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "runtime/base/JsonReader.h"
#include "runtime/log/LogHelper.h"
#include "runtime/files/ZuBMAppFileManager.h"
#include "model/store/IStoreServices.h"

namespace quenda {

namespace fs = std::filesystem;

namespace {

// The scramble table: a constant of the file format.
constexpr uint8_t kScramble[21] = {0x5a, 0x13, 0xc7, 0x2e, 0x91, 0x04, 0xb8, 0x6d, 0x3f, 0xe2, 0x77,
                                   0x1c, 0xa9, 0x40, 0xd5, 0x88, 0x26, 0xfb, 0x0e, 0x63, 0xbc};

// The key becomes the last part of a path, so a slash or a dot name would lead away from the "db"
// folder, and an embedded zero byte would cut the name short in C file calls. "a.json" passes,
// "x/a.json" does not.
bool plainFileName(const std::string& key) {
    return !key.empty() && key != "." && key != ".." && key.find('/') == std::string::npos &&
           key.find('\0') == std::string::npos;
}

}  // namespace

// Calling an empty std::function would throw, so a provider built without a source answers null.
std::shared_ptr<ZuBMDbPorch> BaseDataProvider::dbPorch() const {
    return porchSource_ ? porchSource_() : nullptr;
}

std::optional<std::vector<uint8_t>> BaseDataProvider::dictionaryToData(
    const nlohmann::json& dictionary) {
    // dump throws on text that is not valid UTF-8; the catch turns that into "nothing".
    try {
        const std::string text = dictionary.dump(2);
        if (text.empty())
            return std::nullopt;
        return std::vector<uint8_t>(text.begin(), text.end());
    } catch (const std::exception& e) {
        QUENDA_LOG(3, "the dictionary cannot be written as JSON: %s", e.what());
        return std::nullopt;
    }
}

// The table repeats every 21 bytes, counted from the start of the data, so a file must be
// transformed from its first byte. A leading '{' (0x7b) becomes 0x7b ^ 0x5a = 0x21, and 0x21 ^
// 0x5a gives 0x7b back.
std::vector<uint8_t> BaseDataProvider::transform(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out(data.size());
    for (size_t i = 0; i < data.size(); ++i)
        out[i] = data[i] ^ kScramble[i % sizeof kScramble];
    return out;
}

std::optional<std::string> BaseDataProvider::sideFilePath(const std::string& key) const {
    const int64_t user = StoreServices::currentUserId();
    if (user <= 0 || !plainFileName(key))
        return std::nullopt;
    const auto folder = ZuBMAppFileManager(user).createUserDirectoryIfNotExitsWithPath("db");
    if (!folder)
        return std::nullopt;
    return *folder + "/" + key;
}

bool BaseDataProvider::saveDictionary(const nlohmann::json* dictionary,
                                      const std::string& key) const {
    try {
        if (StoreServices::currentUserId() <= 0)
            return false;
        const auto path = sideFilePath(key);
        if (!path || dictionary == nullptr)
            return false;
        const auto data = dictionaryToData(*dictionary);
        if (!data)
            return false;
        const auto bytes = transform(*data);
        // Written beside the file and moved over it, so a reader never sees half a file.
        std::string temp = *path + ".XXXXXX";
        // mkstemp fills in the X characters in place, giving each save its own temporary file in
        // the target's folder, where a rename need not cross file systems.
        const int fd = mkstemp(temp.data());
        if (fd < 0)
            return false;
        size_t written = 0;
        // write may take fewer bytes than offered, so the loop goes on from where it stopped; an
        // error leaves the count short and the save fails below.
        while (written < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (n <= 0)
                break;
            written += static_cast<size_t>(n);
        }
        // The data is flushed before the rename, so that the final name does not come to point at
        // content still waiting to be written.
        const bool complete = written == bytes.size() && ::fsync(fd) == 0;
        ::close(fd);
        std::error_code ec;
        if (complete)
            fs::rename(temp, *path, ec);
        if (!complete || ec) {
            fs::remove(temp, ec);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        QUENDA_LOG(3, "saving the side file %s failed: %s", key.c_str(), e.what());
        return false;
    }
}

std::optional<nlohmann::json> BaseDataProvider::loadDictionary(const std::string& key) const {
    try {
        const auto path = sideFilePath(key);
        std::error_code ec;
        if (!path || !fs::exists(*path, ec))
            return nlohmann::json::object();
        std::ifstream in(*path, std::ios::binary);
        if (!in) {
            QUENDA_LOG(3, "the side file %s cannot be read", key.c_str());
            return nlohmann::json::object();
        }
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
        const auto plain = transform(bytes);
        auto parsed = JsonReader::read(
            std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
        // A bare value such as 3 is valid JSON but is refused as well; objects and arrays pass.
        if (parsed.is_discarded() || !(parsed.is_object() || parsed.is_array()))
            return std::nullopt;
        return parsed;
    } catch (const std::exception& e) {
        QUENDA_LOG(3, "loading the side file %s failed: %s", key.c_str(), e.what());
        return nlohmann::json::object();
    }
}

}  // namespace quenda
