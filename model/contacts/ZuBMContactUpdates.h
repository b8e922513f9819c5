#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "model/contacts/ZuBMFriendLoaders.h"

namespace quenda {

class ZuBMDTOGroupMember;
class ZuBMDTOImp;
class ZuBMLocal;

// The online state ("status", "cli_type") of a list of friends, in pages of 25.
class ZuBMFriendStatusUpdate {
  public:
    static void start(ClientSource client, std::shared_ptr<ZuBMDbPorch> porch,
                      const std::vector<int64_t>& ids, ZuBMPageFriendListHandler::Page page,
                      ZuBMPageFriendListHandler::Done done);
};

// The details of everyone on the block list. A block list that could not be loaded whole makes
// the final report an error, whatever the details gave.
class ZuBMAllGadflyUpdate {
  public:
    static void start(ClientSource client, std::shared_ptr<ZuBMDbPorch> porch,
                      ZuBMPageFriendListHandler::Page page, ZuBMPageFriendListHandler::Done done);
};

// The details of every stored stranger (relation 1), in pages.
class ZuBMAllStrangerUpdate {
  public:
    static void start(ClientSource client, std::shared_ptr<ZuBMDbPorch> porch,
                      ZuBMPageFriendListHandler::Page page, ZuBMPageFriendListHandler::Done done);
};

// The blocked members in memory over the local store, one entry per member id. The locked
// operations hold the cache's lock for their whole run; add, delete and exist take none and are
// for callers that hold it.
class ZuBMCache {
  public:
    using Member = std::shared_ptr<ZuBMDTOGroupMember>;

    ZuBMCache(std::weak_ptr<ZuBMLocal> localImp, std::weak_ptr<ZuBMDTOImp> dtoImp);

    ErrorPtr updateBlockMember(int64_t imid);
    ErrorPtr removeBlockMember(int64_t imid);
    Member blockMember(int64_t imid);
    // The cache's own list, refilled from the store.
    const std::vector<Member>& allBlockMember();

    void addBlockMember(const Member& member);
    void deleteBlockMember(const Member& member);
    bool existBlockMember(const Member& member) const;

    std::recursive_mutex& lock() { return mutex_; }

  private:
    Member makeMember(int64_t imid) const;

    std::weak_ptr<ZuBMLocal> localImp_;
    std::weak_ptr<ZuBMDTOImp> dtoImp_;
    std::recursive_mutex mutex_;
    std::vector<Member> blockMembers_;
};

// An ordered set of person ids from which batches are taken.
class FriendImids {
  public:
    void addImid(int64_t imid);
    void removeImid(int64_t imid);
    bool isExist(int64_t imid) const;
    // The first min(count, size) ids, taken out of the set.
    std::vector<int64_t> reduceCount(uint64_t count);
    const std::vector<int64_t>& imids() const { return imids_; }

  private:
    std::vector<int64_t> imids_;
};

}  // namespace quenda
