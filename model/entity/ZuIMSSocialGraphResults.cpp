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

namespace {

// A field the class takes from its record, as a field of the class itself: the property table
// reaches its fields through the class.
template <class C, class V, class B>
V C::*own(V B::*field) {
    // C++ implicitly converts a pointer to a base-class member into one of a derived class, so
    // this needs no cast, and a C that does not derive from B fails to compile. The address of an
    // inherited field has the type of the class that declares it, hence the conversion. For a
    // field declared in C itself, B is C and the pointer passes through unchanged.
    return field;
}

}  // namespace

// The table is built on the first call and shared by all objects of the class: propertyTable()
// returns this same one, so a lookup through the class and one through an object agree.
const PropertyTable& ZuIMSFriendListResult::classPropertyTable() {
    using C = ZuIMSFriendListResult;
    // A function-local static is initialised once, even when several threads make the first call
    // together. The ZuBMObject table is fetched as part of that step, so it exists before this one
    // and nothing depends on the order in which source files initialise their globals.
    static const PropertyTable table = PropertyTable(&ZuBMObject::classPropertyTable())
                                           .property("imid", own<C>(&C::imid))
                                           .property("team", own<C>(&C::team))
                                           .property("validated", own<C>(&C::validated))
                                           .property("monicker", own<C>(&C::monicker));
    // The table lives until static objects are destroyed at program exit, so a caller may keep the
    // reference instead of copying the table.
    return table;
}

// The compiler does not check a property string against the member beside it. A misspelt string
// still builds, and the field is then not found under its proper name, so a renamed member needs
// its string looked at too, along with the code that reads contact fields by name.
const PropertyTable& ZuIMSContactResult::classPropertyTable() {
    using C = ZuIMSContactResult;
    // Both uses of own meet here: `timestamp` is declared in the class itself, while the other
    // fields are inherited. `changedProperties` is a property like the rest, so the list of
    // changed names can be read by name from the same object as the values.
    static const PropertyTable table = PropertyTable(&ZuBMObject::classPropertyTable())
                                           .property("changedProperties", own<C>(&C::changedProperties))
                                           .property("imid", own<C>(&C::imid))
                                           .property("korvaid", own<C>(&C::korvaid))
                                           .property("timestamp", own<C>(&C::timestamp))
                                           .property("status", own<C>(&C::status))
                                           .property("personal_comment", own<C>(&C::personal_comment))
                                           .property("nickname", own<C>(&C::nickname))
                                           .property("head", own<C>(&C::head))
                                           .property("has_camera", own<C>(&C::has_camera))
                                           .property("friendly_level", own<C>(&C::friendly_level))
                                           .property("name", own<C>(&C::name))
                                           .property("homepage", own<C>(&C::homepage))
                                           .property("birthday", own<C>(&C::birthday))
                                           .property("platform", own<C>(&C::platform))
                                           .property("info_open_level", own<C>(&C::info_open_level))
                                           .property("personal_desc", own<C>(&C::personal_desc))
                                           .property("email", own<C>(&C::email))
                                           .property("email_fixed", own<C>(&C::email_fixed))
                                           .property("sex", own<C>(&C::sex))
                                           .property("music", own<C>(&C::music))
                                           .property("cli_type", own<C>(&C::cli_type))
                                           .property("cli_ver", own<C>(&C::cli_ver))
                                           .property("psp_status", own<C>(&C::psp_status))
                                           .property("vitality", own<C>(&C::vitality))
                                           .property("friend_relation", own<C>(&C::friend_relation))
                                           .property("show_name", own<C>(&C::show_name))
                                           .property("show_name_type", own<C>(&C::show_name_type))
                                           .property("korvaer_info", own<C>(&C::korvaer_info))
                                           .property("phone", own<C>(&C::phone))
                                           .property("req_phone", own<C>(&C::req_phone))
                                           .property("wealth", own<C>(&C::wealth))
                                           .property("friendee_relation", own<C>(&C::friendee_relation));
    return table;
}

// A field added to the team record stays out of reach by name until it gets a line of its own
// here; nothing derives these lines from the record.
const PropertyTable& ZuIMSTeamListResult::classPropertyTable() {
    using C = ZuIMSTeamListResult;
    static const PropertyTable table = PropertyTable(&ZuBMObject::classPropertyTable())
                                           .property("tid", own<C>(&C::tid))
                                           .property("name", own<C>(&C::name))
                                           .property("online", own<C>(&C::online))
                                           .property("total", own<C>(&C::total))
                                           .property("parent_team_id", own<C>(&C::parent_team_id));
    return table;
}

