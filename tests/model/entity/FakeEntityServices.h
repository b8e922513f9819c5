/*
 * Answers the entity classes' service calls from public maps and fields that a test fills before
 * the call, so no manager, network or login is involved. Lookups leave the tables as they are,
 * while download and portrait calls are appended to vectors, in call order, for the test to check.
 * Callbacks run before the call returns, so a test needs no waiting.
 */
#pragma once

#include <map>
#include <string>
#include <vector>

#include "model/entity/IEntityServices.h"
#include "model/entity/ZuBMUser.h"

namespace quenda {

// The managers around the characters, as plain tables a test fills in.
class FakeEntityServices : public IEntityServices {
  public:
    std::map<int64_t, std::string> staffNames;
    std::map<std::pair<int64_t, int64_t>, std::string> groupCards;
    std::map<int64_t, int64_t> teams;
    std::map<std::string, std::string> localHeads;
    std::vector<std::string> headDownloads;
    std::vector<std::string> httpDownloads;
    std::vector<int64_t> personPortraitUpdates;
    std::optional<int64_t> friendType;
    // Handed to the callback beside friendType, so a test can set a value, an error, both or
    // neither.
    ErrorPtr friendTypeError;
    std::shared_ptr<ZuBMUser> user;
    int staffAsks = 0;

    std::optional<std::string> getStaffForDisplayById(int64_t uid) override {
        ++staffAsks;
        const auto found = staffNames.find(uid);
        return found != staffNames.end() ? std::optional(found->second) : std::nullopt;
    }
    std::optional<std::string> getCachedUserGroupCardInfoById(int64_t groupId, int64_t memberId,
                                                              const std::string& field) override {
        const auto found = groupCards.find({groupId, memberId});
        // Only the field "name" has an answer; another field gives nullopt even when the pair has
        // a card.
        if (field != "name" || found == groupCards.end()) {
            return std::nullopt;
        }
        return found->second;
    }
    int64_t getPersonTeamId(int64_t uid) override {
        const auto found = teams.find(uid);
        // -1 keeps an unlisted person apart from one stored with team 0.
        return found != teams.end() ? found->second : -1;
    }
    void notifyPersonPortraitUpdate(int64_t uid) override { personPortraitUpdates.push_back(uid); }
    std::optional<std::string> getHeadResourcePath(const std::string& headPic) override {
        const auto found = localHeads.find(headPic);
        return found != localHeads.end() ? std::optional(found->second) : std::nullopt;
    }
    void downloadHeadResource(const std::string& headPic, PathCallback callback) override {
        // Recorded before the callback runs, so a callback that reads headDownloads already finds
        // this request.
        headDownloads.push_back(headPic);
        callback("/tmp/" + headPic, nullptr);
    }
    void downloadHeadResourceWithHttp(const std::string& url, PathCallback callback) override {
        httpDownloads.push_back(url);
        callback("/tmp/http", nullptr);
    }
    void getFriendType(int64_t, NumberCallback callback) override {
        callback(friendType, friendTypeError);
    }
    std::shared_ptr<ZuBMUser> currentUser() override { return user; }
};

}  // namespace quenda
