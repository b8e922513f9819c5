/*
 * Gives a person entity the type Person and derives a relation in which a negative team id
 * outweighs the validated flag.
 */
#include "model/entity/ZuBMFriend.h"

namespace quenda {

ZuBMFriend::ZuBMFriend(std::weak_ptr<IEntityServices> bizFacadeImp)
    : ZuBMPerson(std::move(bizFacadeImp)) {
    setType(ZuBMCharacterType::Person);
}

int32_t ZuBMFriend::getRelationByTeamId(int64_t teamId, bool validated) {
    if (teamId < 0) {
        return ZuBMRelation::None;
    }
    return validated ? ZuBMRelation::ValidatedFriend : ZuBMRelation::Friend;
}

}  // namespace quenda
