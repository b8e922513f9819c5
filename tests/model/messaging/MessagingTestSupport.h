#pragma once

// One signed-in user of the messaging services in the test process: the protocol client over
// the real engine to the wire peer on 127.0.0.1, the user's encrypted store in the test's
// temporary home, the message service and the conversation list. The engine keeps one
// connection per process, so users of one test process sign in one after the other.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "model/entity/ZuBMBaseCharacter.h"
#include "model/entity/ZuBMConversation.h"
#include "model/message/ZuBMChatContext.h"
#include "model/message/ZuBMMessageContent.h"
#include "model/messaging/ConversationManager.h"
#include "model/messaging/HeadlessMessagingSession.h"
#include "model/messaging/ZuBMMessageService.h"
#include "model/store/MessageDAO.h"
#include "model/store/ZuBMDbPorch.h"
#include "peer/LocalClient.h"
#include "peer/LoginAnswers.h"
#include "peer/MessageAnswers.h"
#include "platform/foundation/DispatchQueue.h"
#include "tests/model/protocol/ProtocolTestSupport.h"
#include "tests/model/store/StoreTestSupport.h"

namespace quenda::test {

// Records what a message listener hears.
class RecordingListener : public IMessageListener {
  public:
    void onMessageReceived(const ZuBMMessagePtr& message, const std::string& source) override {
        received.add({message, source});
    }
    void onReadAck(ChatKey chat, uint64_t, uint64_t sMsgid2) override {
        readAcks.add({chat.id(), sMsgid2});
    }
    void onRecall(ChatKey chat, uint64_t sBasemsgid, uint64_t) override {
        recalls.add({chat.id(), sBasemsgid});
    }
    void onStoreWritesRefused(const ErrorPtr& reason) override { writesRefused.add(reason); }
    void onStoreWritesBack() override { writesBack.add(1); }
    Collected<std::pair<ZuBMMessagePtr, std::string>> received;
    Collected<ErrorPtr> writesRefused;
    Collected<int> writesBack;
    Collected<std::pair<int64_t, uint64_t>> readAcks;
    Collected<std::pair<int64_t, uint64_t>> recalls;
};

// Records what a chat window would be told.
class RecordingDelegate : public ZuBMChatContextDelegate {
  public:
    bool onNewMessageReceived(const ZuBMMessagePtr& message, int64_t, const std::string&) override {
        newMessages.add(message);
        return true;
    }
    void onMessageChangedWithMessage(const ZuBMMessagePtr& message,
                                     const MessageChange& change) override {
        if (change.has(MessageChange::Status)) {
            statuses.add({message->c_basemsgid(), change.status});
        }
        if (change.has(MessageChange::ServerIds)) {
            serverIds.add({message->c_basemsgid(), change.sBasemsgid});
        }
        if (change.has(MessageChange::Recalled) || change.has(MessageChange::Read)) {
            noticed.add({message->s_basemsgid(), change});
        }
    }
    void onMessageSyncFinish(bool, const std::shared_ptr<ZuBMChatContext>&, const ZuBMMessagePtr&,
                             const MessagePage&, int64_t, Completion<MessagePage> result) override {
        if (result) {
            result(MessagePage{}, nullptr);
        }
    }
    Collected<ZuBMMessagePtr> newMessages;
    Collected<std::pair<uint64_t, int32_t>> statuses;
    // Client base id to the server base id the change carried.
    Collected<std::pair<uint64_t, uint64_t>> serverIds;
    // Recalls and reads told by notices: server base id of the message and the change.
    Collected<std::pair<uint64_t, MessageChange>> noticed;
};

inline std::shared_ptr<ZuBMBaseCharacter> person(
    int64_t uid, ZuBMCharacterType type = ZuBMCharacterType::Person) {
    auto character = std::make_shared<ZuBMBaseCharacter>();
    character->setUid(uid);
    character->setType(type);
    return character;
}

inline std::vector<ZuBMMessageContentPtr> textContents(const std::string& text) {
    auto content = std::make_shared<ZuBMMessageContentText>();
    content->text = text;
    return {content};
}

inline peer::PeerLoginScript chatAccounts(int64_t alice, int64_t bob) {
    peer::PeerLoginScript script;
    script.accounts = {{"alice", std::to_string(alice)}, {"bob", std::to_string(bob)}};
    script.krsidPerSignIn = true;
    return script;
}

struct UserOptions {
    // The messaging services' timer and clock (null: the real ones); the client's reply
    // time-outs run on the timer given to signIn (null: the real one).
    std::shared_ptr<RequestTimer> timer{};
    std::function<double()> now{};
    // The protocol client's clocks and the last time it handed out (null: the real clocks and
    // the process-wide record): a fresh record with the same clocks is a restarted program.
    std::function<int64_t()> monotonicMillis{};
    std::shared_ptr<std::atomic<int64_t>> lastReturnedMillis{};
    // Where the client connects (0: the peer's own port, else a proxy in front of it) and its
    // reply time-out (0: the client's own).
    uint16_t port = 0;
    std::chrono::milliseconds requestTimeout{0};
};

class SignedInUser {
  public:
    // Signs in and builds the user's services; check `ok()`.
    SignedInUser(peer::WirePeer& peer, const std::string& account,
                 std::shared_ptr<ManualRequestTimer> clientTimer, UserOptions options = {}) {
        engine::IMNetManager::setSocketSecond(std::chrono::milliseconds(50));
        ZUIMSClient::Options clientOptions;
        clientOptions.timer = std::move(clientTimer);
        clientOptions.reachability = reachability_;
        if (options.monotonicMillis) {
            clientOptions.monotonicMillis = options.monotonicMillis;
        }
        if (options.lastReturnedMillis) {
            clientOptions.lastReturnedMillis = options.lastReturnedMillis;
        }
        if (options.requestTimeout.count() > 0) {
            clientOptions.requestTimeout = options.requestTimeout;
        }
        client = ZUIMSClient::create(clientOptions);
        client->setConfig(peer::localClientConfig(options.port != 0 ? options.port : peer.port(),
                                                  peer::base64Der(peer.rootPublicKeyDer())));
        if (peer::signInAndWait(*client, account, std::chrono::seconds(30), &krsid) != 200) {
            return;
        }
        userId = client->getCurrentUserID();
        session_ = std::make_unique<HeadlessMessagingSession>(
            client, userId, HeadlessMessagingSession::Options{options.timer, options.now});
        porch = session_->porch;
        service = session_->service;
        conversations = session_->conversations;
        listener = std::make_shared<RecordingListener>();
        service->addMessageListener(listener);
    }

