#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/files/ZuBMAppFileHelper.h"

namespace quenda {

// A root of persisted state and a user. The two roots are looked up once per process, the
// first time a context is made:
//   mode 0 (documents): $XDG_DATA_HOME/Quenda  (else ~/.local/share/Quenda): files that must
//                       survive, such as saved accounts and the per-user database;
//   mode 1 (caches):    $XDG_CACHE_HOME/Quenda (else ~/.cache/Quenda): files that can be
//                       fetched again.
// Any other mode leaves the root empty, and then no path can be formed.
class ZuBMFileContext : public ZuBMAppFileHelper {
  public:
    static constexpr int kModeDocuments = 0;
    static constexpr int kModeCaches = 1;

    ZuBMFileContext(int mode, int64_t userId);

    std::string rootPath() const;
    void setRootPath(std::string rootPath);
    // The user id in decimal.
    std::string userName() const;
    void setUserName(std::string userName);

    Result<std::string> createShareDirectoryIfNotExitsWithPath(
        std::string_view name) const override;
    Result<std::string> createUserDirectoryIfNotExitsWithPath(std::string_view name) const override;
    Result<void> removeShareDirectoryWithPath(std::string_view name) const override;
    Result<void> removeUserDirectoryWithPath(std::string_view name) const override;
    std::optional<std::string> getAbsoluteSharePath(std::string_view name) const override;
    std::optional<std::string> getAbsoluteUserPath(std::string_view name) const override;
    std::string getZuDocPath() const override;
    std::string getZuUserPath(std::string_view name) const override;

    // The root of a mode ("" for an unknown mode).
    static std::string rootPathForMode(int mode);

  private:
    mutable std::mutex mutex_;
    std::string rootPath_;
    std::string userName_;
};

}  // namespace quenda
