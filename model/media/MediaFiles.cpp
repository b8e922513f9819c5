/*
 * Turns identifiers into paths and does the basic file work on those paths. pathIn() is the only
 * step that checks a name; the other functions take the path as given. Failure comes back as an
 * error with code 1 for writing or 2 for renaming, as an empty optional from reading, and as false
 * from removal.
 */
#include "model/media/MediaFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <random>

#include "platform/foundation/PrivateFiles.h"

namespace quenda::MediaFiles {

bool isMd5(const std::string& text) {
    // The lambda takes unsigned char because isxdigit is undefined for negative char values.
    return text.size() == 32 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// Dots and slashes are refused, so "..", "a/b" and also "x.jpg" fail; an extension has to be added
// after the check.
bool isSafeName(const std::string& text) {
    return !text.empty() && text.size() <= 128 &&
           std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; });
}

std::optional<std::string> pathIn(const std::string& folder, const std::string& name) {
    if (folder.empty() || !isSafeName(name))
        return std::nullopt;
    return folder + "/" + name;
}

bool isRegularFile(const std::string& path) {
    // lstat looks at a link itself where stat would follow it, so a link to a regular file gives
    // false.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

ErrorPtr writeAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
    return writeAtomically(path, bytes.data(), bytes.size());
}

ErrorPtr writeAtomically(const std::string& path, const uint8_t* bytes, size_t size) {
    if (!PrivateFiles::writeFile(path,
                                 std::string_view(reinterpret_cast<const char*>(bytes), size))) {
        return makeError(kErrorDomain, 1, "cannot write " + path);
    }
    return nullptr;
}

std::optional<std::vector<uint8_t>> readAll(const std::string& path) {
    if (!isRegularFile(path))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // An empty file gives an empty vector, which differs from the nullopt of a file that cannot be
    // opened.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

ErrorPtr renameFile(const std::string& from, const std::string& to) {
    if (!isRegularFile(from))
        return makeError(kErrorDomain, 2, "no file to rename");
    // rename replaces a file already at the target, and fails across file systems.
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        return makeError(kErrorDomain, 2, "cannot rename to " + to);
    }
    return nullptr;
}

bool removeRegularFile(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return true;
    // A folder or link stays in place and is reported as not removed.
    if (!S_ISREG(info.st_mode))
        return false;
    return std::remove(path.c_str()) == 0;
}

}  // namespace quenda::MediaFiles