    ~SignedInUser() {
        porch.reset();
        service.reset();
        conversations.reset();
        session_.reset();
        if (client) {
            client->shutdown();
        }
    }

    bool ok() const { return service != nullptr; }

    // The offline fetch and the rest of the sign-in; the fetch's error (null: fetched).
    ErrorPtr loginReady() {
        Collected<ErrorPtr> done;
        service->prepareLoginReady(Completion<void>([&](ErrorPtr e) { done.add(e); }));
        EXPECT_TRUE(done.waitFor(1));
        return done.size() > 0 ? done.values()[0] : makeError("test", -1, "no answer");
    }

    // A chat with a person (or the group or discussion `type` names), opened by a window
    // delegate.
    std::shared_ptr<ZuBMChatContext> openChat(int64_t uid,
                                              const std::shared_ptr<RecordingDelegate>& delegate,
                                              ZuBMCharacterType type = ZuBMCharacterType::Person) {
        auto context = service->getChatContextByCharacter(person(uid, type));
        context->setDelegate(delegate);
        Collected<ErrorPtr> started;
        context->start(false, Completion<void>([&](ErrorPtr e) { started.add(e); }));
        EXPECT_TRUE(started.waitFor(1));
        return context;
    }

    std::vector<ZuBMDAOMessage> storedWith(int64_t uid, ZUBMChatType type = ZUBMChatType::Person) {
        auto rows = MessageDAO(*porch).getLocalMessageList(type, uid, 0, 100, true);
        return rows.ok() && *rows ? **rows : std::vector<ZuBMDAOMessage>{};
    }

    std::shared_ptr<ZUIMSClient> client;
    int64_t userId = 0;
    std::string krsid;  // the web passport the sign-in handed out
    std::shared_ptr<ZuBMDbPorch> porch;
    std::shared_ptr<ZuBMMessageService> service;
    std::shared_ptr<ConversationManager> conversations;
    std::shared_ptr<RecordingListener> listener;

  private:
    std::shared_ptr<ReportedReachability> reachability_ = std::make_shared<ReportedReachability>(2);
    std::unique_ptr<HeadlessMessagingSession> session_;
};

// One part sent through a chat context: its outcome.
struct SentPart {
    ZuBMMessagePtr part;
    ErrorPtr error;
};

inline void sendText(ZuBMChatContext& context, const std::string& text,
                     const std::shared_ptr<Collected<SentPart>>& sent) {
    context.sendMessage(textContents(text), [sent](ZuBMMessagePtr part, MessageId, ErrorPtr error) {
        sent->add({std::move(part), std::move(error)});
    });
}

}  // namespace quenda::test
