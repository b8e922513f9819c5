#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quenda {

class ZuBMPerson;

// The member helpers the group and topic managers share.
namespace member_lists {

using PersonLookup = std::function<std::shared_ptr<ZuBMPerson>(int64_t)>;

// The persons the lookup has for the ids, in id order; nothing without a lookup.
std::vector<std::shared_ptr<ZuBMPerson>> personsOf(const std::optional<std::vector<int64_t>>& ids,
                                                   const PersonLookup& lookup);
void removeUser(std::vector<std::shared_ptr<ZuBMPerson>>& persons, int64_t uid);
// Without text: the recent "@" targets still among the members (at most five, in recent
// order), else the first five members.
std::vector<std::shared_ptr<ZuBMPerson>> recentAtCandidates(
    std::vector<std::shared_ptr<ZuBMPerson>> members, const std::vector<int64_t>& recent);
// The person moves to the front of the recent list, which keeps its ten newest.
std::vector<int64_t> withNewAtPerson(std::vector<int64_t> recent, int64_t personId);

}  // namespace member_lists

// Runs one server step of a notice handler; a failure is logged and the handler goes on.
void runNoticeStep(const char* what, const std::function<void()>& body);

}  // namespace quenda
