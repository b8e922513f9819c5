#include "model/session/ZuServerManager.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "model/entity/ZuBMUser.h"
#include "model/runtime/Environment.h"
#include "model/runtime/EventPort.h"
#include "model/runtime/LogHelper.h"
#include "model/session/ZuServerIPlistManager.h"
#include "platform/foundation/Dictionary.h"

namespace quenda {

namespace {

std::mutex& configPathMutex() {
    static std::mutex mutex;
    return mutex;
}
std::string& configPath() {
    static std::string path;
    return path;
}

}  // namespace

ZuServerManager::ZuServerManager() : BaseManager("ZuServerManager") {}

ZuServerManager::~ZuServerManager() = default;

void ZuServerManager::setCoreConfigPath(std::string path) {
    std::lock_guard lock(configPathMutex());
    configPath() = std::move(path);
}

std::string ZuServerManager::zuCoreConfigs() const {
    std::string path;
    {
        std::lock_guard lock(configPathMutex());
        path = configPath();
    }
    std::ifstream in(path, std::ios::binary);
    if (path.empty() || !in) {
        return {};
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string config = text.str();
    const std::string version = Environment::versionNameInServerFormat().value_or("");
    const std::string marker = "%IM_VERSION%";
    for (size_t at = config.find(marker); at != std::string::npos;
         at = config.find(marker, at + version.size())) {
        config.replace(at, marker.size(), version);
    }
    return config;
}

void ZuServerManager::initWithBizFacadeImp(const std::shared_ptr<BizFacadeImp>& bizFacadeImp) {
    BaseManager::initWithBizFacadeImp(bizFacadeImp);
    auto iplist = std::make_shared<ZuServerIPlistManager>(
        ServerIPlistSettings::fromCoreConfig(zuCoreConfigs()));
    auto self = std::static_pointer_cast<ZuServerManager>(shared_from_this());
    {
        std::lock_guard lock(mutex_);
        serverIPlistManager_ = iplist;
        statusPort_ = EventPort::create(self);
    }
    // The cached list, applied at start when one is held.
    std::weak_ptr<ZuServerManager> weak = self;
    iplist->doCheckIPListUpdateEvent(0, "", [weak](const std::string& json, int64_t code) {
        auto manager = weak.lock();
        if (manager && !json.empty()) {
            manager->doActionForReponsegetCode("AppStart", json, code);
        }
    });
}

std::shared_ptr<ZuServerIPlistManager> ZuServerManager::serverIPlistManager() const {
    std::lock_guard lock(mutex_);
    return serverIPlistManager_;
}

std::shared_ptr<ZuBMUser> ZuServerManager::loginUser() const {
    std::lock_guard lock(mutex_);
    return loginUser_;
}

std::shared_ptr<ZuBMContext> ZuServerManager::loginUserContext() const {
    std::lock_guard lock(mutex_);
    return context_;
}

std::optional<LoginInfo> ZuServerManager::loginInfo() const {
    std::lock_guard lock(mutex_);
    return loginInfo_;
}

void ZuServerManager::setLoginInfo(LoginInfo info) {
    std::lock_guard lock(mutex_);
    loginInfo_ = std::move(info);
}

void ZuServerManager::setRelocationSink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(mutex_);
    relocationSink_ = std::move(sink);
}

void ZuServerManager::doActionForReponsegetCode(const std::string& caller,
                                                const std::string& jsonIPlists,
                                                int64_t statusCode) {
    LogHelper::logWithLevelAndFormat(
        1, "doCheckIPListUpdateEvent called by %s , rt statusCode:%ld,  jsonIPlists:%s",
        caller.c_str(), static_cast<long>(statusCode), jsonIPlists.c_str());
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard lock(mutex_);
        sink = relocationSink_;
    }
    if (!sink) {
        LogHelper::logWithLevel(0, "doActionForReponsegetCode error, self.imsClient == nil");
        return;
    }
    if (statusCode == 202) {
        sink("");
    } else if (statusCode == 200) {
        sink(getLoginIplistFromServerIPlistJson(jsonIPlists).value_or(""));
    }
}

std::optional<std::string> ZuServerManager::getLoginIplistFromServerIPlistJson(
    const std::string& json) {
    const auto parsed = nlohmann::json::parse(json, nullptr, false);
    if (parsed.is_discarded()) {
        LogHelper::logWithLevel(
            0, "getLoginIplistFromServerIPlistJson , an error occurs invalid JSON");
        return std::nullopt;
    }
    if (!parsed.is_object()) {
        LogHelper::logWithLevel(0,
                                "getLoginIplistFromServerIPlistJson error, parsedData "
                                "is___NOT___KindOfClass [NSDictionary class]");
        return std::nullopt;
    }
    const auto addrs = parsed.find("busi_addrs");
    if (addrs == parsed.end() || !addrs->is_array()) {
        LogHelper::logWithLevel(0,
                                "getLoginIplistFromServerIPlistJson error, busi_addrsArray "
                                "is___NOT___KindOfClass [NSArray class]");
        return std::nullopt;
    }
    for (const auto& entry : *addrs) {
        if (!entry.is_object())
            continue;
        const auto type = entry.find("busi_type");
        if (type == entry.end() || !type->is_string() || type->get<std::string>() != "login") {
            continue;
        }
        const auto login = entry.find("addrs");
        if (login == entry.end()) {
            LogHelper::logWithLevel(0,
                                    "getLoginIplistFromServerIPlistJson error, login addrs is nil");
            return std::nullopt;
        }
        return login->dump();
    }
    return std::nullopt;
}

ZuConnectionStatus ZuServerManager::connectionStatus() const {
    return static_cast<ZuConnectionStatus>(innerConnectionStatus_.load());
}

void ZuServerManager::setConnectionStatus(ZuConnectionStatus status) {
    const auto previous = connectionStatus();
    if (previous == status) {
        return;
    }
    Dictionary data;
    data["newStatus"] = static_cast<int32_t>(status);
    data["previousStatus"] = static_cast<int32_t>(previous);
    EventPort::fireEvent(onUserCurrentConnectStatusChange(),
                         std::static_pointer_cast<ZuServerManager>(shared_from_this()), data);
    innerConnectionStatus_ = static_cast<int32_t>(status);
}

std::shared_ptr<IEventSource> ZuServerManager::onUserCurrentConnectStatusChange() const {
    std::lock_guard lock(mutex_);
    return statusPort_;
}

}  // namespace quenda
