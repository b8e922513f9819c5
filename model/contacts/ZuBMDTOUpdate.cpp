/*
 * Turns stored rows and server replies into person, team and member records, and works out which
 * fields differ between two records. Converters build fresh records. The add functions of
 * ZuBMDTOUpdate then merge a received record into a held one in place and report the changed
 * fields by name. Whether a value counts as changed is decided mostly by the dto_change
 * predicates, under which an unset received value means "not mentioned" and leaves the held value
 * alone. Whole lists are compared by id through one shared set difference. No lock is taken here,
 * so a held record must not be used by another thread while it is being merged.
 */
#include "model/contacts/ZuBMDTOUpdate.h"

#include <set>

#include "model/entity/EntityJson.h"
#include "model/entity/ZuBMDTOCreator.h"
#include "model/entity/ZuIMSContactResult.h"
#include "model/entity/ZuIMSFriendListResult.h"
#include "model/entity/ZuIMSTeamListResult.h"
#include "model/protocol/ZUIMSUserModule.h"
#include "runtime/base/ChatTypes.h"
#include "model/store/TeamDAO.h"
#include "model/store/ZuBMDAOCharacter.h"
#include "model/store/ZuBMDAOMember.h"
#include "runtime/base/AnyInteger.h"

namespace quenda {

namespace dto_change {

// An unset received value is no change, whatever is held, while any set value replaces an unset
// held one. The test is therefore not symmetric: swapping the arguments can change the answer.
bool differInt(int32_t received, int32_t held) {
    return received != ZuBMDTOPerson::kUnset && (held == ZuBMDTOPerson::kUnset || received != held);
}

// Same rule as differInt, but with the 64-bit marker kUnsetId, so ids and timestamps must come
// through here and not through the 32-bit test.
bool differLonglong(int64_t received, int64_t held) {
    return received != ZuBMDTOPerson::kUnsetId &&
           (held == ZuBMDTOPerson::kUnsetId || received != held);
}

// A missing held text counts as empty. An empty received text is a real value that clears the held
// one: received "" against held "Ann" is a change, received "" against no held text is not. A true
// result implies that received has a value, which is why callers dereference it without a further
// test.
bool differString(const std::optional<std::string>& received,
                  const std::optional<std::string>& held) {
    if (!received) {
        return false;
    }
    const bool receivedEmpty = received->empty();
    const bool heldEmpty = !held || held->empty();
    if (receivedEmpty != heldEmpty) {
        return true;
    }
    // Both sides are empty or both are filled at this point. Testing receivedEmpty first keeps
    // held from being dereferenced when it has no value.
    return !receivedEmpty && *received != *held;
}

}  // namespace dto_change

namespace {

using dto_change::differInt;
using dto_change::differLonglong;
using dto_change::differString;

// Widens 32-bit fields so that they enter a Dictionary with the same integer type as the 64-bit
// ids and timestamps.
int64_t number(int64_t value) {
    return value;
}

// None means that the key gave no integer, which lets a caller tell a missing entry from a stored
// 0. The cast to T does no range check, so T must be wide enough for the values expected under the
// key.
template <typename T>
std::optional<T> numberIn(const Dictionary& dict, const std::string& key) {
    const auto value = dictionaryInteger(dict, key);
    return value ? std::optional<T>(static_cast<T>(*value)) : std::nullopt;
}

std::optional<std::string> stringIn(const Dictionary& dict, const std::string& key) {
    if (const auto* v = dictionaryValue<std::string>(dict, key)) {
        return *v;
    }
    return std::nullopt;
}

// Set difference on ids: null records are skipped, duplicates collapse and the result is in
// ascending order. From ids 9, 4, 9, 7 minus 7 this gives 4, 9. Owner is a separate parameter
// because a pointer to an inherited member has the type of the base class that declares it, which
// need not be Record.
template <typename Record, typename Owner, typename Id>
std::vector<int64_t> idsMinus(const std::vector<std::shared_ptr<Record>>& from,
                              const std::vector<std::shared_ptr<Record>>& minus, Id Owner::*id) {
    std::set<int64_t> left;
    for (const auto& r : from) {
        if (r)
            left.insert(static_cast<int64_t>((*r).*id));
    }
    for (const auto& r : minus) {
        if (r)
            left.erase(static_cast<int64_t>((*r).*id));
    }
    return {left.begin(), left.end()};
}

// The first match in list order wins when an id occurs twice; null entries are passed over, and
// null is returned when nothing matches.
template <typename Record, typename Id>
std::shared_ptr<Record> firstWithId(const std::vector<std::shared_ptr<Record>>& list, int64_t id,
                                    Id Record::*field) {
    for (const auto& r : list) {
        if (r && static_cast<int64_t>((*r).*field) == id)
            return r;
    }
    return nullptr;
}

// Hands back the records themselves, shared and not copied, in ascending id order instead of the
// order of the list. Each remaining id scans the list again, so the cost grows with the product of
// the two sizes.
template <typename Record, typename Owner, typename Id>
std::optional<std::vector<std::shared_ptr<Record>>> objectsMinus(
    const std::optional<std::vector<std::shared_ptr<Record>>>& from,
    const std::optional<std::vector<std::shared_ptr<Record>>>& minus, Id Owner::*id) {
    // A list that is not known is not an empty list. Treating a missing minus as empty would
    // return every record of from, and a caller that deletes or demotes the result would then act
    // on all of them.
    if (!from || !minus) {
        return std::nullopt;
    }
    std::vector<std::shared_ptr<Record>> out;
    for (int64_t left : idsMinus(*from, *minus, id)) {
        for (const auto& r : *from) {
            if (r && static_cast<int64_t>((*r).*id) == left) {
                out.push_back(r);
                // Stops at the first record with this id, so an id that is listed twice yields one
                // record.
                break;
            }
        }
    }
    return out;
}

// The text fields of a person that the change rules compare (a dictionary keeps no order).
const std::pair<const char*, std::optional<std::string> ZuBMDTOPerson::*> kPersonTexts[] = {
    {"korvaid", &ZuBMDTOPerson::korvaid},   {"personal_comment", &ZuBMDTOPerson::personal_comment},
    {"nickname", &ZuBMDTOPerson::nickname}, {"head", &ZuBMDTOPerson::head},
    {"name", &ZuBMDTOPerson::name},         {"monicker", &ZuBMDTOPerson::monicker},
    {"phone", &ZuBMDTOPerson::phone},       {"email", &ZuBMDTOPerson::email},
    {"birthday", &ZuBMDTOPerson::birthday},
};

}  // namespace

// --- person ----------------------------------------------------------------------------------

namespace dto_person {

// Reports what receiver would change in other, with receiver's values, and modifies neither. It
// looks at cli_type, friend_relation, sex and the fields of kPersonTexts; a difference elsewhere,
// such as in team or timestamp, does not show up.
Dictionary differenceFrom(const ZuBMDTOPerson& receiver, const ZuBMDTOPerson& other) {
    Dictionary out;
    if (differInt(static_cast<int32_t>(receiver.cli_type), static_cast<int32_t>(other.cli_type)) &&
        receiver.cli_type != other.cli_type) {
        out["cli_type"] = number(static_cast<int32_t>(receiver.cli_type));
    }
    if (differInt(static_cast<int32_t>(receiver.friend_relation),
                  static_cast<int32_t>(other.friend_relation)) &&
        receiver.friend_relation != other.friend_relation) {
        out["friend_relation"] = number(receiver.friend_relation);
    }
    if (differInt(receiver.sex, other.sex) && receiver.sex != other.sex) {
        out["sex"] = number(receiver.sex);
    }
    for (const auto& [key, field] : kPersonTexts) {
        if (differString(receiver.*field, other.*field)) {
            // The dereference relies on differString being true only when receiver has this text.
            out[key] = *(receiver.*field);
        }
    }
    return out;
}

// Adds the changes to the properties the person already has: a key in both takes the new value,
// and older keys stay. With no changes the function returns early, so properties that were never
// set stay unset and do not become an empty dictionary.
void combine(ZuBMDTOPerson& person, const Dictionary& changes) {
    if (changes.empty()) {
        return;
    }
    Dictionary merged = person.properties.value_or(Dictionary{});
    for (const auto& [key, value] : changes) {
        merged[key] = value;
    }
    person.properties = std::move(merged);
}

namespace {
// Plain assignment without the update rules, so unset values overwrite as well. Both parameters
// are the base type, which lets copyMember pass members through it. The fields are listed by hand:
// platform, auto_validate and properties are not among them and keep the target's values, and a
// new field reaches the copies only once it is added here.
void copyFields(const ZuBMDTOPerson& from, ZuBMDTOPerson& to) {
    to.imid = from.imid;
    to.team = from.team;
    to.validated = from.validated;
    to.timestamp = from.timestamp;
    to.status = from.status;
    to.friendly_level = from.friendly_level;
    to.friend_relation = from.friend_relation;
    to.info_open_level = from.info_open_level;
    to.email_fixed = from.email_fixed;
    to.sex = from.sex;
    to.cli_type = from.cli_type;
    to.psp_status = from.psp_status;
    to.show_name_type = from.show_name_type;
    to.korvaer_info = from.korvaer_info;
    to.korva_timestamp = from.korva_timestamp;
    to.cTime = from.cTime;
    // Passes on the answer of isBlock() as 0 or 1, not the raw flag, so the unset marker itself is
    // not carried over.
    to.setIsBlock(from.isBlock() ? 1 : 0);
    to.beginRefresh = from.beginRefresh;
    to.monicker = from.monicker;
    to.korvaid = from.korvaid;
    to.personal_comment = from.personal_comment;
    to.nickname = from.nickname;
    to.head = from.head;
    to.name = from.name;
    to.homepage = from.homepage;
    to.birthday = from.birthday;
    to.personal_desc = from.personal_desc;
    to.email = from.email;
    to.phone = from.phone;
    to.music = from.music;
    to.cli_ver = from.cli_ver;
    to.vitality = from.vitality;
    to.show_name = from.show_name;
    to.korva_name = from.korva_name;
    to.korva_dept = from.korva_dept;
    to.korva_mobile = from.korva_mobile;
    to.korva_tel = from.korva_tel;
    to.korva_seat = from.korva_seat;
    to.korva_email = from.korva_email;
    to.lastDate = from.lastDate;
}
}  // namespace

DTOPersonPtr copy(const ZuBMDTOPerson& person) {
    auto out = std::make_shared<ZuBMDTOPerson>();
    copyFields(person, *out);
    return out;
}

// Members need their own copy function because copy() creates a plain person, which would drop
// parentId, isOwner and isAdmin.
std::shared_ptr<ZuBMDTOMember> copyMember(const ZuBMDTOMember& member) {
    auto out = std::make_shared<ZuBMDTOMember>();
    copyFields(member, *out);
    out->parentId = member.parentId;
    out->isOwner = member.isOwner;
    out->isAdmin = member.isAdmin;
    return out;
}

// The names have to match the change keys that addPerson writes, letter for letter. Two of those
// keys, "teamid" and "platform", are not in the list. The vector is built on the first call and
// lives until the program ends, so the reference can be kept.
const std::vector<std::string>& propertiesAffectPersonUpdate() {
    static const std::vector<std::string> names = {
        "validated",      "monicker",  "korvaid",  "personal_comment",
        "nickname",       "head",      "name",     "friend_relation",
        "korvaer_info",   "timestamp", "imid",     "cTime",
        "email",          "sex",       "birthday", "phone",
        "friendly_level", "isBlock",   "status",   "cli_type",
        "auto_validate"};
    return names;
}

// The id, team and timestamp come from the row's own columns, the rest from the JSON text in data.
// A row without data gives a person with no texts and with zeros. Numbers missing from the JSON
// become 0 here, whereas createWithCharacter leaves them at the record's defaults.
DTOPersonPtr fromCharacter(const ZuBMDAOCharacter& row, const StatusOfImid& statusOf) {
    auto person = std::make_shared<ZuBMDTOPerson>();
    person->imid = row.characterId;
    person->team = row.teamId;
    person->timestamp = row.timeStamp;
    const Dictionary data = row.data ? entityDictionaryFromJson(*row.data) : Dictionary{};
    person->korvaid = stringIn(data, "korvaid");
    person->personal_comment = stringIn(data, "personal_comment");
    person->nickname = stringIn(data, "nickname");
    person->head = stringIn(data, "head");
    person->name = stringIn(data, "name");
    person->monicker = stringIn(data, "monicker");
    person->friend_relation = numberIn<uint32_t>(data, "friend_relation").value_or(0);
    person->cli_type = numberIn<uint32_t>(data, "cli_type").value_or(0);
    // Any nonzero stored number is reduced to 1.
    person->validated = numberIn<int64_t>(data, "validated").value_or(0) != 0 ? 1 : 0;
    person->phone = stringIn(data, "phone");
    person->email = stringIn(data, "email");
    person->birthday = stringIn(data, "birthday");
    person->sex = numberIn<int32_t>(data, "sex").value_or(0);
    // The status comes from the callback and not from the stored JSON; without a callback it is 0.
    person->status = statusOf ? statusOf(row.characterId) : 0;
    return person;
}

// The team, validated and monicker are not set from this result and stay at the record's defaults.
// createWithDetail builds on this function and adds platform, korvaer_info and friendly_level.
DTOPersonPtr fromNetDetailFriend(const ZuIMSContactResult& d) {
    auto person = std::make_shared<ZuBMDTOPerson>();
    person->imid = d.imid;
    person->timestamp = d.timestamp;
    person->korvaid = d.korvaid;
    person->status = d.status;
    person->personal_comment = d.personal_comment;
    person->nickname = d.nickname;
    person->head = d.head;
    person->name = d.name;
    person->friend_relation = d.friend_relation;
    person->cli_type = d.cli_type;
    person->phone = d.phone;
    person->email = d.email;
    person->birthday = d.birthday;
    person->sex = d.sex;
    return person;
}

DTOPersonPtr fromUserResult(const ZuIMSUserQueryResult& u) {
    auto person = ZuBMDTOPersonCreator::createWithUser(u);
    person->platform = u.platform;
    return person;
}

// Copies a smaller set of fields than copyFields: nickname, friend_relation, cTime, korvaer_info
// and the block flag are among those left alone. A caller that needs them sets them afterwards, as
// createMemberWithPerson does for two of them. Writing into an existing object lets the same code
// fill a person or a member.
void initWithPerson(const ZuBMDTOPerson& o, ZuBMDTOPerson& p) {
    p.imid = o.imid;
    p.team = o.team;
    p.validated = o.validated;
    p.monicker = o.monicker;
    p.korvaid = o.korvaid;
    p.timestamp = o.timestamp;
    p.status = o.status;
    p.personal_comment = o.personal_comment;
    p.head = o.head;
    p.friendly_level = o.friendly_level;
    p.name = o.name;
    p.personal_desc = o.personal_desc;
    p.email = o.email;
    p.sex = o.sex;
    p.birthday = o.birthday;
    p.phone = o.phone;
    p.cli_type = o.cli_type;
}

DTOPersonPtr fromPerson(const ZuBMDTOPerson& o) {
    auto p = std::make_shared<ZuBMDTOPerson>();
    initWithPerson(o, *p);
    return p;
}

}  // namespace dto_person

// --- team ------------------------------------------------------------------------------------

namespace dto_team {

// The total is compared directly, without the unset rule that addTeam applies, so an unset total
// differs from a set one. The online count is not compared.
Dictionary differenceFrom(const ZuBMDTOTeam& receiver, const ZuBMDTOTeam& other) {
    Dictionary out;
    if (receiver.total != other.total) {
        out["total"] = number(receiver.total);
    }
    if (differString(receiver.name, other.name)) {
        out["name"] = *receiver.name;
    }
    return out;
}

// The team type, parent and order value are not set from the server's entry and keep their
// defaults, so a record made here is not a full replacement for one made by fromDAOTeam.
DTOTeamPtr fromNetTeam(const ZuIMSTeamListResult& t) {
    auto team = std::make_shared<ZuBMDTOTeam>();
    team->tid = t.tid;
    team->name = t.name;
    team->online = t.online;
    team->total = t.total;
    return team;
}

// The reverse case of fromNetTeam: type, parent and order come from the row, but online stays at
// its default. The stored count is narrowed to 32 bits.
DTOTeamPtr fromDAOTeam(const ZuBMDAOTeam& t) {
    auto team = std::make_shared<ZuBMDTOTeam>();
    team->tid = t.teamId;
    team->teamType = t.teamType;
    team->parentTeamId = t.parentTeamId;
    team->name = t.teamName;
    team->total = static_cast<int32_t>(t.totalCount);
    team->orderValue = t.orderValue;
    return team;
}

}  // namespace dto_team

// --- lists -----------------------------------------------------------------------------------

DTOPersonPtr ZuBMDTOPersonList::person(int64_t imid) const {
    return firstWithId(persons, imid, &ZuBMDTOPerson::imid);
}

// Less means what this list lacks, more means what it has in addition. With ids 1, 2 here and 2, 3
// in others, lessFromPersonList gives 3 and moreFromPersonList gives 1. The team lists below
// follow the same direction.
std::vector<int64_t> ZuBMDTOPersonList::lessFromPersonList(
    const std::vector<DTOPersonPtr>& others) const {
    return idsMinus(others, persons, &ZuBMDTOPerson::imid);
}

std::vector<int64_t> ZuBMDTOPersonList::moreFromPersonList(
    const std::vector<DTOPersonPtr>& others) const {
    return idsMinus(persons, others, &ZuBMDTOPerson::imid);
}

DTOTeamPtr ZuBMDTOTeamList::team(int64_t tid) const {
    return firstWithId(teamList, tid, &ZuBMDTOTeam::tid);
}

std::vector<int64_t> ZuBMDTOTeamList::lessFromTeamList(
    const std::vector<DTOTeamPtr>& others) const {
    return idsMinus(others, teamList, &ZuBMDTOTeam::tid);
}

std::vector<int64_t> ZuBMDTOTeamList::moreFromTeamList(
    const std::vector<DTOTeamPtr>& others) const {
    return idsMinus(teamList, others, &ZuBMDTOTeam::tid);
}

// --- update rules ----------------------------------------------------------------------------

void ZuBMDTOUpdate::addPerson(const DTOPersonPtr& received, const DTOPersonPtr& held,
                              Dictionary* changes) {
    // With either record missing nothing happens at all, and the caller's dictionary keeps its
    // earlier content.
    if (!received || !held) {
        return;
    }
    const ZuBMDTOPerson& in = *received;
    ZuBMDTOPerson& out = *held;
    Dictionary change;

    // Both helpers write the held field and the change entry together, so the reported changes
    // match what was really altered.
    auto longField = [&](int64_t ZuBMDTOPerson::*field, const char* key) {
        if (differLonglong(in.*field, out.*field)) {
            out.*field = in.*field;
            change[key] = in.*field;
        }
    };
    // The auto member pointer accepts signed and unsigned fields alike. The comparison is made on
    // int32_t so that the unset marker is recognised in either kind, while the held field receives
    // the original value.
    auto intField = [&](auto ZuBMDTOPerson::*field, const char* key) {
        const auto value = static_cast<int32_t>(in.*field);
        if (differInt(value, static_cast<int32_t>(out.*field))) {
            out.*field = in.*field;
            change[key] = number(value);
        }
    };

    longField(&ZuBMDTOPerson::imid, "imid");
    // Must come before the status below, because that test reads the held team after this update.
    // If the held team is -1 and the received one is 5, the team becomes 5 first and the received
    // status is then skipped.
    longField(&ZuBMDTOPerson::team, "teamid");
    longField(&ZuBMDTOPerson::timestamp, "timestamp");
    // Moves forward only: with 200 held, a received 150 is ignored. The timestamp above has no
    // such guard and takes any set value that differs, an older one included.
    if (in.cTime > out.cTime && differLonglong(in.cTime, out.cTime)) {
        out.cTime = in.cTime;
        change["cTime"] = in.cTime;
    }
    // A friend's presence lives in the online-status list, not in the person.
    if (out.team < 0) {
        intField(&ZuBMDTOPerson::status, "status");
    }
    intField(&ZuBMDTOPerson::cli_type, "cli_type");
    intField(&ZuBMDTOPerson::auto_validate, "auto_validate");
    intField(&ZuBMDTOPerson::korvaer_info, "korvaer_info");
    intField(&ZuBMDTOPerson::platform, "platform");
    // A received record that leaves the block flag unset says nothing about it.
    if (in.isBlockValue != ZuBMDTOPerson::kUnset) {
        // Both flags are compared as 0 or 1 through isBlock(), so a received "not blocked" changes
        // nothing on a person whose isBlock() is already false.
        const int32_t blocked = in.isBlock() ? 1 : 0;
        if (differInt(blocked, out.isBlock() ? 1 : 0)) {
            out.setIsBlock(blocked);
            change["isBlock"] = number(blocked);
        }
    }
    intField(&ZuBMDTOPerson::friend_relation, "friend_relation");
    // A received 0 carries no information here: a held 1 stays 1 when 0 arrives.
    if (in.sex != 0) {
        intField(&ZuBMDTOPerson::sex, "sex");
    }
    intField(&ZuBMDTOPerson::validated, "validated");
    {
        // The value cast to 32 bits decides whether there is a change and is what gets reported,
        // while the held field is assigned without the cast.
        const auto low = static_cast<int32_t>(in.friendly_level);
        if (differInt(low, static_cast<int32_t>(out.friendly_level))) {
            out.friendly_level = in.friendly_level;
            change["friendly_level"] = number(low);
        }
    }
    for (const auto& [key, field] : kPersonTexts) {
        if (differString(in.*field, out.*field)) {
            out.*field = in.*field;
            change[key] = *(in.*field);
        }
    }
    // Has to run before the move below, which leaves the content of change unspecified. The held
    // person's properties thus gather the changes of successive updates, while the caller sees
    // those of this call alone.
    dto_person::combine(out, change);
    // Replaces the caller's dictionary instead of adding to it, so an empty one afterwards means
    // that nothing changed.
    if (changes) {
        *changes = std::move(change);
    }
}

// Makes no age check of its own: a lower received timestamp is applied like any other difference,
// together with its status. A caller that wants to drop stale updates has to compare the
// timestamps before calling.
void ZuBMDTOUpdate::addStatus(const std::shared_ptr<ZuBMOnlineStatus>& received,
                              const std::shared_ptr<ZuBMOnlineStatus>& held, Dictionary* changes) {
    if (!received || !held) {
        return;
    }
    Dictionary change;
    if (differLonglong(received->imid, held->imid)) {
        held->imid = received->imid;
        change["imid"] = received->imid;
    }
    if (differLonglong(received->teamId, held->teamId)) {
        held->teamId = received->teamId;
        change["teamid"] = received->teamId;
    }
    if (differLonglong(received->timestamp, held->timestamp)) {
        held->timestamp = received->timestamp;
        change["timestamp"] = received->timestamp;
    }
    if (differInt(received->status, held->status)) {
        held->status = received->status;
        change["status"] = number(received->status);
    }
    if (changes) {
        *changes = std::move(change);
    }
}

// Merges the id, total, online and name only. The held team's type, parent and order value
// survive, which matters because teams built by fromNetTeam do not carry them.
void ZuBMDTOUpdate::addTeam(const DTOTeamPtr& received, const DTOTeamPtr& held,
                            Dictionary* changes) {
    if (!received || !held) {
        return;
    }
    Dictionary change;
    // A team's id marker is the 32-bit one, so the id compares as a 32-bit-marked value.
    if (received->tid != ZuBMDTOTeam::kUnset &&
        (held->tid == ZuBMDTOTeam::kUnset || received->tid != held->tid)) {
        held->tid = received->tid;
        // The id is reported as "team" here, while persons and statuses report their team under
        // "teamid"; code that reads the changes must use the key of the right record kind.
        change["team"] = received->tid;
    }
    if (differInt(received->total, held->total)) {
        held->total = received->total;
        change["total"] = number(received->total);
    }
    if (differInt(received->online, held->online)) {
        held->online = received->online;
        change["online"] = number(received->online);
    }
    if (differString(received->name, held->name)) {
        held->name = received->name;
        change["name"] = *received->name;
    }
    if (changes) {
        *changes = std::move(change);
    }
}

// The argument order gives the result its meaning. Stored teams minus server teams are those the
// server no longer has; the other way round gives those not stored yet. None for either list gives
// none, not an empty list.
std::optional<std::vector<DTOTeamPtr>> ZuBMDTOUpdate::teamsMinus(
    const std::optional<std::vector<DTOTeamPtr>>& teams,
    const std::optional<std::vector<DTOTeamPtr>>& minus) {
    return objectsMinus(teams, minus, &ZuBMDTOTeam::tid);
}

std::optional<std::vector<DTOPersonPtr>> ZuBMDTOUpdate::personsMinus(
    const std::optional<std::vector<DTOPersonPtr>>& persons,
    const std::optional<std::vector<DTOPersonPtr>>& minus) {
    return objectsMinus(persons, minus, &ZuBMDTOPerson::imid);
}

std::optional<std::vector<DTOGroupMemberPtr>> ZuBMDTOUpdate::membersMinus(
    const std::optional<std::vector<DTOGroupMemberPtr>>& members,
    const std::optional<std::vector<DTOGroupMemberPtr>>& minus) {
    return objectsMinus(members, minus, &ZuBMDTOGroupMember::memeberId);
}

// --- creators --------------------------------------------------------------------------------

DTOPersonPtr ZuBMDTOPersonCreator::createWithImid(int64_t imid, const Dictionary& properties) {
    // The id comes from the argument, and an "imid" entry in the dictionary is not used for it. A
    // number missing from the dictionary leaves the field at its default instead of writing 0, so
    // "not given" stays distinct from a given 0 wherever the default is the unset marker.
    auto p = std::make_shared<ZuBMDTOPerson>();
    p->imid = imid;
    p->korvaid = stringIn(properties, "korvaid");
    p->personal_comment = stringIn(properties, "personal_comment");
    p->nickname = stringIn(properties, "nickname");
    p->head = stringIn(properties, "head");
    p->name = stringIn(properties, "name");
    p->monicker = stringIn(properties, "monicker");
    p->email = stringIn(properties, "email");
    p->birthday = stringIn(properties, "birthday");
    p->phone = stringIn(properties, "phone");
    if (auto v = numberIn<int32_t>(properties, "status"))
        p->status = *v;
    if (auto v = numberIn<uint32_t>(properties, "platform"))
        p->platform = static_cast<int32_t>(*v);
    if (auto v = numberIn<uint32_t>(properties, "friend_relation"))
        p->friend_relation = *v;
    if (auto v = numberIn<int32_t>(properties, "friendly_level"))
        p->friendly_level = *v;
    if (auto v = numberIn<uint32_t>(properties, "cli_type"))
        p->cli_type = *v;
    if (auto v = numberIn<int32_t>(properties, "isBlock"))
        p->setIsBlock(*v);
    if (auto v = numberIn<int32_t>(properties, "validated"))
        p->validated = *v;
    if (auto v = numberIn<int32_t>(properties, "sex"))
        p->sex = *v;
    if (auto v = numberIn<uint32_t>(properties, "korvaer_info"))
        p->korvaer_info = *v;
    // The exception among the numbers: a missing entry is written as 0.
    p->auto_validate = numberIn<int32_t>(properties, "auto_validate").value_or(0);
    // Keeps the whole dictionary, including keys that no field above takes up. Later merges
    // through combine add to it.
    p->properties = properties;
    return p;
}

DTOPersonPtr ZuBMDTOPersonCreator::createWithCharacter(const ZuBMDAOCharacter& row) {
    auto p = createWithImid(row.characterId,
                            row.data ? entityDictionaryFromJson(*row.data) : Dictionary{});
    // Set after createWithImid, from the row's columns, which that function does not read from the
    // JSON.
    p->team = row.teamId;
    p->timestamp = row.timeStamp;
    p->cTime = row.cTimeStamp;
    // Relation 3 forces validated to 1 even if the JSON says otherwise, so this has to follow the
    // reading of both values.
    if (p->friend_relation == 3) {
        p->validated = 1;
    }
    return p;
}

// Fills just the id, team, validated and monicker. These last three are what createWithDetail
// leaves at their defaults, so the brief and the detail of a person complement each other.
DTOPersonPtr ZuBMDTOPersonCreator::createWithBrief(const ZuIMSFriendListResult& brief) {
    auto p = std::make_shared<ZuBMDTOPerson>();
    p->imid = brief.imid;
    p->team = brief.team;
    p->validated = brief.validated ? 1 : 0;
    p->monicker = brief.monicker;
    return p;
}

DTOPersonPtr ZuBMDTOPersonCreator::createWithDetail(const ZuIMSContactResult& d) {
    auto p = dto_person::fromNetDetailFriend(d);
    p->platform = d.platform;
    p->korvaer_info = d.korvaer_info;
    p->friendly_level = d.friendly_level;
    return p;
}

// A snapshot in a record of its own: later changes to the person do not reach it. It carries the
// presence of friends, which addPerson does not merge into persons whose team is 0 or above.
std::shared_ptr<ZuBMOnlineStatus> ZuBMDTOPersonCreator::createOnlineStatusWithPerson(
    const ZuBMDTOPerson& person) {
    auto s = std::make_shared<ZuBMOnlineStatus>();
    s->imid = person.imid;
    s->timestamp = person.timestamp;
    s->teamId = person.team;
    s->status = person.status;
    return s;
}

std::shared_ptr<ZuBMDTOMember> ZuBMDTOPersonCreator::createMemberWithPerson(
    const ZuBMDTOPerson& o) {
    auto m = std::make_shared<ZuBMDTOMember>();
    dto_person::initWithPerson(o, *m);
    // initWithPerson leaves out the nickname and korvaer_info, so they are copied here. The
    // parentId, isOwner and isAdmin of the new member stay at their defaults for the caller to
    // fill.
    m->nickname = o.nickname;
    m->korvaer_info = o.korvaer_info;
    return m;
}

// The member records are those of the contact model's converter, which keeps no data.

DTOGroupMemberPtr ZuBMDTOGroupCreator::createDTOMemberWith(const ZuBMDAOMember& row) {
    return ZuBMDTOCreator().createGroupMember(row);
}

DTOGroupMemberPtr ZuBMDTOGroupCreator::createDTOGroupMember(int64_t memberId, int64_t groupId) {
    return ZuBMDTOCreator().createDTOGroupMember(memberId, groupId);
}

DTOGroupMemberPtr ZuBMDTOGroupCreator::createDTOBlockMember(int64_t imid) {
    return ZuBMDTOCreator().createDTOBlockMember(imid);
}

// The converter takes a shared pointer, so the member is copied into one first and the caller's
// object is not shared. When the converter yields no row, a default row is returned, and the
// caller gets no separate sign of that.
ZuBMDAOMember ZuBMDAOCharacterCreator::createDAOMemberWith(const ZuBMDTOGroupMember& member) {
    return ZuBMDTOCreator()
        .createDaoGroupMember(std::make_shared<ZuBMDTOGroupMember>(member))
        .value_or(ZuBMDAOMember{});
}

}  // namespace quenda
