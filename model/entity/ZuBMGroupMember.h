#pragma once

#include <cstdint>
#include <memory>

namespace quenda {

class IEntityServices;
class ZuBMPerson;

// A member of a group: the person and its role there.
class ZuBMGroupMember {
  public:
    ZuBMGroupMember() = default;
    // Keeps the user console weakly.
    explicit ZuBMGroupMember(std::weak_ptr<IEntityServices> zuConsole)
        : zuConsole_(std::move(zuConsole)) {}

    std::shared_ptr<ZuBMPerson> person;
    int32_t role = 0;

    const std::weak_ptr<IEntityServices>& zuConsole() const { return zuConsole_; }

    // Takes the role from a stored member record (anything with a `memberRole`); no record
    // changes nothing.
    template <typename MemberRecord>
    void updateWithDTOGroupMember(const MemberRecord* member) {
        if (member != nullptr) {
            role = static_cast<int32_t>(member->memberRole);
        }
    }
    template <typename MemberRecord>
    void updateWithDTOGroupMember(const std::shared_ptr<MemberRecord>& member) {
        updateWithDTOGroupMember(member.get());
    }

  private:
    std::weak_ptr<IEntityServices> zuConsole_;
};

}  // namespace quenda
