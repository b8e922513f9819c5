#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/services/SearchService.h"

namespace quenda {
class OperationQueue;
class ZuBMBaseCharacter;
class ZuBMPerson;
class ZuBMSmartFriend;
class ZuBMStaff;
}  // namespace quenda

namespace quenda::app {

// One chat of the cloud history whose messages hold the keyword: the chat type of the message
// model (2 a person, 3 a group, 4 a discussion group), the cached person, group or discussion
// group of the chat, and how many of its messages matched. A record without a character stands
// for further matching chats (the "more" entry), or, marked failed, for the line saying that
// the cloud search failed.
struct ZuBMSmartData {
    int32_t chatType = 0;
    std::shared_ptr<ZuBMBaseCharacter> character;
    int64_t count = 0;
    std::string property;
    bool failed = false;
};

// A colleague of the staff directory's search who is not among the friend hits.
struct ZuBMSmartStaff {
    std::shared_ptr<ZuBMStaff> staff;
};

using SmartFriendPtr = std::shared_ptr<const ZuBMSmartFriend>;
using SmartGroupPtr = std::shared_ptr<const ZuBMSmartGroup>;
using SmartTopicPtr = std::shared_ptr<const ZuBMSmartTopic>;
using SmartStaffPtr = std::shared_ptr<const ZuBMSmartStaff>;
using SmartPublicAccountPtr =
    std::shared_ptr<const PublicAccountManager::ZuBMSmartPublicAccount>;
using SmartDataPtr = std::shared_ptr<const ZuBMSmartData>;
using SmartHit = std::variant<SmartFriendPtr, SmartGroupPtr, SmartTopicPtr, SmartStaffPtr,
                              SmartPublicAccountPtr, SmartDataPtr>;

// Any search hit as a row of the result list. `type`: 1 a discussion group, 2 a group, 3 a
// cloud chat-history record, 0 anything else (friends, staff, service accounts). `character`
// is the person, staff member's person, group, discussion group, service account or chat of
// the hit; `uid` its uid (0 without one).
class ZuBMSmartObjectWrapper {
  public:
    explicit ZuBMSmartObjectWrapper(SmartHit data) { setData(std::move(data)); }
    void setData(SmartHit data);
    const SmartHit& data() const { return data_; }
    int64_t type() const { return type_; }
    void setType(int64_t type) { type_ = type; }
    std::shared_ptr<ZuBMBaseCharacter> character() const;
    int64_t uid() const;
    // The hit's person: a friend's person or a staff member's person; null for other hits.
    std::shared_ptr<ZuBMPerson> person() const;
    // The staff record of a staff hit; null for other hits.
    std::shared_ptr<ZuBMStaff> staff() const;
    // The cloud chat-history record of a type-3 hit; null for other hits.
    SmartDataPtr smartData() const;
    bool isMoreEntry() const { return type_ == 3 && !character() && !isFailedEntry(); }
    // The line of a cloud search that failed (in the cloud chats' section).
    bool isFailedEntry() const {
        auto data = smartData();
        return data && data->failed;
    }

  private:
    SmartHit data_;
    int64_t type_ = 0;
};
using SmartWrapperPtr = std::shared_ptr<ZuBMSmartObjectWrapper>;

// What one answer of the search holds, for one keyword.
struct SearchResult {
    std::vector<SmartFriendPtr> friends;
    std::vector<SmartGroupPtr> groups;
    std::vector<SmartTopicPtr> topics;
    std::vector<SmartStaffPtr> staffs;
    std::vector<SmartPublicAccountPtr> publicAccounts;
    std::vector<SmartDataPtr> cloudmessage;

