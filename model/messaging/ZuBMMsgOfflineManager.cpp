#include "model/messaging/ZuBMMsgOfflineManager.h"

#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSMessageModule.h"
#include "model/protocol/ZUIMSQueryModule.h"
#include "model/runtime/LogHelper.h"

namespace quenda {

ZuBMMsgOfflineManager::ZuBMMsgOfflineManager(MessagingEnvironment environment, Converter convert,
                                             PageSink sink)
    : environment_(std::move(environment)), convert_(std::move(convert)), sink_(std::move(sink)) {}

void ZuBMMsgOfflineManager::fetch(Completion<void> done) {
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(done));
        if (running_) {
            return;
        }
        running_ = true;
    }
    ask({});
}

void ZuBMMsgOfflineManager::ask(const ZuIMSGetOfflineMsgRequestObject& param) {
    auto client = environment_.client;
    if (!client || client->getCurrentUserID() == 0) {
        finish(makeError("ZuBMMsgOfflineManager", -1, "not signed in"));
        return;
    }
    std::weak_ptr<ZuBMMsgOfflineManager> weak = weak_from_this();
    client->qureyModule().queryGetOfflienMsgWithParam(
        param,
        Completion<std::shared_ptr<ZuIMSGetOfflineMsgResult>>(
            [weak](std::shared_ptr<ZuIMSGetOfflineMsgResult> reply, ErrorPtr error) {
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                if (error || !reply || (reply->ackCode != 200 && reply->ackCode != 210)) {
                    self->finish(error ? error
                                       : makeError("ZuBMMsgOfflineManager",
                                                   reply ? reply->ackCode : -1,
                                                   "the offline messages were refused"));
                    return;
                }
                std::vector<ZuIMSOfflineMsgInfo> packets;
                ZuIMSGetOfflineMsgResult::extractOfflineMsgPacket(reply->messageData, packets);
                std::vector<ZuBMMessagePtr> page;
                for (const auto& info : packets) {
                    if (!info.imPacket) {
                        continue;
                    }
                    if (info.imPacket->wsCmd != "msg") {
                        if (auto client = self->environment_.client) {
                            client->dispatchOfflineSysMsg(info.imPacket);
                        }
                        continue;
                    }
                    ZUIMSMsgNotifyObject notice;
                    notice.updateMsgNotifyFromOffliePacket(*info.imPacket);
                    if (auto message = self->convert_(notice)) {
                        page.push_back(std::move(message));
                    }
                }
                const bool more = reply->ackCode == 210;
                ZuIMSGetOfflineMsgRequestObject next;
                next.startTime = reply->lastTime;
                next.startID = reply->lastID;
                next.offlineType = reply->offlineType;
                next.offlineId = reply->offlineId;
                self->sink_(std::move(page), Completion<void>([weak, more, next](ErrorPtr stored) {
                                auto self = weak.lock();
                                if (!self) {
                                    return;
                                }
                                if (stored || !more) {
                                    self->finish(stored);
                                    return;
                                }
                                std::lock_guard lock(self->mutex_);
                                self->pause_ = self->environment_.requestTimer().after(
                                    kPagePause, [weak, next] {
                                        if (auto again = weak.lock()) {
                                            again->ask(next);
                                        }
                                    });
                            }));
            }));
}

void ZuBMMsgOfflineManager::finish(ErrorPtr error) {
    std::vector<Completion<void>> waiting;
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        pause_.reset();
        waiting.swap(waiting_);
    }
    if (error) {
        LogHelper::logWithLevel(2, "offline messages: " + error->description);
    }
    for (auto& done : waiting) {
        if (done) {
            done(error);
        }
    }
}

void ZuBMMsgOfflineManager::logout() {
    finish(makeError("ZuBMMsgOfflineManager", -1, "signed out"));
}

}  // namespace quenda
