#pragma once

// The run's file transfers for chat-page tests in the real web engine: a cloud-file manager over
// the test peer's cloud services and a real record store, signed in as the given user, whose
// status reports reach the open page as the chat view binds them. Mixed into a test fixture.

#include <QPointer>
#include <any>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "app/chatpage/V2ChatMessageViewController.h"
#include "app/cloudfiles/CloudFileManager.h"
#include "model/entity/ZuBMUser.h"
#include "runtime/events/Block_IEventListener.h"
#include "runtime/events/EventObject.h"
#include "runtime/events/IEventSource.h"
#include "runtime/events/ResourceHost.h"
#include "model/media/CloudFileDataProvider.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/ZuBMDbPorch.h"
#include "platform/ui/OnMain.h"
#include "tests/app/cloudfiles/CloudFilePeer.h"
#include "tests/app/cloudfiles/RecordingChatLink.h"
#include "tests/support/TempDir.h"

namespace quenda::app::test {

class PageTransfers {
  protected:
    struct Setup {
        int64_t uid = 0;
        int64_t store = 0;                   // the record store's account (one per test)
        uint64_t firstBaseMillis = 0;        // new messages' base ids count up from here
        std::optional<int> messageSendWaitSeconds{};
    };

    // The manager for `setup`; false when the record store cannot be opened.
    bool startTransfers(const Setup& setup) {
        updater_ = std::make_unique<KRDatabaseUpdater>(setup.store);
        if (!updater_->databasePool())
            return false;
        auto porch = std::make_shared<ZuBMDbPorch>(updater_->databasePool());
        user_->setUid(setup.uid);
        user_->setUserName(std::string("demo"));
        auto env = std::make_shared<CloudFileEnv>();
        env->agent = cloud_.agent();
        env->chats = link_;
        env->records = [porch] { return std::make_shared<CloudFileDataProvider>(porch); };
        auto user = user_;
        env->currentUser = [user] { return user; };
        auto next = std::make_shared<std::atomic<uint64_t>>(setup.firstBaseMillis);
        env->newBaseMsgId = [next] { return std::optional<uint64_t>((*next)++ << 20); };
        env->storageSwitch = [] { return 0; };
        env->maxPicSize = [] { return int64_t{1024 * 1024}; };
        env->videoFolder = (home_.path() / "Videos").string();
        if (setup.messageSendWaitSeconds)
            env->messageSendWaitSeconds = *setup.messageSendWaitSeconds;
        files_ = CloudFileManager::create(env, CloudFileManager::Links{},
                                          (home_.path() / "Downloads").string());
        return true;
    }

    // The transfers' status reports reach `controller`'s page (and no earlier page's).
    void followTransfers(V2ChatMessageViewController* controller) {
        host_.disposeResources();
        QPointer<V2ChatMessageViewController> page(controller);
        files_->onRequestStatusUpdate()->bindEventListener(
            Block_IEventListener::create([page](const EventObject&, const std::any& data) {
                const auto* request = std::any_cast<std::shared_ptr<CloudFileRequest>>(&data);
                if (request == nullptr || !*request)
                    return;
                const auto state = V2ChatMessageViewController::TransferState::of(**request);
                ui::onMain(page, [page, state] { page->onRequestStatusUpdate(state); });
            }),
            &host_);
    }

    void stopTransfers() {
        host_.disposeResources();
        if (files_)
            files_->clearAllFileRequest();
    }

    // The test's folder: the manager's "Videos" and "Downloads", and whatever the test writes.
    quenda::test::TempDir home_{"quenda-page-files"};
    quenda::test::CloudFilePeer cloud_;
    std::unique_ptr<KRDatabaseUpdater> updater_;
    std::shared_ptr<ZuBMUser> user_ = std::make_shared<ZuBMUser>();
    std::shared_ptr<quenda::test::RecordingChatLink> link_ =
        std::make_shared<quenda::test::RecordingChatLink>();
    std::shared_ptr<CloudFileManager> files_;
    ResourceHost host_;
};

}  // namespace quenda::app::test
