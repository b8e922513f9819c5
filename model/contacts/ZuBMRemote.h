#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/entity/DetailPersonParam.h"
#include "model/persons/PersonServiceAgents.h"
#include "platform/foundation/Completion.h"

namespace quenda {

class ZuBMDTOImp;
class ZuBMDTOTopic;
struct ObjectResult;
struct ZuIMSTopicAddMemberRequest;
struct ZuIMSTopicDeleteMemberRequest;
struct ZuIMSTopicGetLatestTopicsRequest;
struct ZuIMSTopicQuitRequest;
struct ZuIMSTopicSetInfoRequest;

using ObjectResults = std::vector<std::shared_ptr<ObjectResult>>;

// A list with the version stamp its reply carried (none when the list failed).
struct StampedResults {
    ObjectResults records;
    std::optional<int64_t> timestamp;
};

// The latest topics with the activity time of the newest one as decimal text (none when no
// topic came).
struct LatestTopicResults {
    ObjectResults records;
    std::optional<std::string> latestTime;
};

// The query-wide part of a detailed person query. With `bKorvaInfo` the query carries the
// device binding and the staff stamps.
struct DetailPersonInfo {
    std::vector<std::string> queryFields;
    std::string bindDeviceID;
    std::string bindKey;
    bool bKorvaInfo = false;
};

// The remote side of the contact model: each refresh becomes requests of the protocol client's
// friend and contact modules, and its reply items come back as result records (a record plus the
// properties set on it). It stores nothing. Every completion is called exactly once, on the
// thread that delivers the last reply (at once for an empty request). Pages of one refresh are
// strictly sequential; refreshes share nothing.
//
// A list that could not be loaded whole is always reported with an error, so a caller never
// takes a partial list for the complete one.
class ZuBMRemote {
  public:
    static constexpr size_t kDetailPageSize = 25;
    static constexpr int64_t kDetailErrorCode = 8;
    static constexpr int64_t kTeamErrorCode = 9;

    ZuBMRemote(ClientSource client, std::weak_ptr<ZuBMDTOImp> dtoImp);

    // Every friend of the brief list, page by page, as "ZuBMDTOPerson" records.
    void refreshAllBriefContact(Completion<ObjectResults> done);
    // The details of the persons, 25 a query; a failed query does not stop the others, and the
    // records that arrived come with the error (code 8).
    void refreshDetailContacts(const std::vector<DetailPersonParam>& params,
                               const DetailPersonInfo& info, Completion<ObjectResults> done);
    // The friend teams; no records and an error (code 9) for a failure.
    void refreshTeamList(Completion<ObjectResults> done);
    // The blocked persons: one record per id holding only "imid".
    void refreshAllBlock(Completion<ObjectResults> done);

    // --- topics ---------------------------------------------------------------------------------
    static constexpr size_t kTopicPageSize = 50;
    static constexpr int64_t kTopicRefreshErrorCode = 8;
    static constexpr int64_t kTopicChangeErrorCode = 9;
    static constexpr const char* kTopicListDomain = "刷新讨论组列表失败";
    static constexpr const char* kTopicDetailDomain = "警告：刷新讨论组详细信息有错";
    static constexpr const char* kMateUnchangedDomain = "服务器与本地数据一致";
    static constexpr const char* kTopicSchemeDomain = "警告：刷新讨论组消息设置有错";
    static constexpr const char* kTopicTotalDomain = "警告：刷新讨论组人数有错";
    static constexpr const char* kTopicAddMemberDomain = "topicAddMember";
    static constexpr const char* kTopicDeleteMemberDomain = "删除讨论组成员失败";
    static constexpr const char* kTopicQuitDomain = "退出讨论组失败";
    static constexpr const char* kTopicModifyDomain = "修改讨论组信息失败";

    // The ids of the user's topics since the list stamp: one "ZuBMDTOTopic" record per id with
    // its `team` 1 and no changed properties, and the reply's stamp.
    void refreshAllTopic(int64_t timestamp, Completion<StampedResults> done);
    // The most recently active topics, paged backwards in time until `count` have come.
    void refreshLatestTopics(const ZuIMSTopicGetLatestTopicsRequest& request,
                             Completion<LatestTopicResults> done);
    // The details of the topics, 50 a query; a failed query does not stop the others and the
    // records that arrived come with the error (code 8). Each record's `team` is 0.
    void refreshDetailTopics(const std::vector<std::shared_ptr<ZuBMDTOTopic>>& oldTopics,
                             Completion<ObjectResults> done);
    // The member ids of a topic since the member stamp, as "ZuBMDTOMember" records ordered from
    // n (the first) down to 1; an unchanged list gives no records and the code-9 error.
    void refreshAllMate(int64_t topicId, int64_t timestamp, Completion<StampedResults> done);
    // The message schemes and member totals of the topics, 50 a query (failures as details).
    void refreshTopicSchemes(const std::vector<int64_t>& topicIds, Completion<ObjectResults> done);
    void refreshTopicTotal(const std::vector<int64_t>& topicIds, Completion<ObjectResults> done);

    // Changes of a topic. They block the calling thread until the answer (or the client's reply
    // time-out) is in: never call them on the protocol client's delivery thread.
    //
    // Adding answers an error object in every case: code 200 (domain "topicAddMember") is
    // success; `members` receives the ids the server lists.
    ErrorPtr addTopicMembers(const ZuIMSTopicAddMemberRequest& request,
                             std::vector<int64_t>* members);
    // None on success, else an error of code 9.
    ErrorPtr deleteTopicMembers(const ZuIMSTopicDeleteMemberRequest& request);
    ErrorPtr quiteTopic(const ZuIMSTopicQuitRequest& request);
    ErrorPtr ModifyTopic(const ZuIMSTopicSetInfoRequest& request);

  private:
    ClientSource client_;
    std::weak_ptr<ZuBMDTOImp> dtoImp_;
};

}  // namespace quenda
