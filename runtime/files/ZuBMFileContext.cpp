#include "runtime/files/ZuBMFileContext.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/foundation/PrivateFiles.h"

namespace quenda {

namespace fs = std::filesystem;

namespace {

constexpr const char* kProductFolder = "Quenda";
constexpr const char* kShareFolder = "Share";
constexpr const char* kUserFolder = "User";

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return home;
    }
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return "/tmp";
}

// An XDG base folder: the variable when it holds an absolute path (relative ones are to be
// ignored), else the fallback below the home folder.
std::string xdgFolder(const char* variable, const char* fallbackBelowHome) {
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
        return value;
    }
    return (fs::path(homeFolder()) / fallbackBelowHome).string();
}

struct Bases {
    std::string documents;
    std::string caches;
};

// Looked up once, the first time any context is made, and kept for the life of the process.
const Bases& bases() {
    static const Bases value{
        (fs::path(xdgFolder("XDG_DATA_HOME", ".local/share")) / kProductFolder).string(),
        (fs::path(xdgFolder("XDG_CACHE_HOME", ".cache")) / kProductFolder).string(),
    };
    return value;
}

// Appends a caller's folder name to a base as path components. Leading, doubled and trailing
// separators and "." components are dropped, so "/db", "db" and "db/" are one folder; a ".."
// component is refused, so the result always stays below the base.
std::optional<std::string> appendCheckedName(const std::string& base, std::string_view name) {
    std::string path = base;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) {
            end = name.size();
        }
        const std::string_view component = name.substr(start, end - start);
        if (component == "..") {
            return std::nullopt;
        }
        if (!component.empty() && component != ".") {
            path += '/';
            path.append(component);
        }
        start = end + 1;
    }
    if (path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return path;
}

// A user id text as one path component.
bool isPlainComponent(std::string_view text) {
    return !text.empty() && text != "." && text != ".." &&
           text.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

ErrorPtr posixError(int code, const std::string& description) {
    return makeError("NSPOSIXErrorDomain", code, description);
}

bool pathExists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// One folder name resolved under Share and under User/<user id> of a root, and the create and
// remove rules applied to either.
class ZuBMFileStrategy {
  public:
    ZuBMFileStrategy(const std::string& rootPath, const std::string& userName,
                     std::string_view dirName) {
        if (rootPath.empty()) {
            return;
        }
        pathInShare_ = appendCheckedName(rootPath + "/" + kShareFolder, dirName);
        if (isPlainComponent(userName)) {
            pathInUser_ = appendCheckedName(rootPath + "/" + kUserFolder + "/" + userName, dirName);
        }
    }

    const std::optional<std::string>& pathInShare() const { return pathInShare_; }
    const std::optional<std::string>& pathInUser() const { return pathInUser_; }

    static std::optional<std::string> pathFor(const std::optional<std::string>& path) {
        if (path && pathExists(*path)) {
            return path;
        }
        return std::nullopt;
    }

    static Result<std::string> createDirectory(const std::optional<std::string>& path) {
        if (!path) {
            return posixError(EINVAL, "The folder name is not valid here.");
        }
        if (pathExists(*path)) {
            return *path;
        }
        // The application's folders are the user's alone.
        if (!PrivateFiles::makeFolder(*path)) {
            return posixError(errno != 0 ? errno : EIO, "The folder could not be made.");
        }
        if (!pathExists(*path)) {
            return posixError(ENOENT, "The folder is not there after it was made.");
        }
        return *path;
    }

    static Result<void> removeDirectory(const std::optional<std::string>& path) {
        if (!path) {
            return posixError(EINVAL, "The folder name is not valid here.");
        }
        if (!pathExists(*path)) {
            return ok();
        }
        std::error_code ec;
        fs::remove_all(*path, ec);
        if (ec) {
            return posixError(ec.value(), ec.message());
        }
        return ok();
    }

  private:
    std::optional<std::string> pathInShare_;
    std::optional<std::string> pathInUser_;
};

}  // namespace

std::string ZuBMFileContext::rootPathForMode(int mode) {
    switch (mode) {
        case kModeDocuments:
            return bases().documents;
        case kModeCaches:
            return bases().caches;
        default:
            return {};
    }
}

ZuBMFileContext::ZuBMFileContext(int mode, int64_t userId)
    : rootPath_(rootPathForMode(mode)), userName_(std::to_string(userId)) {}

std::string ZuBMFileContext::rootPath() const {
    std::lock_guard lock(mutex_);
    return rootPath_;
}

void ZuBMFileContext::setRootPath(std::string rootPath) {
    std::lock_guard lock(mutex_);
    rootPath_ = std::move(rootPath);
}

std::string ZuBMFileContext::userName() const {
    std::lock_guard lock(mutex_);
    return userName_;
}

void ZuBMFileContext::setUserName(std::string userName) {
    std::lock_guard lock(mutex_);
    userName_ = std::move(userName);
}

Result<std::string> ZuBMFileContext::createShareDirectoryIfNotExitsWithPath(
    std::string_view name) const {
    const ZuBMFileStrategy strategy(rootPath(), userName(), name);
    auto made = ZuBMFileStrategy::createDirectory(strategy.pathInShare());
    // A root an earlier version left readable to others is the user's alone again.
    if (made.ok()) {
        PrivateFiles::restrict(rootPath());
    }
    return made;
}

Result<std::string> ZuBMFileContext::createUserDirectoryIfNotExitsWithPath(
    std::string_view name) const {
    const ZuBMFileStrategy strategy(rootPath(), userName(), name);
    auto made = ZuBMFileStrategy::createDirectory(strategy.pathInUser());
    // A root an earlier version left readable to others is the user's alone again.
    if (made.ok()) {
        PrivateFiles::restrict(rootPath());
    }
    return made;
}

Result<void> ZuBMFileContext::removeShareDirectoryWithPath(std::string_view name) const {
    const ZuBMFileStrategy strategy(rootPath(), userName(), name);
    return ZuBMFileStrategy::removeDirectory(strategy.pathInShare());
}

Result<void> ZuBMFileContext::removeUserDirectoryWithPath(std::string_view name) const {
    const ZuBMFileStrategy strategy(rootPath(), userName(), name);
    return ZuBMFileStrategy::removeDirectory(strategy.pathInUser());
}

std::optional<std::string> ZuBMFileContext::getAbsoluteSharePath(std::string_view name) const {
    const ZuBMFileStrategy strategy(rootPath(), userName(), name);
    return ZuBMFileStrategy::pathFor(strategy.pathInShare());
}

std::optional<std::string> ZuBMFileContext::getAbsoluteUserPath(std::string_view name) const {
    const ZuBMFileStrategy strategy(rootPath(), userName(), name);
    return ZuBMFileStrategy::pathFor(strategy.pathInUser());
}

std::string ZuBMFileContext::getZuDocPath() const {
    const std::string user = userName();
    if (!isPlainComponent(user)) {
        return {};
    }
    return rootPath() + "/" + kUserFolder + "/" + user + "/emotions";
}

std::string ZuBMFileContext::getZuUserPath(std::string_view name) const {
    // The name is written in as given, but must not climb out of the user folder.
    const std::string user = userName();
    if (!isPlainComponent(user) || !appendCheckedName(std::string(), name)) {
        return {};
    }
    return rootPath() + "/" + kUserFolder + "/" + user + "/" + std::string(name) + "/";
}

}  // namespace quenda
