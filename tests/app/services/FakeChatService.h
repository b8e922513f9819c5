#pragma once

// A chat service held in memory, for quick tests of windows written against IChatService. It
// plays the core's roads as a window sees them: a sent message is announced at once while it is
// being sent, then changes to sent with its server ids; history pages come newest first.

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "app/services/ChatService.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/messaging/StoreWritesNotice.h"

namespace quenda::test {

class FakeChatService : public app::IChatService {
  public:
    explicit FakeChatService(int64_t selfUid) : self_(character(selfUid)) {}

    std::shared_ptr<app::IChat> openChat(std::shared_ptr<ZuBMBaseCharacter> character,
                                         std::weak_ptr<app::IChatObserver> observer) override {
        if (!character)
            return nullptr;
        {
            std::lock_guard lock(mutex_);
            observers_[character->uid()].push_back(observer);
        }
        return std::make_shared<Chat>(*this, std::move(character), std::move(observer));
    }

    // Puts a message into the peer's history without telling anyone, as one stored earlier.
    void store(int64_t peerUid, ZuBMMessagePtr message) {
        std::lock_guard lock(mutex_);
        history_[peerUid].push_back(std::move(message));
    }
    // Tells every chat opened with the peer that one of its messages changed, as the core
    // tells a send's status or a recall, with nothing else.
    void tellChange(int64_t peerUid, const ZuBMMessagePtr& message, const MessageChange& change) {
        std::vector<std::weak_ptr<app::IChatObserver>> observers;
        {
            std::lock_guard lock(mutex_);
            observers = observers_[peerUid];
        }
        for (const auto& weak : observers) {
            if (auto observer = weak.lock())
                observer->onMessageChange(message, change);
        }
    }

    // Set: every part sent fails with it (drawn as failed, never as sent).
    ErrorPtr sendError;

    static std::shared_ptr<ZuBMBaseCharacter> character(int64_t uid) {
        auto c = std::make_shared<ZuBMBaseCharacter>();
        c->setUid(uid);
        c->setType(ZuBMCharacterType::Person);
        return c;
    }

  private:
    class Chat : public app::IChat {
      public:
        Chat(FakeChatService& owner, std::shared_ptr<ZuBMBaseCharacter> peer,
             std::weak_ptr<app::IChatObserver> observer)
            : owner_(owner), peer_(std::move(peer)), observer_(std::move(observer)) {}

        std::shared_ptr<ZuBMBaseCharacter> character() const override { return peer_; }

        void send(std::vector<ZuBMMessageContentPtr> contents,
                  Completion<app::ChatPage> done) override {
            auto message = deliver(std::move(contents));
            done(app::ChatPage{message}, nullptr);
        }

        void sendParts(std::vector<ZuBMMessageContentPtr> contents, PartAnswer answer) override {
            if (ErrorPtr refused = owner_.sendError) {
                auto message = deliver(std::move(contents), refused);
                if (answer)
                    answer(message, MessageId(message->c_basemsgid()), refused);
                return;
            }
            auto message = deliver(std::move(contents));
            if (answer)
                answer(message, MessageId(message->c_basemsgid()), nullptr);
        }

        void sendTemp(std::vector<ZuBMMessageContentPtr> contents,
                      SecurityVerification) override {
            deliver(std::move(contents));
        }

        // Announces the message as being sent, then as sent with its server ids (as failed, with
        // `refused`).
        ZuBMMessagePtr deliver(std::vector<ZuBMMessageContentPtr> contents,
                               const ErrorPtr& refused = nullptr) {
            auto message = std::make_shared<ZuBMMessage>();
            message->setChatType(ZUBMChatType::Person);
            message->setAddresser(owner_.self_);
            message->setAddressee(peer_);
            message->setOpposite(peer_);
            message->setContents(std::move(contents));
            message->setStatus(ZuBMMessageStatus::Sending);
            {
                std::lock_guard lock(owner_.mutex_);
                // A client id of the send time, as the core's, under which the message is drawn
                // until the server's comes.
                const uint64_t now = provisionalBaseMsgId(Date::now());
                owner_.nextId_ = std::max(owner_.nextId_ + 1, now);
                message->setC_basemsgid(owner_.nextId_);
                message->setS_basemsgid(owner_.nextId_);
                owner_.history_[peer_->uid()].push_back(message);
            }
            auto observer = observer_.lock();
            if (observer)
                observer->onNewMessage(message);
            if (refused) {
                message->setStatus(ZuBMMessageStatus::Failed);
                // As the core marks a message its store refused to keep.
                message->setIsUnstored(refused->code == kMessageNotStoredCode);
                if (observer)
                    observer->onMessageChange(message, MessageChange::sendStatusOf(*message));
                return message;
            }
            message->setS_basemsgid(message->c_basemsgid() + 1000);
            message->setStatus(ZuBMMessageStatus::Sent);
            if (observer)
                observer->onMessageChange(message, MessageChange::sendStatusOf(*message));
            return message;
        }

        void historyPage(ZuBMMessagePtr before, int64_t count, Completion<app::ChatPage> done,
                         int32_t) override {
            app::ChatPage page;
            {
                std::lock_guard lock(owner_.mutex_);
                const auto& all = owner_.history_[peer_->uid()];
                for (auto it = all.rbegin(); it != all.rend(); ++it) {
                    if (before && (*it)->s_basemsgid() >= before->s_basemsgid())
                        continue;
                    if (static_cast<int64_t>(page.size()) == count)
                        break;
                    page.push_back(*it);
                }
            }
            done(std::move(page), nullptr);
        }

        // The history is all in memory: nothing to fetch again.
        void resetSyncFlags() override {}

        void recall(const ZuBMMessagePtr& message, Completion<void> done) override {
            message->setIsCancel(true);
            MessageChange change;
            change.fields = MessageChange::Recalled;
            change.recalled = true;
            if (auto observer = observer_.lock())
                observer->onMessageChange(message, change);
            done(nullptr);
        }

        void markRead(Completion<void> done) override { done(nullptr); }

      private:
        FakeChatService& owner_;
        std::shared_ptr<ZuBMBaseCharacter> peer_;
        std::weak_ptr<app::IChatObserver> observer_;
    };

    std::shared_ptr<ZuBMBaseCharacter> self_;
    std::mutex mutex_;
    uint64_t nextId_ = 0;
    std::map<int64_t, std::vector<ZuBMMessagePtr>> history_;
    std::map<int64_t, std::vector<std::weak_ptr<app::IChatObserver>>> observers_;
};

}  // namespace quenda::test
