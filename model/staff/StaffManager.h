#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/session/BaseManager.h"
#include "model/session/PassportRenewal.h"
#include "model/staff/IStaffManagerForUI.h"
#include "model/staff/StaffDataProvider.h"
#include "model/staff/StaffHttpClient.h"
#include "model/staff/ZuBMStaff.h"
#include "model/store/BaseDataProvider.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Error.h"

namespace quenda {

class IEventSource;
class ZUIMSClient;
class ZuBMPerson;
class ZuBMTeam;
class ZuBMUser;

// What the staff manager reaches outside itself. initWithBizFacadeImp fills what the facade
// offers (the person manager, the signed-in user, the store); a session or a test replaces any
// of it with setLinks. Every member may be empty and then has a neutral default.
struct StaffManagerLinks {
    BaseDataProvider::PorchSource porch;
    std::function<std::shared_ptr<ZuBMUser>()> currentUser;
    std::function<int64_t()> currentUserId;
    // The organisation has authorised this device (default: the user's `authed`).
    std::function<bool()> isBindDevice;
    // Server time in seconds since 1970 (default: the local clock).
    std::function<int64_t()> serverTime;
    // Persons: the person manager's getInnerPersonById, getCachedPersonById,
    // getCachedPersonByIdForUIDisplay, retrieveAndCachePersons and cachedTeamList.
    std::function<std::shared_ptr<ZuBMPerson>(int64_t)> personById;
    std::function<std::shared_ptr<ZuBMPerson>(int64_t)> cachedPersonById;
    std::function<std::shared_ptr<ZuBMPerson>(int64_t)> personForDisplay;
    std::function<std::vector<std::shared_ptr<ZuBMPerson>>(const std::vector<int64_t>&)>
        retrievePersons;
    std::function<std::vector<std::shared_ptr<ZuBMTeam>>()> friendTeams;
    // Member ids of a topic or a group as the caches hold them.
    std::function<std::vector<int64_t>(int64_t)> topicMemberIds;
    std::function<std::vector<int64_t>(int64_t)> groupMemberIds;
    // The "zusign" header for a full URL (default: empty).
    std::function<std::string(const std::string&)> signURL;
    // Renews the web passport; the block gets the renewal's error (default: an error at once).
    PassportRenewal getLoginPassport;
    std::function<void(const std::string& event, const std::string& detail)> sendStatistic;
    // The protocol client for the corporate search (default: the server manager's).
    std::function<std::shared_ptr<ZUIMSClient>()> client;
    // Runs the block once after the delay (default: a timer on the manager queue).
    std::function<void(std::chrono::seconds, std::function<void()>)> scheduleAfter;
    // The directory service's base URL (ending in "/") and the search service's query URL.
    std::string directoryBaseURL;
    std::string searchURL;
};

// The organisation's staff directory for the signed-in user: the directory load over HTTP in
// batches, the live and stored staff caches, lookups, mail addresses, the white list and the
// staff search, with three event ports:
//   onStaffListChange           no data, when a directory load has finished
//   onSearchStaffInfoCompelte   the keyword (std::string), after a search's persons were
//                               refreshed
//   onNotFriendStaffLoadChange  the record (StaffPtr, maybe null) loaded for a not-friend
class StaffManager : public BaseManager, public IStaffManagerForUI {
  public:
    using IStaffManagerForUI::BoolCallback;
    using IStaffManagerForUI::MailsCallback;
    using IStaffManagerForUI::StaffCallback;
    using IStaffManagerForUI::StaffPtr;
    using IStaffManagerForUI::StaffsCallback;

    static constexpr uint64_t kMaxConcurrentCount = 3;
    static constexpr uint64_t kQueryBatchCount = 25;
    static constexpr size_t kMailPageSize = 200;

    StaffManager();
    ~StaffManager() override;

    void initWithBizFacadeImp(const std::shared_ptr<BizFacadeImp>& bizFacadeImp) override;
    void setLinks(StaffManagerLinks links);
    StaffManagerLinks links() const;

    std::shared_ptr<IEventSource> onStaffListChange() const override;
    std::shared_ptr<IEventSource> onSearchStaffInfoCompelte() const override;
    std::shared_ptr<IEventSource> onNotFriendStaffLoadChange() const override;
    std::shared_ptr<StaffDataProvider> staffDataProvider() const;
    std::shared_ptr<StaffDataProvider> staffDataProviderDb() const;

