#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/entity/DetailPersonParam.h"
#include "model/persons/PersonServiceAgents.h"
#include "platform/foundation/Completion.h"

namespace quenda {

class ZuBMDTOImp;
struct ObjectResult;

using ObjectResults = std::vector<std::shared_ptr<ObjectResult>>;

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

  private:
    ClientSource client_;
    std::weak_ptr<ZuBMDTOImp> dtoImp_;
};

}  // namespace quenda
