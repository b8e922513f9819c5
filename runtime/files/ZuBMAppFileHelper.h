#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Result.h"

namespace quenda {

// The folders of persisted state below one root: "Share/<name>" for files of no signed-in user,
// "User/<user id>/<name>" for one user's files. A folder name may begin with "/" ("/db" and
// "db" are the same folder); an empty name designates the Share or user folder itself. A name
// with a ".." component is refused (answered as a failure with EINVAL), so no name can reach
// outside its folder.
class ZuBMAppFileHelper {
  public:
    virtual ~ZuBMAppFileHelper() = default;

    // Creates the folder with its missing parents; the path when it exists afterwards, else
    // the file system's error.
    virtual Result<std::string> createShareDirectoryIfNotExitsWithPath(
        std::string_view name) const = 0;
    virtual Result<std::string> createUserDirectoryIfNotExitsWithPath(
        std::string_view name) const = 0;
    // Removes the folder with its contents; success when it is gone (or never was), else the
    // file system's error.
    virtual Result<void> removeShareDirectoryWithPath(std::string_view name) const = 0;
    virtual Result<void> removeUserDirectoryWithPath(std::string_view name) const = 0;
    // The path when it exists; creates nothing.
    virtual std::optional<std::string> getAbsoluteSharePath(std::string_view name) const = 0;
    virtual std::optional<std::string> getAbsoluteUserPath(std::string_view name) const = 0;
    // "<root>/User/<user>/emotions"; no existence check.
    virtual std::string getZuDocPath() const = 0;
    // "<root>/User/<user>/<name>/" (trailing separator); no existence check. Empty for a
    // refused name.
    virtual std::string getZuUserPath(std::string_view name) const = 0;
};

}  // namespace quenda
