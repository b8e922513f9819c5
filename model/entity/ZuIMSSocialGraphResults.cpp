// The property tables of the friend, contact, group and topic modules' response records that
// the entity creator maps onto its records. Reading a name a record does not declare gives
// nothing.
#include "model/entity/ZuIMSContactResult.h"
#include "model/entity/ZuIMSFriendListResult.h"
#include "model/entity/ZuIMSGroupGetResult.h"
#include "model/entity/ZuIMSGroupListResult.h"
#include "model/entity/ZuIMSTeamListResult.h"
#include "model/entity/ZuIMSTopicBatchGetResponse.h"
#include "model/entity/ZuIMSTopicGetLatestTopicsResponse.h"

namespace quenda {

const PropertyTable& ZuIMSFriendListResult::classPropertyTable() {
    using C = ZuIMSFriendListResult;
    static const PropertyTable table = PropertyTable(&ZuBMObject::classPropertyTable())
                                           .property("imid", &C::imid)
                                           .property("team", &C::team)
                                           .property("validated", &C::validated)
                                           .property("monicker", &C::monicker);
    return table;
}

const PropertyTable& ZuIMSContactResult::classPropertyTable() {
    using C = ZuIMSContactResult;
    static const PropertyTable table = PropertyTable(&ZuBMObject::classPropertyTable())
                                           .property("changedProperties", &C::changedProperties)
                                           .property("imid", &C::imid)
                                           .property("korvaid", &C::korvaid)
                                           .property("timestamp", &C::timestamp)
                                           .property("status", &C::status)
                                           .property("personal_comment", &C::personal_comment)
                                           .property("nickname", &C::nickname)
                                           .property("head", &C::head)
                                           .property("has_camera", &C::has_camera)
                                           .property("friendly_level", &C::friendly_level)
                                           .property("name", &C::name)
                                           .property("homepage", &C::homepage)
                                           .property("birthday", &C::birthday)
                                           .property("platform", &C::platform)
                                           .property("info_open_level", &C::info_open_level)
                                           .property("personal_desc", &C::personal_desc)
                                           .property("email", &C::email)
                                           .property("email_fixed", &C::email_fixed)
                                           .property("sex", &C::sex)
                                           .property("music", &C::music)
                                           .property("cli_type", &C::cli_type)
                                           .property("cli_ver", &C::cli_ver)
                                           .property("psp_status", &C::psp_status)
                                           .property("vitality", &C::vitality)
                                           .property("friend_relation", &C::friend_relation)
                                           .property("show_name", &C::show_name)
                                           .property("show_name_type", &C::show_name_type)
                                           .property("korvaer_info", &C::korvaer_info)
                                           .property("phone", &C::phone)
                                           .property("req_phone", &C::req_phone)
                                           .property("wealth", &C::wealth)
                                           .property("friendee_relation", &C::friendee_relation);
    return table;
}

const PropertyTable& ZuIMSTeamListResult::classPropertyTable() {
    using C = ZuIMSTeamListResult;
    static const PropertyTable table = PropertyTable(&ZuBMObject::classPropertyTable())
                                           .property("tid", &C::tid)
                                           .property("name", &C::name)
                                           .property("online", &C::online)
                                           .property("total", &C::total)
                                           .property("parent_team_id", &C::parent_team_id);
    return table;
}

const PropertyTable& ZuIMSGroupListResult::classPropertyTable() {
    using C = ZuIMSGroupListResult;
    static const PropertyTable table = PropertyTable(&ZuBMObject::classPropertyTable())
                                           .property("timestamp", &C::timestamp)
                                           .property("gid", &C::gid)
                                           .property("inner_group", &C::inner_group)
                                           .property("owner", &C::owner)
                                           .property("name", &C::name)
                                           .property("remark", &C::remark)
                                           .property("corpID", &C::corpID);
    return table;
}

const PropertyTable& ZuIMSGroupGetResult::classPropertyTable() {
    using C = ZuIMSGroupGetResult;
    static const PropertyTable table = PropertyTable(&ZuBMObject::classPropertyTable())
                                           .property("timestamp", &C::timestamp)
                                           .property("gid", &C::gid)
                                           .property("inner_group", &C::inner_group)
                                           .property("corpID", &C::corpID)
                                           .property("name", &C::name)
                                           .property("owner", &C::owner)
                                           .property("head", &C::head)
                                           .property("bulletin", &C::bulletin)
                                           .property("desc", &C::desc)
                                           .property("friendly_level", &C::friendly_level)
                                           .property("ban", &C::ban)
                                           .property("tag", &C::tag)
                                           .property("class1", &C::class1)
                                           .property("class2", &C::class2)
                                           .property("web_visible", &C::web_visible)
                                           .property("managersUID", &C::managersUID)
                                           .property("scheme", &C::scheme);
    return table;
}

const PropertyTable& ZuIMSTopicBatchGetResponse::classPropertyTable() {
    using C = ZuIMSTopicBatchGetResponse;
    static const PropertyTable table = PropertyTable(&ZuBMObject::classPropertyTable())
                                           .property("timestmap", &C::timestmap)
                                           .property("topicID", &C::topicID)
                                           .property("topicName", &C::topicName)
                                           .property("ownerUID", &C::ownerUID)
                                           .property("head", &C::head)
                                           .property("is_auto_name", &C::is_auto_name);
    return table;
}

const PropertyTable& ZuIMSTopicGetLatestTopicsResponse::classPropertyTable() {
    using C = ZuIMSTopicGetLatestTopicsResponse;
    static const PropertyTable table = PropertyTable(&ZuBMObject::classPropertyTable())
                                           .property("lastActiveTime", &C::lastActiveTime)
                                           .property("topicID", &C::topicID)
                                           .property("ownerId", &C::ownerId)
                                           .property("name", &C::name)
                                           .property("head", &C::head)
                                           .property("is_auto_name", &C::is_auto_name);
    return table;
}

}  // namespace quenda
