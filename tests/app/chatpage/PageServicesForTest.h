#pragma once

// The session as the chat page asks it, from memory: the signed-in user, cached persons and
// group cards, the chat's history pages and recalls (answered as the test says), the one-time
// lines, tips and chats it was asked for. The real one is the chat window's, over the typed
// services; this one lets the page be tested alone.

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/messageobjects/ChatPageContext.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/message/ZuBMMessage.h"
#include "model/message/ZuBMMessageContent.h"
#include "platform/foundation/Exception.h"

namespace quenda::app::test {

class PageServicesForTest : public IChatPageServices {
  public:
    int64_t self = 1000;
    std::map<int64_t, std::shared_ptr<ZuBMBaseCharacter>> persons;
    std::map<std::pair<int64_t, int64_t>, std::string> cards;
    std::map<std::string, bool> defaults;
    int64_t cancelLimit = 120;
    // Recalls wait here until the test answers them.
    std::deque<Completion<void>> recalls;
    std::vector<std::string> onetimeLines;
    // The contents of each message the page sent, in order.
    std::vector<std::vector<ZuBMMessageContentPtr>> sent;
    std::vector<std::string> tips;
    // The message whose local form cannot be made (as a broken record): its look-up throws.
    uint64_t failingLocalisation = 0;
    std::vector<int64_t> startedChats;
    std::vector<std::pair<std::string, std::string>> statistics;
    // History requests wait here until the test answers them; what each asked for is kept in
    // `historyAsks`, in order.
    std::deque<Completion<std::vector<ZuBMMessagePtr>>> historyRequests;
    struct HistoryAsk {
        ZuBMMessagePtr before;
        int64_t count = 0;
        int32_t loadWay = -1;
    };
    std::vector<HistoryAsk> historyAsks;
    std::vector<ZuBMMessagePtr> lastMessageUpdates;
    std::shared_ptr<CloudFileManager> files;
    bool online = true;
    uint64_t groupFileLimit = 0;
    std::vector<std::pair<std::string, int64_t>> hrefEvents;
    std::optional<int64_t> corpId;

    int64_t currentUserId() override { return self; }
    std::shared_ptr<ZuBMBaseCharacter> cachedPerson(int64_t uid) override {
        auto it = persons.find(uid);
        return it == persons.end() ? nullptr : it->second;
    }
    std::optional<std::string> groupCardName(int64_t groupId, int64_t uid) override {
        auto it = cards.find({groupId, uid});
        if (it == cards.end())
            return std::nullopt;
        return it->second;
    }
    void recall(int32_t, int64_t, uint64_t, uint64_t, Completion<void> done) override {
        recalls.push_back(std::move(done));
    }
    int64_t msgCancelTimeLimit() override { return cancelLimit; }
    bool sendMessage(std::vector<ZuBMMessageContentPtr> contents) override {
        sent.push_back(std::move(contents));
        return true;
    }
    MessageUIObjPtr addOnetimeMessage(const std::string& text, int64_t) override {
        onetimeLines.push_back(text);
        return nullptr;
    }
    void showErrorTipSheet(const std::string& text) override { tips.push_back(text); }
    void startChat(const std::shared_ptr<ZuBMBaseCharacter>& character) override {
        startedChats.push_back(character ? character->uid() : 0);
    }
    bool boolDefault(const std::string& key) override { return defaults[key]; }
    void setBoolDefault(const std::string& key, bool value) override { defaults[key] = value; }
    void sendStatisticData(const std::string& name, const std::string& detail) override {
        statistics.emplace_back(name, detail);
    }
    ZuBMMessagePtr changeSysMessageToLocal(const ZuBMMessagePtr& message) override {
        if (message && failingLocalisation != 0 && message->s_basemsgid() == failingLocalisation)
            throw Exception("ParseException", "the message cannot be read");
        return message;
    }
    bool isSysMessage(const ZuBMMessagePtr& message) override {
        return message && !message->contents().empty() &&
               (message->contents().front()->contentType() == ZuBMContentType::System ||
                message->contents().front()->contentType() == ZuBMContentType::SystemOld);
    }
    void historyPage(const ZuBMMessagePtr& before, int64_t count, int32_t loadWay,
                     Completion<std::vector<ZuBMMessagePtr>> done) override {
        historyAsks.push_back({before, count, loadWay});
        historyRequests.push_back(std::move(done));
    }
    void updateLastMessage(const ZuBMMessagePtr& newest) override {
        lastMessageUpdates.push_back(newest);
    }
    std::shared_ptr<CloudFileManager> cloudFileManager() override { return files; }
    bool isOnline() override { return online; }
    uint64_t groupMaxFileSize() override { return groupFileLimit; }
    void sendHrefEvent(const std::string& key, int64_t uid) override {
        hrefEvents.emplace_back(key, uid);
    }
    std::optional<int64_t> authedCorpId() override { return corpId; }
    std::optional<std::string> sysMessageToChatList(const ZuBMMessagePtr& message) override {
        return common(message);
    }
    std::optional<std::string> commonMessageToChatList(const ZuBMMessagePtr& message) override {
        return common(message);
    }
    std::optional<std::string> uploadDescription(uint64_t) override { return std::nullopt; }

  private:
    static std::optional<std::string> common(const ZuBMMessagePtr& message) {
        std::string text;
        for (const auto& content : message->contents())
            text += content->searchText();
        return text;
    }
};

}  // namespace quenda::app::test
