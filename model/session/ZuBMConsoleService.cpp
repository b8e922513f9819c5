/*
 * Gives console services their labelled queue and notification centre, and holds the state needed
 * before sign-in. One mutex guards the launch configuration, the runtime context and the
 * remembered version, while file access runs outside it. Saved-account calls go on to the shared
 * ZuBMAppUserManager.
 */
#include "model/session/ZuBMConsoleService.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "runtime/files/PropertyList.h"
#include "runtime/files/ZuBMAppFileManager.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"

namespace quenda {

// The queue label reads the member, because the parameter has been moved from by then. This relies
// on className_ being declared before serviceQueue_.
ZuBMBasicConsoleService::ZuBMBasicConsoleService(std::string className)
    : className_(std::move(className)), serviceQueue_(DispatchQueue::create(className_)) {}

ZuBMBasicConsoleService::~ZuBMBasicConsoleService() = default;

NotificationCenter& ZuBMBasicConsoleService::eventCenter() const {
    return NotificationCenter::defaultCenter();
}

ZuBMConsoleService::ZuBMConsoleService() : ZuBMBasicConsoleService("ZuBMConsoleService") {}

ZuBMConsoleService& ZuBMConsoleService::sharedEntranceConsole() {
    // With no destructor run at exit, code that runs late in shutdown can still use the console.
    static ZuBMConsoleService* console = new ZuBMConsoleService();  // never released
    return *console;
}

void ZuBMConsoleService::setupWithConfig(std::string config, std::any runtimeContext) {
    std::lock_guard lock(mutex_);
    config_ = std::move(config);
    runtimeContext_ = std::move(runtimeContext);
}

std::string ZuBMConsoleService::zuServerConfig() const {
    std::lock_guard lock(mutex_);
    return config_;
}

std::any ZuBMConsoleService::runtimeContext() const {
    std::lock_guard lock(mutex_);
    return runtimeContext_;
}

ZuBMAppUserPtr ZuBMConsoleService::lastLoginUser() const {
    return ZuBMAppUserManager::sharedManager().getLastAppUser();
}

Result<void> ZuBMConsoleService::removeLastLoginUser() {
    auto last = lastLoginUser();
    // Without a saved account the call still goes through, with user id 0.
    return ZuBMAppUserManager::sharedManager().clearAppUserByUserId(last ? last->userId : 0);
}

std::string ZuBMConsoleService::appConfigsPath() const {
    ZuBMAppFileManager files(0);
    const auto folder = files.createShareDirectoryIfNotExitsWithPath("App");
    // When the shared folder cannot be had, the file goes under the document path instead.
    return (std::filesystem::path(folder.valueOr(files.getZuDocPath())) / "app_configs.plist")
        .string();
}

std::optional<std::string> ZuBMConsoleService::currentVersion() const {
    const auto value = PropertyList::readFile(appConfigsPath());
    // An unreadable file, a root that is not a dictionary, and a missing or non-text entry all
    // give no version.
    if (!value || !value->is_object())
        return std::nullopt;
    const auto found = value->find("app_current_ver");
    if (found == value->end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

void ZuBMConsoleService::setCurrentVersion(const std::string& version) {
    {
        std::lock_guard lock(mutex_);
        // Setting the same version twice in a row touches the file once. The remembered value
        // starts empty, so the first call in a process goes on to the file.
        if (rememberedVersion_ == version)
            return;
        rememberedVersion_ = version;
    }
    const std::string path = appConfigsPath();
    nlohmann::json dict = nlohmann::json::object();
    if (const auto existing = PropertyList::readFile(path); existing && existing->is_object()) {
        dict = *existing;
    }
    dict["app_current_ver"] = version;
    (void)PropertyList::writeFile(path, dict);
}

void ZuBMBlockWait::doBlock(const std::function<void()>& block) {
    if (!done_)
        doBlockAnyway(block);
}

void ZuBMBlockWait::doBlockAnyway(const std::function<void()>& block) {
    // Set before the block runs, so a doBlock call made from inside the block does nothing.
    done_ = true;
    if (block)
        block();
}

}  // namespace quenda
