/*
 * Forwards requests for shared and per-user folders to the file context the manager holds. Each
 * folder operation copies the context pointer under the mutex and calls the context after the
 * mutex is released, so a context replaced by setFileContext lives until calls already under way
 * on it return. Without a context the answer is an empty value, or an EINVAL error where a Result
 * is returned. cache() hands out the same caches-side manager whichever manager is asked.
 */
#include "runtime/files/ZuBMAppFileManager.h"

#include <cerrno>

#include "runtime/files/ZuBMFileContext.h"

namespace quenda {

ZuBMAppFileManager::ZuBMAppFileManager(int64_t userId)
    : ZuBMAppFileManager(ZuBMFileContext::kModeDocuments, userId) {}

// The id is kept twice: the context turns it into the name of the user's folder, userId_ keeps the
// number. setUserId changes the number alone, which is why cache() also renames the user in the
// context.
ZuBMAppFileManager::ZuBMAppFileManager(int mode, int64_t userId)
    : fileContext_(std::make_shared<ZuBMFileContext>(mode, userId)), userId_(userId) {}

std::shared_ptr<ZuBMAppFileManager> ZuBMAppFileManager::initForCacheWithUserId(int64_t userId) {
    // The constructor that takes a mode is private and std::make_shared cannot reach it, hence the
    // plain new.
    return std::shared_ptr<ZuBMAppFileManager>(
        new ZuBMAppFileManager(ZuBMFileContext::kModeCaches, userId));
}

std::shared_ptr<ZuBMFileContext> ZuBMAppFileManager::fileContext() const {
    std::lock_guard lock(mutex_);
    return fileContext_;
}

void ZuBMAppFileManager::setFileContext(std::shared_ptr<ZuBMFileContext> context) {
    std::lock_guard lock(mutex_);
    fileContext_ = std::move(context);
}

std::shared_ptr<ZuBMAppFileManager> ZuBMAppFileManager::cache() const {
    static std::mutex mutex;
    static std::shared_ptr<ZuBMAppFileManager> shared;
    const int64_t caller = userId();
    // Held over both the test and the change, so two first callers cannot each make a manager.
    std::lock_guard lock(mutex);
    // Example: a first call for user 0 gives paths under User/0; a later call for user 42 turns
    // them to User/42; a call for user 7 after that still gets the manager of user 42.
    if (!shared) {
        shared = initForCacheWithUserId(caller);
    } else if (shared->userId() == 0 && caller != 0) {
        // Made before any user was known: its user folders would be shared by every user who
        // signs in later, so it becomes the first known user's. The Share folders do not
        // depend on the user.
        shared->setUserId(caller);
        // Holders of the shared manager see the new paths too. Folders already made under User/0
        // are not moved.
        if (auto context = shared->fileContext()) {
            context->setUserName(std::to_string(caller));
        }
    }
    return shared;
}

namespace {

// A null context gives the default of the call's return type: nullopt for the optional paths, ""
// for the plain strings.
template <typename Call>
auto withContext(const std::shared_ptr<ZuBMFileContext>& context, Call call)
    -> decltype(call(*context)) {
    if (!context) {
        return {};
    }
    return call(*context);
}

// The same for the calls that answer a Result: no context is an error.
template <typename Call>
auto withContextResult(const std::shared_ptr<ZuBMFileContext>& context, Call call)
    -> decltype(call(*context)) {
    if (!context) {
        // A refused folder name gives the same domain and code, so only the text tells the two
        // apart.
        return makeError("NSPOSIXErrorDomain", EINVAL, "The file manager has no folders.");
    }
    return call(*context);
}

}  // namespace

Result<std::string> ZuBMAppFileManager::createShareDirectoryIfNotExitsWithPath(
    std::string_view name) const {
    // Capturing the name by reference is enough, because the lambda runs before this method
    // returns.
    return withContextResult(fileContext(), [&](const ZuBMFileContext& c) {
        return c.createShareDirectoryIfNotExitsWithPath(name);
    });
}

Result<std::string> ZuBMAppFileManager::createUserDirectoryIfNotExitsWithPath(
    std::string_view name) const {
    return withContextResult(fileContext(), [&](const ZuBMFileContext& c) {
        return c.createUserDirectoryIfNotExitsWithPath(name);
    });
}

// Removes the folder with all it holds; one that does not exist counts as success. An empty name
// stands for the Share folder itself.
Result<void> ZuBMAppFileManager::removeShareDirectoryWithPath(std::string_view name) const {
    return withContextResult(fileContext(), [&](const ZuBMFileContext& c) {
        return c.removeShareDirectoryWithPath(name);
    });
}

Result<void> ZuBMAppFileManager::removeUserDirectoryWithPath(std::string_view name) const {
    return withContextResult(fileContext(), [&](const ZuBMFileContext& c) {
        return c.removeUserDirectoryWithPath(name);
    });
}

// nullopt means no context, a refused name or a folder that does not exist.
std::optional<std::string> ZuBMAppFileManager::getAbsoluteSharePath(std::string_view name) const {
    return withContext(fileContext(),
                       [&](const ZuBMFileContext& c) { return c.getAbsoluteSharePath(name); });
}

std::optional<std::string> ZuBMAppFileManager::getAbsoluteUserPath(std::string_view name) const {
    return withContext(fileContext(),
                       [&](const ZuBMFileContext& c) { return c.getAbsoluteUserPath(name); });
}

std::string ZuBMAppFileManager::getZuDocPath() const {
    return withContext(fileContext(), [](const ZuBMFileContext& c) { return c.getZuDocPath(); });
}

// Unlike the getAbsolute calls, this does not look whether the path exists. For user 42, "db"
// gives the root followed by "/User/42/db/".
std::string ZuBMAppFileManager::getZuUserPath(std::string_view name) const {
    return withContext(fileContext(),
                       [&](const ZuBMFileContext& c) { return c.getZuUserPath(name); });
}

}  // namespace quenda
