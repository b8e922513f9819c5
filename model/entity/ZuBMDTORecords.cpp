// The property tables of the contact model's records and their list helpers.
#include "model/entity/ObjectResult.h"
#include "model/entity/ZuBMDTOGroupMember.h"
#include "model/entity/ZuBMDTOMember.h"
#include "model/entity/ZuBMDTOPerson.h"
#include "model/entity/ZuBMDTOTeam.h"
#include "model/entity/ZuBMDTOTopic.h"
#include "model/entity/ZuBMDTOTopicMember.h"
#include "model/entity/ZuBMTopicInfo.h"

namespace quenda {
namespace {

// The id of each record of the list, in order, skipping empty entries; no list gives no list.
template <typename Record>
std::optional<std::vector<int64_t>> idsOf(
    const std::optional<std::vector<std::shared_ptr<Record>>>& records, int64_t Record::*id) {
    // An absent list and an empty one stay distinct: nullopt comes back as nullopt, while an empty
    // list comes back as an empty vector.
    if (!records) {
        return std::nullopt;
    }
    std::vector<int64_t> ids;
    for (const auto& record : *records) {
        // Skipped entries make the result shorter than the input, so positions need not line up.
        // For ids 5, empty entry, 7 the result is {5, 7}, and index 1 belongs to the third record.
        if (record) {
            // The caller picks the field through a pointer to member, so one template serves
            // persons and topics. Ids are copied as they stand: duplicates stay, and so does a
            // value that means the id was not set.
            ids.push_back((*record).*id);
        }
    }
    return ids;
}

}  // namespace

// The table is built on the first call and shared by all later ones; C++ makes the initialization
// of a local static thread-safe. The parent's table is passed by address, so it has to live as
// long as this one.
const PropertyTable& ZuBMDTOPerson::classPropertyTable() {
    using C = ZuBMDTOPerson;
    // The lambda fills a modifiable table and hands it over complete, which lets the static itself
    // be const although it takes several statements to build.
    static const PropertyTable table = [] {
        PropertyTable t(&ZuBMObject::classPropertyTable());
        // Each string is the key for lookup by name and each member pointer gives the field it
        // reaches. Renaming a C++ field leaves its key alone, while changing a string changes what
        // callers have to ask for.
        t.property("imid", &C::imid)
            .property("team", &C::team)
            .property("validated", &C::validated)
            .property("monicker", &C::monicker)
            .property("korvaid", &C::korvaid)
            .property("timestamp", &C::timestamp)
            .property("status", &C::status)
            .property("personal_comment", &C::personal_comment)
            .property("nickname", &C::nickname)
            .property("head", &C::head)
            .property("camera", &C::camera)
            .property("friendly_level", &C::friendly_level)
            .property("name", &C::name)
            .property("homepage", &C::homepage)
            .property("birthday", &C::birthday)
            .property("platform", &C::platform)
            .property("personal_desc", &C::personal_desc)
            .property("info_open_level", &C::info_open_level)
            .property("email", &C::email)
            .property("phone", &C::phone)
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
            .property("index", &C::index)
            .property("korva_name", &C::korva_name)
            .property("korva_dept", &C::korva_dept)
            .property("korva_mobile", &C::korva_mobile)
            .property("korva_tel", &C::korva_tel)
            .property("korva_seat", &C::korva_seat)
            .property("korva_email", &C::korva_email)
            .property("korva_timestamp", &C::korva_timestamp)
            .property("lastDate", &C::lastDate)
            .property("cTime", &C::cTime);
        // Reads as a flag (only a stored 1 is true); takes any number.
        t.property<C>(
            "isBlock", [](const C& person) -> std::any { return person.isBlock(); },
            [](C& person, const std::any& value) {
                int32_t number = 0;
                // A value that yields no number is refused with false, and isBlockValue keeps what
                // it had.
                if (!PropertyValue::numberFrom(value, number)) {
                    return false;
                }
                // The raw number is kept although the getter reduces it to a flag. Writing 1 reads
                // back as true; writing 2 succeeds and stays in isBlockValue, yet reads back as
                // false.
                person.setIsBlock(number);
                return true;
            });
        // A separate statement after the custom property keeps the entries in the order in which
        // the class declares its fields.
        t.property("beginRefresh", &C::beginRefresh)
            .property("auto_validate", &C::auto_validate)
            .property("properties", &C::properties);
        return t;
    }();
    return table;
}

// A person whose imid was never filled in still contributes an entry, the marker kUnsetId, so a
// caller that needs real ids has to filter it out.
std::optional<std::vector<int64_t>> ZuBMDTOPerson::IDsFromPersons(
    const std::optional<std::vector<std::shared_ptr<ZuBMDTOPerson>>>& persons) {
    return idsOf(persons, &ZuBMDTOPerson::imid);
}

// Built on the person's table and not directly on ZuBMObject's, matching the class hierarchy, so
// the first call here also builds the person's table if nothing has done so yet.
const PropertyTable& ZuBMDTOMember::classPropertyTable() {
    using C = ZuBMDTOMember;
    // The static holds a table by value because the chain of calls starts from a temporary that
    // ends with this statement; a reference into the chain could be left dangling.
    static const PropertyTable table = PropertyTable(&ZuBMDTOPerson::classPropertyTable())
                                           .property("parentId", &C::parentId)
                                           .property("groupId", &C::groupId)
                                           .property("isOwner", &C::isOwner)
                                           .property("isAdmin", &C::isAdmin)
                                           .property("memberOrderValue", &C::memberOrderValue);
    return table;
}

// The sort key "orderValue" is an unsigned 64-bit field here, while topics and stored members
// declare theirs signed, so code that reads the key across record types must allow for both.
const PropertyTable& ZuBMDTOTeam::classPropertyTable() {
    using C = ZuBMDTOTeam;
    static const PropertyTable table = PropertyTable(&ZuBMObject::classPropertyTable())
                                           .property("tid", &C::tid)
                                           .property("name", &C::name)
                                           .property("online", &C::online)
                                           .property("total", &C::total)
                                           .property("teamType", &C::teamType)
                                           .property("parentTeamId", &C::parentTeamId)
                                           .property("orderValue", &C::orderValue)
                                           .property("changes", &C::changes);
    return table;
}

// The key "team" also exists on persons, but there it starts at a marker and here at 0. The id key
// is "topicID", which differs in case from the "topicId" of ZuBMTopicInfo.
const PropertyTable& ZuBMDTOTopic::classPropertyTable() {
    using C = ZuBMDTOTopic;
    static const PropertyTable table = PropertyTable(&ZuBMObject::classPropertyTable())
                                           .property("topicID", &C::topicID)
                                           .property("team", &C::team)
                                           .property("timestamp", &C::timestamp)
                                           .property("topicName", &C::topicName)
                                           .property("ownerUID", &C::ownerUID)
                                           .property("scheme", &C::scheme)
                                           .property("matesTimestamp", &C::matesTimestamp)
                                           .property("total", &C::total)
                                           .property("lastActiveTime", &C::lastActiveTime)
                                           .property("head", &C::head)
                                           .property("is_auto_name", &C::is_auto_name)
                                           .property("orderValue", &C::orderValue);
    return table;
}

// Relies on the same helper as persons, with topicID as the field; a topic that was never filled
// in contributes 0, its starting value.
std::optional<std::vector<int64_t>> ZuBMDTOTopic::IDsFromTopics(
    const std::optional<std::vector<std::shared_ptr<ZuBMDTOTopic>>>& topics) {
    return idsOf(topics, &ZuBMDTOTopic::topicID);
}

// Returns a fresh table by value, so each subclass can keep its own static copy. The parameter is
// a pointer to a ZuBMDTOGroupMember field because the shared base has no `index` of its own.
PropertyTable ZuBMDTOStoredMember::memberPropertyTable(int64_t ZuBMDTOGroupMember::*index) {
    using C = ZuBMDTOStoredMember;
    PropertyTable table(&ZuBMObject::classPropertyTable());
    // The key "memeberId" repeats the field's spelling, so a lookup by name has to use it exactly
    // as written.
    table.property("characterId", &C::characterId)
        .property("characterType", &C::characterType)
        .property("memeberId", &C::memeberId)
        .property("memberType", &C::memberType)
        .property("memberRole", &C::memberRole);
    // A null member pointer means the class has no such field. The entry is valid only for
    // ZuBMDTOGroupMember objects, so no other class may pass a pointer here.
    if (index != nullptr)
        table.property("index", index);
    table.property("orderValue", &C::orderValue);
    return table;
}

// Passing nullptr leaves "index" out, so the sort key directly follows "memberRole".
const PropertyTable& ZuBMDTOTopicMember::classPropertyTable() {
    static const PropertyTable table = memberPropertyTable(nullptr);
    return table;
}

// Same shared entries as for topic members, with "index" placed between "memberRole" and
// "orderValue".
const PropertyTable& ZuBMDTOGroupMember::classPropertyTable() {
    static const PropertyTable table = memberPropertyTable(&ZuBMDTOGroupMember::index);
    return table;
}

const PropertyTable& ZuBMTopicInfo::classPropertyTable() {
    using C = ZuBMTopicInfo;
    static const PropertyTable table = PropertyTable(&ZuBMObject::classPropertyTable())
                                           .property("topicId", &C::topicId)
                                           .property("topicName", &C::topicName);
    return table;
}

// Unwraps the results in order. The returned pointers share ownership with the results, so a
// change made through one is seen through the other.
std::optional<std::vector<std::shared_ptr<ZuBMObject>>> ObjectResult::objectsFromResults(
    const std::optional<std::vector<std::shared_ptr<ObjectResult>>>& results) {
    if (!results) {
        return std::nullopt;
    }
    std::vector<std::shared_ptr<ZuBMObject>> objects;
    for (const auto& result : *results) {
        // The result is tested before its object is read. A list of one full result, one empty
        // entry and one result without an object gives a single object.
        if (result && result->object) {
            objects.push_back(result->object);
        }
    }
    return objects;
}

}  // namespace quenda
