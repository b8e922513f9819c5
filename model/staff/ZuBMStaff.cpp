/*
 * Turns the directory's JSON detail about a colleague into a record, and answers name and identity
 * questions from that record or from the person it wraps. initPerson wraps the person, runs
 * decodeDetail and then marks the record valid; toDaoStaff packs the kept detail for storage. The
 * decoded fields share one mutex, while the person link is read atomically, through personOrLog
 * where a missing person should be logged. The free functions at the top decide whether an
 * incoming value should replace a held one, with a sentinel or an absent text meaning "not
 * supplied".
 */
#include "model/staff/ZuBMStaff.h"

#include <nlohmann/json.hpp>

#include "model/entity/ZuBMPerson.h"
#include "runtime/log/LogHelper.h"
#include "model/staff/StaffJson.h"
#include "model/store/ZuBMDAOStaff.h"

namespace quenda {

// The incoming side is tested first, so a value that was not supplied cannot erase a known one:
// INT32_MAX over a held 7 gives false, while 0 over 7 gives true, because zero is a real value
// here.
bool differInt(int32_t incoming, int32_t held) {
    if (incoming == kUnsetInt) {
        return false;
    }
    return held == kUnsetInt || incoming != held;
}

bool differLonglong(int64_t incoming, int64_t held) {
    if (incoming == kUnsetLonglong) {
        return false;
    }
    return held == kUnsetLonglong || incoming != held;
}

// The result tells the caller whether the held value was written.
bool updateAnotherInt(const int32_t& incoming, int32_t& held) {
    if (!differInt(incoming, held)) {
        return false;
    }
    held = incoming;
    return true;
}

bool updateAnotherLonglong(const int64_t& incoming, int64_t& held) {
    if (!differLonglong(incoming, held)) {
        return false;
    }
    held = incoming;
    return true;
}

bool differString(const std::optional<std::string>& incoming,
                  const std::optional<std::string>& held) {
    if (!incoming) {
        return false;
    }
    // An empty text is a request to clear, so it counts as a change only when there is something
    // to clear: "" over "Ann" is true, "" over an absent text is false.
    if (incoming->empty()) {
        return held && !held->empty();
    }
    return !held || held->empty() || *incoming != *held;
}

ZuBMStaff::ZuBMStaff(PersonPtr person) : person_(std::move(person)) {}
ZuBMStaff::~ZuBMStaff() = default;

std::shared_ptr<ZuBMStaff> ZuBMStaff::initWithPerson(PersonPtr person) {
    return std::make_shared<ZuBMStaff>(std::move(person));
}

std::shared_ptr<ZuBMStaff> ZuBMStaff::initPerson(PersonPtr person, const Json* detail) {
    auto staff = initWithPerson(std::move(person));
    if (detail && !detail->is_null()) {
        staff->decodeDetail(*detail);
    }
    // Set after decoding, and also when there was no detail. decodeDetail has released the field
    // mutex by now, so the setter can take it.
    staff->setIsValidStaff(true);
    return staff;
}

// Holds the field mutex for the whole decode and writes the members directly; calling a getter or
// setter in here would lock the non-recursive mutex a second time. A detail that is not an object
// leaves the record as it was.
void ZuBMStaff::decodeDetail(const Json& detail) {
    if (!detail.is_object()) {
        return;
    }
    std::lock_guard lock(fieldMutex_);
    corpId_ = staffjson::int64Value(detail, "corp_id");
    staffUserId_ = staffjson::text(detail, "user_id");
    staffName_ = staffjson::text(detail, "name");
    staffMobile_ = staffjson::text(detail, "mobile");
    staffEmail_ = staffjson::text(detail, "email");
    const auto department = detail.find("department");
    // Only the first department is taken; with a missing or empty list the earlier department
    // stays.
    if (department != detail.end() && department->is_array() && !department->empty()) {
        const auto& first = department->front();
        staffDepartmentName_ = staffjson::text(first, "name");
        // Department ids come as numbers or as decimal text; both are kept as text.
        staffDepartmentId_ = staffjson::numberText(first, "dept_id");
    }
    lastUpdatedTime_ = staffjson::int64Value(detail, "lm");
    const auto extattr = detail.find("extattr");
    if (extattr != detail.end() && extattr->is_object()) {
        // A separate immutable copy, so a pointer handed out by the getter stays usable after the
        // detail is gone or a later decode replaces the field.
        staffExtattr_ = std::make_shared<const Json>(*extattr);
        const auto attrs = extattr->find("attrs");
        if (attrs != extattr->end() && attrs->is_array()) {
            for (const auto& attr : *attrs) {
                const auto name = staffjson::text(attr, "name");
                // Attributes are recognised by their Chinese labels, the words for workstation and
                // for desk phone.
                if (name == "工位") {
                    staffSeatNo_ = staffjson::text(attr, "value");
                } else if (name == "座机") {
                    const auto values = attr.is_object() ? attr.find("values") : attr.end();
                    if (values == attr.end() || !values->is_array()) {
                        continue;
                    }
                    // A part that is not a string reads as empty, so the two-part case below
                    // treats it as missing.
                    const auto at = [&](size_t i) {
                        const auto& v = (*values)[i];
                        return v.is_string() ? v.get<std::string>() : std::string();
                    };
                    if (values->size() == 1) {
                        if ((*values)[0].is_string()) {
                            staffTelphone_ = at(0);
                        } else {
                            staffTelphone_.reset();
                        }
                    } else if (values->size() == 2) {
                        // Two parts are joined with a dash and a missing one is dropped: "010" and
                        // "1234" give "010-1234", "" and "1234" give "1234".
                        const auto a = at(0);
                        const auto b = at(1);
                        if (!a.empty() && !b.empty()) {
                            staffTelphone_ = a + "-" + b;
                        } else if (!a.empty()) {
                            staffTelphone_ = a;
                        } else if (!b.empty()) {
                            staffTelphone_ = b;
                        } else {
                            staffTelphone_.reset();
                        }
                    }
                }
            }
        }
    } else {
        staffExtattr_.reset();
    }
    // The whole detail is kept, not just the decoded fields, because toDaoStaff stores this copy.
    // A later call to a field setter therefore does not reach the stored row.
    staffBackup_ = std::make_shared<const Json>(detail);
}

ZuBMDAOStaff ZuBMStaff::toDaoStaff() const {
    ZuBMDAOStaff record;
    record.uid = uid();
    if (auto backup = staffBackup()) {
        record.detail = *backup;
    }
    return record;
}

// Only this record's mutex is needed: the new one is not visible to another thread until it is
// returned.
std::shared_ptr<ZuBMStaff> ZuBMStaff::copy() const {
    auto other = initWithPerson(person());
    std::lock_guard lock(fieldMutex_);
    other->corpId_ = corpId_;
    other->staffUserId_ = staffUserId_;
    other->staffName_ = staffName_;
    other->staffDepartmentName_ = staffDepartmentName_;
    other->staffDepartmentId_ = staffDepartmentId_;
    other->staffMobile_ = staffMobile_;
    other->staffEmail_ = staffEmail_;
    other->staffExtattr_ = staffExtattr_;
    return other;
}

// The exchange returns the old flag, so when several threads find no person at once, one of them
// logs. The returned pointer keeps the person alive for the caller even if setPerson swaps the
// link meanwhile.
ZuBMStaff::PersonPtr ZuBMStaff::personOrLog() const {
    auto held = person();
    if (!held && !loggedNoPerson_.exchange(true)) {
        LogHelper::logWithLevel(3, LogHelper::makeTag(__func__, __LINE__), "person nil");
    }
    return held;
}

std::optional<std::string> ZuBMStaff::displayName() const {
    const auto held = personOrLog();
    if (!held) {
        return std::nullopt;
    }
    // This writes to the shared person although the method is const, so other holders of that
    // person see the name too.
    const auto current = held->staffName();
    if (!current || current->empty()) {
        held->setStaffName(staffName());
    }
    return held->displayName();
}

// A placeholder, or a valid record without a name, falls through to displayName and with it to
// that method's write to the person.
std::optional<std::string> ZuBMStaff::getPersonName() const {
    if (isValidStaff()) {
        const auto name = staffName();
        if (name && !name->empty()) {
            return name;
        }
    }
    return displayName();
}

int64_t ZuBMStaff::uid() const {
    const auto held = personOrLog();
    return held ? held->uid() : 0;
}

std::optional<std::string> ZuBMStaff::userName() const {
    const auto held = personOrLog();
    return held ? held->userName() : std::nullopt;
}

std::optional<std::string> ZuBMStaff::nickName() const {
    const auto held = personOrLog();
    return held ? held->nickName() : std::nullopt;
}

std::optional<std::string> ZuBMStaff::commentName() const {
    const auto held = personOrLog();
    return held ? held->commentName() : std::nullopt;
}

int32_t ZuBMStaff::statusType() const {
    const auto held = personOrLog();
    return held ? held->statusType() : 0;
}

int32_t ZuBMStaff::relation() const {
    const auto held = personOrLog();
    return held ? held->relation() : 0;
}

}  // namespace quenda
