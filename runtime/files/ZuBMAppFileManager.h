#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/files/ZuBMAppFileHelper.h"

namespace quenda {

class ZuBMFileContext;

// What business code holds to ask for a folder of persisted state: a file context with a user,
// to which every folder operation is forwarded, and the caches-side twin through cache().
class ZuBMAppFileManager : public ZuBMAppFileHelper {
  public:
    // Over the documents root, for the user (0 when only Share folders are wanted).
    explicit ZuBMAppFileManager(int64_t userId);
    // Over the caches root, for the user.
    static std::shared_ptr<ZuBMAppFileManager> initForCacheWithUserId(int64_t userId);

    std::shared_ptr<ZuBMFileContext> fileContext() const;
    void setFileContext(std::shared_ptr<ZuBMFileContext> context);
    int64_t userId() const { return userId_.load(); }
    void setUserId(int64_t userId) { userId_.store(userId); }

    // The one process-wide caches-side manager, made on the first call for the user of the
    // manager that received it. One process serves one signed-in user; while no user was known
    // (the first caller had user 0), the first caller with a user id makes it that user's.
    std::shared_ptr<ZuBMAppFileManager> cache() const;

    Result<std::string> createShareDirectoryIfNotExitsWithPath(
        std::string_view name) const override;
    Result<std::string> createUserDirectoryIfNotExitsWithPath(std::string_view name) const override;
    Result<void> removeShareDirectoryWithPath(std::string_view name) const override;
    Result<void> removeUserDirectoryWithPath(std::string_view name) const override;
    std::optional<std::string> getAbsoluteSharePath(std::string_view name) const override;
    std::optional<std::string> getAbsoluteUserPath(std::string_view name) const override;
    std::string getZuDocPath() const override;
    std::string getZuUserPath(std::string_view name) const override;

  private:
    ZuBMAppFileManager(int mode, int64_t userId);

    mutable std::mutex mutex_;
    std::shared_ptr<ZuBMFileContext> fileContext_;
    std::atomic<int64_t> userId_;
};

}  // namespace quenda
