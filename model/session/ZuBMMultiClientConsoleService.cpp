/*
 * Follows the devices on which the user is online and sends the requests that manage them. Server
 * notices come in through handleNotice, which unpacks them for multi_client_notify or kickout; the
 * former compares the new device list with onlinePlatforms_ and posts the differences. The request
 * methods go through the facade to the protocol client and leave that table alone, so
 * getOnlineDevice shows what the last accepted notice said, not the last answer to a request. The
 * table is guarded by mutex_. When no client can be reached, the request methods answer with an
 * error.
 */
#include "model/session/ZuBMMultiClientConsoleService.h"

#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSObject.h"
#include "model/protocol/ZUIMSUserModule.h"
#include "model/protocol/ZUIMSUtilModule.h"
#include "model/protocol/ZuIMSLoginInfo.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"
#include "model/session/BizFacade.h"
#include "model/session/ZuBMAppUser.h"
#include "model/session/ZuServerManager.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"

namespace quenda {

QUENDA_REGISTER_CONSOLE_SERVICE(ZuBMMultiClientConsoleService);

namespace {

constexpr const char* kQueueLabel = "ZuBMMultiClientConsoleService";

// One queue for the whole process, made by the first console: notifications keep their order
// across consoles.
std::shared_ptr<DispatchQueue> sharedQueue() {
    // A function-local static is initialised once even when threads race to it, and it lasts until
    // the process ends, so a queued block may outlive the console that posted it.
    static const std::shared_ptr<DispatchQueue> queue = DispatchQueue::create(kQueueLabel);
    return queue;
}

// The signed-in user's saved account (not whichever was saved last).
ZuBMAppUserPtr signedInAccount(const std::shared_ptr<BizFacadeImp>& facade) {
    auto server = facade ? facade->zuServerManager() : nullptr;
    const auto info = server ? server->loginInfo() : std::nullopt;
    // No facade, no server manager or no login info gives null, so callers must test the result.
    return info ? ZuBMAppUserManager::sharedManager().getAppUserByUsername(info->loginName)
                : nullptr;
}

}  // namespace

ZuBMMultiClientConsoleService::ZuBMMultiClientConsoleService()
    : ZuBMBizConsoleService("ZuBMMultiClientConsoleService") {}

void ZuBMMultiClientConsoleService::initWithBizFacadeImp(
    const std::shared_ptr<BizFacadeImp>& bizFacadeImp) {
    // The base call comes first; touching the queue afterwards creates it now rather than at the
    // first device change.
    ZuBMBizConsoleService::initWithBizFacadeImp(bizFacadeImp);
    (void)sharedQueue();
}

std::shared_ptr<ZUIMSClient> ZuBMMultiClientConsoleService::client() const {
    auto facade = bizFacadeImp();
    auto server = facade ? facade->zuServerManager() : nullptr;
    return server ? server->zuIMSServer() : nullptr;
}

// These two names must match the branches of handleNotice, including the final colon.
bool ZuBMMultiClientConsoleService::respondsToNotice(const std::string& selector) const {
    return selector == "multi_client_notify:" || selector == "kickout:";
}

void ZuBMMultiClientConsoleService::handleNotice(const std::string& selector,
                                                 const std::any& data) {
    if (selector == "multi_client_notify:") {
        // The pointer form of any_cast gives null instead of throwing when the type differs, so an
        // unexpected payload is ignored. The type must match exactly: this notice travels as a
        // shared_ptr, which may itself be null, while the kick-out below travels by value.
        if (const auto* notice = std::any_cast<std::shared_ptr<ZuIMSConDeviceResponse>>(&data);
            notice && *notice) {
            multi_client_notify(**notice);
        }
    } else if (selector == "kickout:") {
        if (const auto* notice = std::any_cast<ZuIMSUserKickoutResponse>(&data)) {
            kickout(*notice);
        }
    }
}

void ZuBMMultiClientConsoleService::post(const char* name, const ZuIMSConDeviceResouce& device) {
    // This compares addresses, not text, so callers must pass the header's constant itself; an
    // equal string from elsewhere would be logged as offline.
    LogHelper::logWithLevel(
        0, name == kMultiClientOnlineNotification ? "sendOnlineNotify" : "sendOfflineNotify");
    // The block owns copies of the name and the record, because the caller's references may be
    // gone when it runs.
    std::string label = name;
    ExecutionHelper::invokeQueue(sharedQueue(), [label, device] {
        NotificationCenter::defaultCenter().post(label, nullptr, {{kMultiClientDeviceKey, device}});
    });
}

// Turns a full list into changes. With platforms 1 and 3 in the table and a notice listing 3 and
// 5, it posts online for 5 and offline for 1, then holds 3 and 5. A platform in both lists is not
// posted, but its record is replaced by the new one.
void ZuBMMultiClientConsoleService::multi_client_notify(const ZuIMSConDeviceResponse& notice) {
    if (notice.error) {
        return;
    }
    // A notice without data counts as an empty list, so the known platforms are all reported
    // offline and the table ends empty.
    const auto devices = notice.data.value_or(std::vector<ZuIMSConDeviceResouce>{});
    // Held across the comparison and the rebuild so that readers never see a half-filled table.
    // The mutex is not recursive: nothing called from here on this thread may call
    // getOnlineDevice.
    std::lock_guard lock(mutex_);
    // The first notice after sign-in only fills the table.
    if (!onlinePlatforms_.empty()) {
        for (const auto& device : devices) {
            if (!onlinePlatforms_.count(device.platform)) {
                post(kMultiClientOnlineNotification, device);
            }
        }
        // The new list has no record for a platform that left, so the one remembered from the
        // earlier notice is sent.
        for (const auto& [platform, known] : onlinePlatforms_) {
            bool still = false;
            for (const auto& device : devices) {
                still = still || device.platform == platform;
            }
            if (!still) {
                post(kMultiClientOfflineNotification, known);
            }
        }
    }
    // The rebuild has to follow both loops, which still need the old table. If a platform is
    // listed twice, the later record stays.
    onlinePlatforms_.clear();
    for (const auto& device : devices) {
        onlinePlatforms_[device.platform] = device;
    }
}

void ZuBMMultiClientConsoleService::kickout(const ZuIMSUserKickoutResponse& notice) {
    // The saved account is changed before the notification goes out, so observers find automatic
    // login already off. Without a saved account the notification is still posted.
    if (auto account = signedInAccount(bizFacadeImp())) {
        auto& accounts = ZuBMAppUserManager::sharedManager();
        account->passWord = "";
        account->autoLogin = false;
        (void)accounts.setAppUser(account);
        (void)accounts.clearPassword(account);
    }
    // Posted directly on the calling thread, not through the shared queue. The platform is widened
    // to int64_t, the type observers must read, and is 0 when the notice names none.
    NotificationCenter::defaultCenter().post(
        kMultiClientKickoutNotification, nullptr,
        {{kMultiClientKickoutPlatformKey, static_cast<int64_t>(notice.fromPlatform.value_or(0))}});
}

void ZuBMMultiClientConsoleService::getOnlineDeviceList(
    Completion<std::vector<ZuIMSConDeviceResouce>> completion) {
    auto client = this->client();
    // The cast gives null both for a missing module and for one of another type, so one test
    // covers a lost client and a lost module.
    auto* contacts =
        client ? dynamic_cast<ZUIMSContactModule*>(client->moduleForNamespace("contact")) : nullptr;
    if (!contacts) {
        completion.fail(makeError("Server", -1, "no protocol client"));
        return;
    }
    contacts->contactQureyOnlineDeviceWithResult(
        Completion<std::shared_ptr<ZuIMSConDeviceResponse>>(
            [completion = std::move(completion)](std::shared_ptr<ZuIMSConDeviceResponse> reply,
                                                 ErrorPtr error) mutable {
                // Success needs a reply, no transport error and no error inside the reply. When
                // both kinds of error exist, the transport error is passed on.
                if (reply && !error && !reply->error) {
                    completion(reply->data.value_or(std::vector<ZuIMSConDeviceResouce>{}), nullptr);
                } else {
                    completion.fail(error ? error : reply ? reply->error : nullptr);
                }
            }));
}

void ZuBMMultiClientConsoleService::kickDevice(int32_t platform, Reply completion) {
    auto client = this->client();
    if (!client) {
        completion(nullptr, makeError("Server", -1, "no protocol client"));
        return;
    }
    ZuIMSUserKickoutRequest request;
    request.platform = platform;
    client->userModule().userKickoutWithParam(request,
                                              ZUIMSUserModule::AckResult(std::move(completion)));
}

void ZuBMMultiClientConsoleService::setMultiOnline(bool on, Reply completion) {
    auto client = this->client();
    if (!client) {
        completion(nullptr, makeError("Server", -1, "no protocol client"));
        return;
    }
    ZuIMSUserSetDataRequest request;
    request.subID = 0;
    request.multiOnlineSwitcher = on;
    client->userModule().userSetDataWithParam(request,
                                              ZUIMSUserModule::AckResult(std::move(completion)));
}

void ZuBMMultiClientConsoleService::getMultiOnline(Completion<std::optional<bool>> completion) {
    auto client = this->client();
    if (!client) {
        completion(std::nullopt, makeError("Server", -1, "no protocol client"));
        return;
    }
    // The request holds only a weak reference, so a pending answer does not keep the console alive
    // after sign-out.
    std::weak_ptr<ZuBMBizConsoleService> weak = weak_from_this();
    client->userModule().userGetDataWithParam(
        ZuIMSUserGetDataRequest{},
        Completion<std::shared_ptr<ZuIMSUserGetDataResponse>>(
            [weak, completion = std::move(completion)](
                std::shared_ptr<ZuIMSUserGetDataResponse> reply, ErrorPtr error) mutable {
                // Once the console is gone, the answer is dropped without calling the completion
                // here.
                if (!weak.lock())
                    return;
                if (reply && !error) {
                    completion(reply->multiOnlineSwitcher, nullptr);
                } else {
                    completion(std::nullopt, error);
                }
            }));
}

// Returns copies in ascending platform order, the order of the map, so the caller can use them
// without the lock.
std::vector<ZuIMSConDeviceResouce> ZuBMMultiClientConsoleService::getOnlineDevice() const {
    std::lock_guard lock(mutex_);
    std::vector<ZuIMSConDeviceResouce> devices;
    for (const auto& [platform, device] : onlinePlatforms_) {
        devices.push_back(device);
    }
    return devices;
}

std::string ZuBMMultiClientConsoleService::bindDeviceID() const {
    auto account = signedInAccount(bizFacadeImp());
    const std::string deviceId;  // this client has no device id of its own
    // Without a saved account the digest covers the device id alone.
    return ZUIMSUtilModule::MD5(deviceId + (account ? account->loginName + account->passWord : ""));
}

}  // namespace quenda
