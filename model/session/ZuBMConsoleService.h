#pragma once

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "model/session/ZuBMAppUser.h"

namespace quenda {

class DispatchQueue;
class NotificationCenter;

// Base of the console services: a serial work queue labelled with the concrete class's name and
// the process's notification centre.
class ZuBMBasicConsoleService {
  public:
    explicit ZuBMBasicConsoleService(std::string className);
    virtual ~ZuBMBasicConsoleService();

    const std::string& className() const { return className_; }
    std::shared_ptr<DispatchQueue> serviceQueue() const { return serviceQueue_; }
    NotificationCenter& eventCenter() const;
    // The session's connection was closed from this side (offline presence, exit): a service
    // ends its signed-in work here.
    virtual void logout() {}

  private:
    const std::string className_;
    std::shared_ptr<DispatchQueue> serviceQueue_;
};

// The one console that exists before sign-in: it keeps the core configuration handed over at
// launch and reads and clears the last saved account for the sign-in window.
class ZuBMConsoleService : public ZuBMBasicConsoleService {
  public:
    static ZuBMConsoleService& sharedEntranceConsole();

    void setupWithConfig(std::string config, std::any runtimeContext);
    std::string zuServerConfig() const;
    std::any runtimeContext() const;

    ZuBMAppUserPtr lastLoginUser() const;
    Result<void> removeLastLoginUser();
    void shutdown() {}

    // The application version recorded in "app_configs.plist" (other keys of the file kept).
    std::optional<std::string> currentVersion() const;
    void setCurrentVersion(const std::string& version);
    std::string appConfigsPath() const;

    ZuBMConsoleService();

  private:
    mutable std::mutex mutex_;
    std::string config_;
    std::any runtimeContext_;
    std::optional<std::string> rememberedVersion_;
};

// A one-shot guard for completion blocks.
class ZuBMBlockWait {
  public:
    // Runs the block unless the guard is already done.
    void doBlock(const std::function<void()>& block);
    // Marks the guard done, then runs the block when there is one.
    void doBlockAnyway(const std::function<void()>& block);
    bool done() const { return done_; }

  private:
    bool done_ = false;
};

}  // namespace quenda
