#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/persons/PersonServiceAgents.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Error.h"

namespace quenda {

class DispatchQueue;
class ZuBMDbPorch;
class ZuIMSContactResult;
class ZuIMSFriendListResult;
namespace wire {
class ZuIMSContactResult;
}

using ContactResults = std::vector<std::shared_ptr<ZuIMSContactResult>>;
using QueryFields = std::optional<std::vector<std::string>>;

// The error a loader reports when a page of a list could not be loaded: the list it hands out
// with it is partial and must not be taken for the complete one.
inline constexpr const char* kContactLoadErrorDomain = "ZuBMContactLoad";

// Each loader runs once: started, one request at a time, then exactly one final report. The
// pending request keeps it alive; requests start on the loader's own serial queue, answers and
// reports come on the protocol client's reply thread. Nothing is cancelled.

// The whole friend list, page by page. A page that fails ends the run: the friends loaded so far
// are reported with the error (never as the complete list).
class ZuBMFriendRootHandler : public std::enable_shared_from_this<ZuBMFriendRootHandler> {
  public:
    using Done = Completion<std::vector<std::shared_ptr<ZuIMSFriendListResult>>>;
    static std::shared_ptr<ZuBMFriendRootHandler> create(ClientSource client, Done done);
    void startRunning();
    void cancelRunning() {}

  private:
    ZuBMFriendRootHandler(ClientSource client, Done done);
    void finish(ErrorPtr error);

    ClientSource client_;
    Done done_;
    std::shared_ptr<DispatchQueue> queue_;
    uint64_t index_ = 0;
    std::vector<std::shared_ptr<ZuIMSFriendListResult>> friendList_;
};

// One person's details: none (and no error) for an answer without them; a failure's error as
// received.
class ZuBMFriendHandler : public std::enable_shared_from_this<ZuBMFriendHandler> {
  public:
    using Done = Completion<std::shared_ptr<ZuIMSContactResult>>;
    static std::shared_ptr<ZuBMFriendHandler> create(ClientSource client,
                                                     std::shared_ptr<ZuBMDbPorch> porch,
                                                     int64_t friendId, QueryFields fields,
                                                     Done done);
    void startRunning();
    void cancelRunning() {}

  private:
    ZuBMFriendHandler() = default;

    ClientSource client_;
    std::shared_ptr<ZuBMDbPorch> porch_;
    int64_t friendId_ = 0;
    QueryFields fields_;
    Done done_;
    std::shared_ptr<DispatchQueue> queue_;
};

// Several persons' details one after the other, in the given order (an id given twice is fetched
// once). Each person is told as it arrives (none when it failed); the final report carries the
// details that arrived and, when a fetch failed, the first failure's error.
class ZuBMFriendListHandler : public std::enable_shared_from_this<ZuBMFriendListHandler> {
  public:
    using One = std::function<void(const std::shared_ptr<ZuIMSContactResult>& details)>;
    using Done = Completion<ContactResults>;
    static std::shared_ptr<ZuBMFriendListHandler> create(ClientSource client,
                                                         std::shared_ptr<ZuBMDbPorch> porch,
                                                         const std::vector<int64_t>& ids, One one,
                                                         Done done);
    void startRunning();
    void cancelRunning() {}

  private:
    ZuBMFriendListHandler() = default;

    ClientSource client_;
    std::shared_ptr<ZuBMDbPorch> porch_;
    One one_;
    Done done_;
    std::shared_ptr<DispatchQueue> queue_;
    std::vector<int64_t> friendList_;  // still to fetch, the next one last
    ContactResults detailFriendList_;
    ErrorPtr firstError_;
};

// The details of a list of ids in one request, with the stored stamp of each id.
class ZuBMFriendListHandlerExt : public std::enable_shared_from_this<ZuBMFriendListHandlerExt> {
  public:
    using Done = Completion<std::optional<ContactResults>>;
    static std::shared_ptr<ZuBMFriendListHandlerExt> create(ClientSource client,
                                                            std::shared_ptr<ZuBMDbPorch> porch,
                                                            std::vector<int64_t> ids,
                                                            QueryFields fields, Done done);
    void startRunning();
    void cancelRunning() {}

  private:
    ZuBMFriendListHandlerExt() = default;

    ClientSource client_;
    std::shared_ptr<ZuBMDbPorch> porch_;
    std::vector<int64_t> ids_;
    QueryFields fields_;
    Done done_;
    std::shared_ptr<DispatchQueue> queue_;
};

// The details of many ids in pages of 25, one page at a time, in the given order. Each page is
// told as it arrives; the final report carries every detail loaded and, when any page failed, the
// first page's error.
class ZuBMPageFriendListHandler : public std::enable_shared_from_this<ZuBMPageFriendListHandler> {
  public:
    static constexpr size_t kPageSize = 25;
    // A plain function, not a Completion: it fires once per page.
    using Page = std::function<void(const ContactResults& page, ErrorPtr error)>;
    using Done = Completion<ContactResults>;

    static std::shared_ptr<ZuBMPageFriendListHandler> create(ClientSource client,
                                                             std::shared_ptr<ZuBMDbPorch> porch,
                                                             const std::vector<int64_t>& ids,
                                                             QueryFields fields, Page page,
                                                             Done done);
    void startRunning();
    void cancelRunning() {}

  private:
    ZuBMPageFriendListHandler() = default;

    ClientSource client_;
    std::shared_ptr<ZuBMDbPorch> porch_;
    QueryFields fields_;
    Page page_;
    Done done_;
    std::shared_ptr<DispatchQueue> queue_;
    std::vector<std::vector<int64_t>> pageFriendList_;  // pages still to fetch, last one first
    ContactResults detailFriendList_;
    ErrorPtr firstError_;
};

// Which of a list of friends are online, 20 ids per query, anchored at the sorted ids at
// positions 0, 20, 40... and queried smallest first. A failed query ends the run with the error
// and the ids found so far.
class ZuBMFriendStatusHandler : public std::enable_shared_from_this<ZuBMFriendStatusHandler> {
  public:
    static constexpr uint32_t kPageSize = 20;
    using Done = Completion<std::vector<int64_t>>;  // the online ids
    static std::shared_ptr<ZuBMFriendStatusHandler> create(ClientSource client,
                                                           std::vector<int64_t> ids, Done done);
    void startRunning();
    void cancelRunning() {}
    // The anchors still to query, the next one last.
    const std::vector<int64_t>& lastIds() const { return lastIds_; }

  private:
    ZuBMFriendStatusHandler() = default;

    ClientSource client_;
    Done done_;
    std::shared_ptr<DispatchQueue> queue_;
    std::vector<int64_t> lastIds_;
    std::vector<int64_t> resultOnlineIds_;
};

// The ids on the user's block list, page by page. A page that fails ends the run with the ids
// loaded so far and the error.
class ZuBMGadflyRootHandler : public std::enable_shared_from_this<ZuBMGadflyRootHandler> {
  public:
    using Done = Completion<std::vector<int64_t>>;  // the blocked ids
    static std::shared_ptr<ZuBMGadflyRootHandler> create(ClientSource client, Done done);
    void startRunning();
    void cancelRunning() {}

  private:
    ZuBMGadflyRootHandler() = default;

    ClientSource client_;
    Done done_;
    std::shared_ptr<DispatchQueue> queue_;
    uint64_t index_ = 0;
    std::vector<int64_t> memberList_;
};

// The entity form of a person's details as the contact query answers them.
std::shared_ptr<ZuIMSContactResult> contactResultFromWire(const wire::ZuIMSContactResult& result);

}  // namespace quenda