    // The key of a section type: 0 "friends", 1 "topics", 2 "groups", 3 "staffs",
    // 4 "publicAccounts", 5 "cloudmessage", any other the empty text.
    static const char* keyForSectionType(int64_t type);
    // The hits of a section type, in the order they were found.
    std::vector<SmartHit> hits(int64_t sectionType) const;
    size_t size() const;
};

// Receives the answers of a search, on any thread, possibly several per keyword.
class ISearchContextDelegate {
  public:
    virtual ~ISearchContextDelegate() = default;
    virtual void showSearchResult(const std::shared_ptr<const SearchResult>& result,
                                  const std::string& keyword) = 0;
};

// The search of the left panel and of the contact picker: one keyword at a time over friends,
// groups, discussion groups (by name and by member), service accounts, the staff directory and
// the cloud history. The local sources are searched as one job on the queue "SearchContext"
// (at most 4 jobs at once); a new keyword cancels the jobs that have not started. The delegate
// hears the whole answer once the local searches are done and again after each network reply
// for the keyword that is still current.
//
// Every list of an answer was computed for the answer's keyword: a list stored by a job or a
// reply of an older keyword is never handed out with a newer keyword's answer (an answer for a
// new keyword carries empty staff and cloud lists until their replies come). A cloud search
// that failed is answered with one failed entry in place of the cloud chats.
class SearchContext : public std::enable_shared_from_this<SearchContext> {
  public:
    static constexpr int kMaxJobs = 4;
    static constexpr int kCloudPageSize = ISearchService::kCloudPageSize;
    static constexpr size_t kMaxCloudChats = 3;
    static constexpr int kStaffRetries = ISearchService::kStaffRetries;

    static std::shared_ptr<SearchContext> create(SearchSources sources);
    ~SearchContext();

    void setDelegate(std::weak_ptr<ISearchContextDelegate> delegate);
    std::string currentKeyword() const;

    // Main thread.
    void searchWithKeyword(const std::string& keyword);
    void searchPersonWithKeyword(const std::string& keyword, bool needStaff);

    // Builds the answer for the keyword from the stored lists and hands it to the delegate.
    void notifyAllSearchResult(const std::string& keyword);
    // Splits a staff reply against the friend hits: a colleague among the hits is dropped, a
    // colleague who is a friend is added to the friends, any other goes to the staff list.
    struct StaffSplit {
        std::vector<SmartFriendPtr> friends;
        std::vector<SmartStaffPtr> staffs;
    };
    StaffSplit filterStaff(const SearchSources::StaffList& staffs,
                           const std::vector<SmartFriendPtr>& friendHits) const;
    static bool isStaff(const ZuBMStaff& staff, const std::vector<SmartFriendPtr>& friendHits);
    // The discussion groups found by name, then those found by member that are not listed yet.
    static std::vector<SmartTopicPtr> mergeTopics(const std::vector<SmartTopicPtr>& byName,
                                                  const std::vector<SmartTopicPtr>& byMember);
    // The cloud reply's chats: at most 3 with a cached character, then the more entry when the
    // total is 4 or more.
    std::vector<SmartDataPtr> cloudChats(const nlohmann::json& reply) const;

    const std::shared_ptr<OperationQueue>& searchQueue() const { return searchQueue_; }

  private:
    explicit SearchContext(SearchSources sources);
    class Job;
    template <class T>
    struct Tagged {
        std::string keyword;
        std::vector<T> list;
    };
    void startJob(const std::string& keyword, bool everything, bool needStaff);
    void runSubSearches(const std::string& keyword, bool everything, bool needStaff);
    void searchStaffWithKeyword(const std::string& keyword);
    void searchCloudWithKeyword(const std::string& keyword);
    template <class T>
    void store(Tagged<T>& slot, const std::string& keyword, std::vector<T> list);

    SearchSources sources_;
    std::shared_ptr<OperationQueue> searchQueue_;
    mutable std::mutex mutex_;
    std::weak_ptr<ISearchContextDelegate> delegate_;
    std::string currentKeyword_;
    std::vector<std::weak_ptr<Job>> pendingJobs_;
    Tagged<SmartFriendPtr> friends_;
    Tagged<SmartGroupPtr> groups_;
    Tagged<SmartTopicPtr> topicsByName_;
    Tagged<SmartTopicPtr> topicsByMember_;
    Tagged<std::shared_ptr<ZuBMStaff>> staffReply_;
    Tagged<SmartPublicAccountPtr> publicAccounts_;
    Tagged<SmartDataPtr> cloud_;
};

}  // namespace quenda::app
