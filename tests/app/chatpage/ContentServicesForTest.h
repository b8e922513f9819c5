#pragma once

// What the content objects ask of the session, from memory: stored files answer at once, other
// loads wait until the test answers them (each one timed), the emoticon table, the statistics
// lines, the pictures opened, the voice cache and its speech-to-text answers. The real one is
// the chat's, over the core; this one lets the objects and the page be tested alone.

#include <QRect>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/messageobjects/MessageContentServices.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/message/ZuBMMessageContent.h"

namespace quenda::app::test {

class ContentServicesForTest : public IMessageContentServices {
  public:
    struct Load {
        std::shared_ptr<ZuBMMessageContent> content;
        LoadFinish finish;
        std::chrono::steady_clock::time_point at;
    };
    // Files stored already, by file id.
    std::map<std::string, std::string> stored;
    // Files of a load answered at once after the request (a fetch that ends at once), by file
    // id; "" answers a failure.
    std::map<std::string, std::string> answerAtOnce;
    std::deque<Load> loads;
    // The paths of stored files whose later report waits in `loads`.
    std::vector<std::string> storedReports;
    std::vector<std::chrono::steady_clock::time_point> loadTimes;
    std::vector<std::string> statistics;
    std::map<std::string, std::string> faceIcons;
    std::vector<std::string> opened;
    struct Played {
        std::string path;
        QRect frame;
        uint64_t baseMsgId = 0;
    };
    std::vector<Played> played;
    QWidget* window = nullptr;
    std::map<std::string, bool> unread;
    std::deque<VoiceWords> wordRequests;
    std::vector<std::pair<std::string, std::string>> wordAsks;
    uint64_t lastBaseId = 0;
    int lastMessageUpdates = 0;
    std::string host = "todo.example.test";

    static std::string idOf(const std::shared_ptr<ZuBMMessageContent>& content) {
        if (auto share = std::dynamic_pointer_cast<ZuBMMessageContentShareMsg>(content))
            return share->picUrl;  // a shared picture is known by its address
        if (auto video = std::dynamic_pointer_cast<ZuBMMessageContentVideo>(content))
            return video->thumbMd5;  // a video loads its thumbnail
        auto file = std::dynamic_pointer_cast<ZuBMMessageContentFile>(content);
        return file ? file->fileID : std::string();
    }

    std::optional<std::string> loadResource(const std::shared_ptr<ZuBMMessageContent>& content,
                                            const std::shared_ptr<ZuBMMessage>&,
                                            LoadFinish finish) override {
        loadTimes.push_back(std::chrono::steady_clock::now());
        const std::string id = idOf(content);
        if (auto it = stored.find(id); it != stored.end()) {
            // The console reports a stored file later too, as any load.
            loads.push_back({content, std::move(finish), std::chrono::steady_clock::now()});
            storedReports.push_back(it->second);
            return it->second;
        }
        if (auto it = answerAtOnce.find(id); it != answerAtOnce.end()) {
            if (it->second.empty())
                finish(std::nullopt, makeError("test", 1, "no file"));
            else
                finish(it->second, nullptr);
            return std::nullopt;
        }
        loads.push_back({content, std::move(finish), std::chrono::steady_clock::now()});
        return std::nullopt;
    }
    // Answers the oldest waiting load.
    void answer(std::optional<std::string> path) {
        auto load = std::move(loads.front());
        loads.pop_front();
        if (path)
            load.finish(path, nullptr);
        else
            load.finish(std::nullopt, makeError("test", 1, "no file"));
    }
    // Answers the oldest waiting load of that file id; false when none waits.
    bool answerFor(const std::string& fileId, std::optional<std::string> path) {
        for (auto it = loads.begin(); it != loads.end(); ++it) {
            if (idOf(it->content) != fileId)
                continue;
            auto load = std::move(*it);
            loads.erase(it);
            if (path)
                load.finish(path, nullptr);
            else
                load.finish(std::nullopt, makeError("test", 1, "no file"));
            return true;
        }
        return false;
    }
    void sendStatisticData(const std::string& line) override { statistics.push_back(line); }
    std::optional<std::string> faceIcon(const std::string& nodeId, const std::string&) override {
        auto it = faceIcons.find(nodeId);
        if (it == faceIcons.end())
            return std::nullopt;
        return it->second;
    }
    std::string resourceFolder() override { return "."; }
    void openImage(const std::string& path) override { opened.push_back(path); }
    void playVideo(const std::string& path, const QRect& frame, uint64_t baseMsgId) override {
        played.push_back({path, frame, baseMsgId});
    }
    QWidget* sheetWindow() override { return window; }
    bool isVoiceUnread(const std::string& fileId) override {
        auto it = unread.find(fileId);
        return it == unread.end() ? true : it->second;
    }
    void setVoiceUnread(const std::string& fileId, bool value) override { unread[fileId] = value; }
    void voiceWords(const std::string& fileId, const std::string& fid, int32_t,
                    VoiceWords result) override {
        wordAsks.emplace_back(fileId, fid);
        wordRequests.push_back(std::move(result));
    }
    uint64_t lastMessageBaseId() override { return lastBaseId; }
    void updateLastMessage() override { ++lastMessageUpdates; }
    std::string todoHost() override { return host; }

    std::map<std::pair<int64_t, int64_t>, Character> characters;  // (card type, id)
    std::map<int64_t, Character> fetchableAccounts;
    std::deque<std::pair<int64_t, Completion<Character>>> accountFetches;
    std::map<int64_t, StaffCard> staffCache;
    std::deque<std::pair<int64_t, Completion<std::optional<StaffCard>>>> staffFetches;
    int64_t corpId = 0;
    std::vector<std::function<void(int64_t)>> observers;
    std::vector<std::tuple<int64_t, int64_t, bool>> openedWindows;  // type, id, own

    Character cardCharacter(int64_t id, int64_t cardType) override {
        auto it = characters.find({cardType, id});
        return it == characters.end() ? nullptr : it->second;
    }
    void fetchServiceAccount(int64_t id, Completion<Character> done) override {
        accountFetches.emplace_back(id, std::move(done));
    }
    std::optional<StaffCard> staffForDisplay(int64_t uid) override {
        auto it = staffCache.find(uid);
        if (it == staffCache.end())
            return std::nullopt;
        return it->second;
    }
    void fetchStaff(int64_t uid, Completion<std::optional<StaffCard>> done) override {
        staffFetches.emplace_back(uid, std::move(done));
    }
    int64_t myCorpId() override { return corpId; }
    std::shared_ptr<void> observeCardChanges(std::function<void(int64_t)> changed) override {
        observers.push_back(std::move(changed));
        return std::make_shared<int>(0);
    }
    void openCardWindow(int64_t cardType, const Character& character, bool own) override {
        openedWindows.emplace_back(cardType, character ? character->uid() : 0, own);
    }
};

}  // namespace quenda::app::test
