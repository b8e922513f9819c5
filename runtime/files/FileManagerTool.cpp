/*
 * Copies a file or a whole folder tree to a path, after making the missing parent folder or
 * removing what already stands there. Each filesystem step reports through an error code, which is
 * logged and turned into a false result.
 */
#include "runtime/files/FileManagerTool.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "runtime/log/LogHelper.h"

namespace quenda {

namespace fs = std::filesystem;

namespace {

bool equalIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

bool FileManagerTool::copyFile(const std::string& source, const std::string& target) {
    if (source.empty() || target.empty()) {
        return false;
    }
    // Paths differing just in case can name one file on a case-insensitive volume; going on would
    // then remove the source before the copy.
    if (equalIgnoringCase(source, target)) {
        return true;
    }
    // A failed preparation is remembered but the copy is still tried; the result is false even if
    // that copy succeeds.
    bool failed = false;
    std::error_code ec;
    const fs::path parent = fs::path(target).parent_path();
    if (!parent.empty() && !fs::exists(parent, ec)) {
        fs::create_directories(parent, ec);
        if (ec) {
            QUENDA_LOG(3, "error : create dir : %s", parent.c_str());
            failed = true;
        }
    } else if (fs::exists(fs::symlink_status(target, ec))) {
        // The check looks at a link itself, so a dangling link is found too, and the link goes,
        // not its target.
        fs::remove_all(target, ec);
        if (ec) {
            QUENDA_LOG(3, "error : delete file %s ", target.c_str());
            failed = true;
        }
    }
    ec.clear();
    fs::copy(source, target, fs::copy_options::recursive, ec);
    if (ec || failed) {
        QUENDA_LOG(3, "error : copy file %s to %s", source.c_str(), target.c_str());
        return false;
    }
    return true;
}

}  // namespace quenda