// `timestamp`, `gid`, `inner_group`, `owner`, `name` and `corpID` have the same names in the
// group-details table, so code that reads these by name can take either result. `remark` is in
// this table and not in that one.
const PropertyTable& ZuIMSGroupListResult::classPropertyTable() {
    using C = ZuIMSGroupListResult;
    // `timestamp` is not part of the record: an entry built from a record reads 0 here until it is
    // set on the object.
    static const PropertyTable table = PropertyTable(&ZuBMObject::classPropertyTable())
                                           .property("timestamp", own<C>(&C::timestamp))
                                           .property("gid", own<C>(&C::gid))
                                           .property("inner_group", own<C>(&C::inner_group))
                                           .property("owner", own<C>(&C::owner))
                                           .property("name", own<C>(&C::name))
                                           .property("remark", own<C>(&C::remark))
                                           .property("corpID", own<C>(&C::corpID));
    return table;
}

// Compared with a group list entry this adds the descriptive fields and `managersUID`, but has no
// `remark`; code that needs the remark has to take it from the list entry.
const PropertyTable& ZuIMSGroupGetResult::classPropertyTable() {
    using C = ZuIMSGroupGetResult;
    // The value type is deduced for each field, so fields of different types go through the same
    // helper without naming their types here.
    static const PropertyTable table = PropertyTable(&ZuBMObject::classPropertyTable())
                                           .property("timestamp", own<C>(&C::timestamp))
                                           .property("gid", own<C>(&C::gid))
                                           .property("inner_group", own<C>(&C::inner_group))
                                           .property("corpID", own<C>(&C::corpID))
                                           .property("name", own<C>(&C::name))
                                           .property("owner", own<C>(&C::owner))
                                           .property("head", own<C>(&C::head))
                                           .property("bulletin", own<C>(&C::bulletin))
                                           .property("desc", own<C>(&C::desc))
                                           .property("friendly_level", own<C>(&C::friendly_level))
                                           .property("ban", own<C>(&C::ban))
                                           .property("tag", own<C>(&C::tag))
                                           .property("class1", own<C>(&C::class1))
                                           .property("class2", own<C>(&C::class2))
                                           .property("web_visible", own<C>(&C::web_visible))
                                           .property("managersUID", own<C>(&C::managersUID))
                                           .property("scheme", own<C>(&C::scheme));
    return table;
}

// The property is spelt `timestmap`, exactly as the member is, so a reader has to ask for that
// spelling. Changing it means changing the member, this string and the code that reads it
// together.
const PropertyTable& ZuIMSTopicBatchGetResponse::classPropertyTable() {
    using C = ZuIMSTopicBatchGetResponse;
    // The topic's name and owner are under `topicName` and `ownerUID` here but under `name` and
    // `ownerId` in the latest-topics table, so code mapping both kinds of topic needs a separate
    // set of names for each.
    static const PropertyTable table = PropertyTable(&ZuBMObject::classPropertyTable())
                                           .property("timestmap", own<C>(&C::timestmap))
                                           .property("topicID", own<C>(&C::topicID))
                                           .property("topicName", own<C>(&C::topicName))
                                           .property("ownerUID", own<C>(&C::ownerUID))
                                           .property("head", own<C>(&C::head))
                                           .property("is_auto_name", own<C>(&C::is_auto_name));
    return table;
}

// `topicID`, `head` and `is_auto_name` are the names shared with the batch table. The time is
// under `lastActiveTime` here, so the batch result's time property has no namesake in this table.
const PropertyTable& ZuIMSTopicGetLatestTopicsResponse::classPropertyTable() {
    using C = ZuIMSTopicGetLatestTopicsResponse;
    static const PropertyTable table = PropertyTable(&ZuBMObject::classPropertyTable())
                                           .property("lastActiveTime", own<C>(&C::lastActiveTime))
                                           .property("topicID", own<C>(&C::topicID))
                                           .property("ownerId", own<C>(&C::ownerId))
                                           .property("name", own<C>(&C::name))
                                           .property("head", own<C>(&C::head))
                                           .property("is_auto_name", own<C>(&C::is_auto_name));
    return table;
}

}  // namespace quenda
