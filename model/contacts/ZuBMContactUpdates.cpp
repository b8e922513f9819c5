/*
 * Starts paged loads of person details from three sources of ids, and keeps an in-memory block
 * list in step with the local store. Each start function settles its id list first, then hands it
 * with the two callbacks to ZuBMPageFriendListHandler, which does the loading. ZuBMCache writes to
 * the store before it touches its own list, so a failed write leaves memory as it was. FriendImids
 * is a plain vector kept free of duplicates and has no lock of its own.
 */
#include "model/contacts/ZuBMContactUpdates.h"

#include <algorithm>

#include "model/contacts/ZuBMFriendPersistent.h"
#include "model/entity/ZuBMDTOGroupMember.h"
#include "model/entity/ZuBMDTOImp.h"
#include "model/entity/ZuBMLocal.h"
#include "model/entity/ZuIMSContactResult.h"

namespace quenda {

void ZuBMFriendStatusUpdate::start(ClientSource client, std::shared_ptr<ZuBMDbPorch> porch,
                                   const std::vector<int64_t>& ids,
                                   ZuBMPageFriendListHandler::Page page,
                                   ZuBMPageFriendListHandler::Done done) {
    // Only this load names the fields it wants; the other two pass std::nullopt in that place.
    ZuBMPageFriendListHandler::create(std::move(client), std::move(porch), ids,
                                      std::vector<std::string>{"status", "cli_type"},
                                      std::move(page), std::move(done))
        ->startRunning();
}

// Runs two loads in sequence: the root handler yields the blocked ids, and its completion starts
// the detail load for them.
void ZuBMAllGadflyUpdate::start(ClientSource client, std::shared_ptr<ZuBMDbPorch> porch,
                                ZuBMPageFriendListHandler::Page page,
                                ZuBMPageFriendListHandler::Done done) {
    // The callback is shared because it has to outlive this call and pass through two nested
    // completions.
    auto finish = std::make_shared<ZuBMPageFriendListHandler::Done>(std::move(done));
    auto root = ZuBMGadflyRootHandler::create(
        client, ZuBMGadflyRootHandler::Done([client, porch, page = std::move(page), finish](
                                                std::vector<int64_t> blocked, ErrorPtr listError) {
            // The details are requested even when listError is set, for whatever ids did arrive.
            // At the end listError takes precedence over the detail error.
            ZuBMPageFriendListHandler::create(
                client, porch, blocked, std::nullopt, page,
                ZuBMPageFriendListHandler::Done(
                    [listError, finish](ContactResults all, ErrorPtr error) {
                        (*finish)(std::move(all), listError ? listError : error);
                    }))
                ->startRunning();
        }));
    root->startRunning();
}

void ZuBMAllStrangerUpdate::start(ClientSource client, std::shared_ptr<ZuBMDbPorch> porch,
                                  ZuBMPageFriendListHandler::Page page,
                                  ZuBMPageFriendListHandler::Done done) {
    std::vector<int64_t> ids;
    // The strangers are read here, before porch is moved into the handler below.
    for (const auto& stranger : ZuBMFriendPersistent(porch).getStrangerList()) {
        ids.push_back(stranger->imid);
    }
    ZuBMPageFriendListHandler::create(std::move(client), std::move(porch), ids, std::nullopt,
                                      std::move(page), std::move(done))
        ->startRunning();
}

// --- block cache -----------------------------------------------------------------------------

ZuBMCache::ZuBMCache(std::weak_ptr<ZuBMLocal> localImp, std::weak_ptr<ZuBMDTOImp> dtoImp)
    : localImp_(std::move(localImp)), dtoImp_(std::move(dtoImp)) {}

// Gives null once the ZuBMDTOImp is gone; callers treat that as nothing to do.
ZuBMCache::Member ZuBMCache::makeMember(int64_t imid) const {
    auto dto = dtoImp_.lock();
    return dto ? dto->createDTOBlockMember(imid) : nullptr;
}

void ZuBMCache::addBlockMember(const Member& member) {
    if (!member)
        return;
    // Removing the old entry first keeps one entry per member id and moves a repeated member to
    // the end.
    deleteBlockMember(member);
    blockMembers_.push_back(member);
}

void ZuBMCache::deleteBlockMember(const Member& member) {
    if (!member)
        return;
    // Erasing the first match is enough, since addBlockMember never leaves two entries with one
    // id.
    auto it = std::find_if(blockMembers_.begin(), blockMembers_.end(),
                           [&](const Member& m) { return m->memeberId == member->memeberId; });
    if (it != blockMembers_.end())
        blockMembers_.erase(it);
}

bool ZuBMCache::existBlockMember(const Member& member) const {
    return member && std::any_of(blockMembers_.begin(), blockMembers_.end(), [&](const Member& m) {
               return m->memeberId == member->memeberId;
           });
}

// A null result means either success or that the store or the member could not be obtained, in
// which case nothing was written.
ErrorPtr ZuBMCache::updateBlockMember(int64_t imid) {
    std::lock_guard lock(mutex_);
    auto local = localImp_.lock();
    auto member = makeMember(imid);
    if (!local || !member)
        return nullptr;
    ErrorPtr error = local->updateMember(member);
    if (!error)
        addBlockMember(member);
    return error;
}

ErrorPtr ZuBMCache::removeBlockMember(int64_t imid) {
    std::lock_guard lock(mutex_);
    auto local = localImp_.lock();
    auto member = makeMember(imid);
    if (!local || !member)
        return nullptr;
    ErrorPtr error = local->removeMember(member);
    if (!error)
        deleteBlockMember(member);
    return error;
}

ZuBMCache::Member ZuBMCache::blockMember(int64_t imid) {
    std::lock_guard lock(mutex_);
    auto member = makeMember(imid);
    if (!member)
        return nullptr;
    // Memory is asked first and the store only on a miss. A store hit is cached, so the next
    // lookup for that id stays in memory.
    if (existBlockMember(member))
        return member;
    auto local = localImp_.lock();
    if (local && local->isExistMember(member)) {
        addBlockMember(member);
        return member;
    }
    return nullptr;
}

const std::vector<ZuBMCache::Member>& ZuBMCache::allBlockMember() {
    std::lock_guard lock(mutex_);
    // With the store gone, the list from the last refill is returned as it stands.
    if (auto local = localImp_.lock()) {
        const auto stored = local->blockMembers();
        blockMembers_.clear();
        // Going through addBlockMember drops null entries and lets the later of two entries with
        // one id win.
        for (const auto& m : stored)
            addBlockMember(m);
    }
    return blockMembers_;
}

// --- id set ----------------------------------------------------------------------------------

void FriendImids::addImid(int64_t imid) {
    if (!isExist(imid))
        imids_.push_back(imid);
}

void FriendImids::removeImid(int64_t imid) {
    std::erase(imids_, imid);
}

bool FriendImids::isExist(int64_t imid) const {
    return std::find(imids_.begin(), imids_.end(), imid) != imids_.end();
}

std::vector<int64_t> FriendImids::reduceCount(uint64_t count) {
    // The minimum is taken in 64 bits before narrowing. With ids 7, 8, 9 a count of 2 returns 7, 8
    // and leaves 9; a count of 5 returns all three and leaves the set empty.
    const auto n = static_cast<size_t>(std::min<uint64_t>(count, imids_.size()));
    std::vector<int64_t> out(imids_.begin(), imids_.begin() + static_cast<ptrdiff_t>(n));
    imids_.erase(imids_.begin(), imids_.begin() + static_cast<ptrdiff_t>(n));
    return out;
}

}  // namespace quenda