    // --- session ---------------------------------------------------------------------------
    void loadSession() override;
    void clearSession() override;
    void saveToDB() override;
    // The person manager's friend teams are in.
    void loadStaffsAfterTeamlisted();
    // The public-account sign-in confirmed the organisation.
    void loadSessionAfterPublicAccountLoginSuccess();
    bool isStaffListLoaded() const override;

    // --- directory load --------------------------------------------------------------------
    void loadStaff();
    void loadStaffByInfo(const std::vector<nlohmann::json>& batch, bool needRetry,
                         StaffsCallback callback);
    std::vector<StaffPtr> parseReponseForStaff(const nlohmann::json* response);
    nlohmann::json getQueryParameter(int64_t uid) const;

    // --- lookups ---------------------------------------------------------------------------
    StaffPtr getCacheStaffById(UserId uid) const override;
    std::shared_ptr<ZuBMTeam> getCacheTeamId(TeamId teamId) const override;
    void removeStaff(UserId uid);
    void addStaff(UserId uid, StaffCallback callback);
    void getStaffById(UserId uid, StaffCallback callback) override;
    void loadStaffById(UserId uid, StaffCallback callback) override;
    void queryStaffById(UserId uid, StaffCallback callback) override;
    void getStaffNotFreindById(UserId uid, StaffCallback callback) override;
    StaffPtr getStaffForDisplayById(UserId uid) override;
    void cacheNotFriendStaff(const StaffPtr& staff) override;
    StaffPtr getNotFriendStaffFromCache(UserId uid) const;
    void resetPersonStaffName(const std::shared_ptr<ZuBMPerson>& person);
    void loadStaffWithstaffsInfo(const std::vector<UserId>& uids) override;
    std::vector<std::shared_ptr<ZuBMTeam>> getAllTeamList() const override;
    static std::vector<std::shared_ptr<ZuBMTeam>> sortTeamList(
        std::vector<std::shared_ptr<ZuBMTeam>> teams);

    // --- mail information and white list ----------------------------------------------------
    void getStaffMailInfoForTopic(TopicId topicId, MailsCallback callback) override;
    void getStaffMailInfoForGroup(GroupId groupId, MailsCallback callback) override;
    std::vector<nlohmann::json> getStaffMailsFromCache(const std::vector<UserId>& uids) const;
    void isInMailWhitelistWithCallback(BoolCallback callback) override;

    // --- search ----------------------------------------------------------------------------
    void httpSearchStaff(const std::string& keyword, int retryCount,
                         StaffsCallback callback) override;
    // The search over the messaging connection's corporate module.
    void searchStaff(const std::string& keyword, StaffsCallback callback) override;
    // "staffs" and "code" of a search answer; schedules the person refresh of the hits.
    struct SearchResult {
        std::vector<StaffPtr> staffs;
        std::optional<int64_t> code;  // none: no code (also when the answer is not an object)
    };
    SearchResult parseSearchStaffReponse(const nlohmann::json* response,
                                         const std::string& keyword);

    struct Impl;

  private:
    std::shared_ptr<StaffManager> self();
    std::shared_ptr<ZuBMPerson> personOf(int64_t uid) const;
    // The live record, else the not-friend record, with its person refreshed.
    StaffPtr cachedStaffWithPerson(int64_t uid);
    // A record the directory gave for a single id: takes the person and joins the not-friend
    // cache.
    void adoptLoadedStaff(int64_t uid, const StaffPtr& staff);
    using Done = Completion<std::shared_ptr<const nlohmann::json>>;
    StaffHttpClient::HandlePtr httpRequest(const std::string& path,
                                           std::optional<nlohmann::json> parameters, bool needRetry,
                                           double timeout, const std::string& errDescription,
                                           Done done);
    void loadStaffWithConcurrentCount(uint64_t count);
    void startMailQuery(std::vector<int64_t> ids, MailsCallback callback);
    void loadStaffMailByInfo(uint64_t generation, std::shared_ptr<const std::vector<int64_t>> ids,
                             size_t start, int64_t left, MailsCallback callback);

    std::unique_ptr<Impl> impl_;
};

}  // namespace quenda
