#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quenda {

class ZuBMPerson;

// What the group and topic managers ask of the person and staff managers. Every default answers as
// a session without those managers: no cached person, nothing fetched.
struct GroupPersonSource {
    std::function<std::shared_ptr<ZuBMPerson>(int64_t uid)> cachedPerson;
    // Fetches and caches persons; the stamps run parallel to the ids (empty: none known).
    std::function<void(const std::vector<int64_t>& ids, const std::vector<int64_t>& timestamps)>
        retrievePersons;
    std::function<void(const std::vector<int64_t>& ids)> loadStaff;
    // The cached person, else the person fetched from the server (blocks); none when it
    // cannot be had.
    std::function<std::shared_ptr<ZuBMPerson>(int64_t uid)> personById;
};

}  // namespace quenda
