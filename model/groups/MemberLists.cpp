/*
 * Picks and orders lists of persons and ids for "@" suggestions, and runs single steps whose
 * failure must not stop the caller. The list helpers keep no state: what they need comes in as
 * arguments, and removeUser alone changes its caller's list.
 */
#include "model/groups/MemberLists.h"

#include <algorithm>

#include "model/entity/ZuBMPerson.h"
#include "runtime/log/LogHelper.h"
#include "platform/foundation/Exception.h"

namespace quenda {

namespace member_lists {

namespace {
constexpr size_t kAtOffered = 5;
constexpr size_t kLastAtLimit = 10;
}  // namespace

std::vector<std::shared_ptr<ZuBMPerson>> personsOf(const std::optional<std::vector<int64_t>>& ids,
                                                   const PersonLookup& lookup) {
    std::vector<std::shared_ptr<ZuBMPerson>> persons;
    if (!lookup || !ids)
        return persons;
    for (int64_t id : *ids) {
        if (auto person = lookup(id))
            persons.push_back(std::move(person));
    }
    return persons;
}

void removeUser(std::vector<std::shared_ptr<ZuBMPerson>>& persons, int64_t uid) {
    // Each entry is dereferenced unchecked, so the list must hold no null; personsOf builds such
    // lists by skipping ids the lookup has no person for.
    std::erase_if(persons, [uid](const auto& person) { return person->uid() == uid; });
}

std::vector<std::shared_ptr<ZuBMPerson>> recentAtCandidates(
    std::vector<std::shared_ptr<ZuBMPerson>> members, const std::vector<int64_t>& recent) {
    std::vector<std::shared_ptr<ZuBMPerson>> found;
    for (int64_t id : recent) {
        auto member = std::find_if(members.begin(), members.end(),
                                   [id](const auto& person) { return person->uid() == id; });
        if (member != members.end())
            found.push_back(*member);
        if (found.size() >= kAtOffered)
            break;
    }
    if (!found.empty())
        return found;
    // Only a longer list is cut, since resize on a shorter one would append null pointers.
    if (members.size() > kAtOffered)
        members.resize(kAtOffered);
    return members;
}

std::vector<int64_t> withNewAtPerson(std::vector<int64_t> recent, int64_t personId) {
    // Erasing first keeps an id from appearing twice: 7 put into {3, 7, 9} gives {7, 3, 9}.
    std::erase(recent, personId);
    recent.insert(recent.begin(), personId);
    if (recent.size() > kLastAtLimit)
        recent.resize(kLastAtLimit);
    return recent;
}

}  // namespace member_lists

void runNoticeStep(const char* what, const std::function<void()>& body) {
    try {
        body();
    } catch (const Exception& e) {
        // Only Exception is caught here; another exception type passes through to the caller.
        QUENDA_LOG(3, "%s failed: %s", what, e.reason().c_str());
    }
}

}  // namespace quenda
