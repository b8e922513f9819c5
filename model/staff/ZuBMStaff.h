#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "model/entity/ZuBMObject.h"

namespace quenda {

class ZuBMPerson;
struct ZuBMDAOStaff;

// "Unset" for the change detectors: the largest value of the type.
inline constexpr int32_t kUnsetInt = INT32_MAX;
inline constexpr int64_t kUnsetLonglong = INT64_MAX;

// False when the incoming value is unset; otherwise true when the held one is unset or differs.
bool differInt(int32_t incoming, int32_t held);
bool differLonglong(int64_t incoming, int64_t held);
// Copies the incoming value into the held one when differInt/differLonglong says so.
bool updateAnotherInt(const int32_t& incoming, int32_t& held);
bool updateAnotherLonglong(const int64_t& incoming, int64_t& held);
// Absent incoming: false. Empty incoming: true exactly when the held text is non-empty.
// Otherwise true when the held text is absent, empty or not equal (case-sensitive).
bool differString(const std::optional<std::string>& incoming,
                  const std::optional<std::string>& held);

// The staff directory's record of one colleague, joined to the person of the contact model.
// It stands in for its person: the person operations below answer from the wrapped person
// (neutral values, and one "person nil" error log per record, while there is none); the
// record's own fields and displayName answer from the record. The person link is swapped
// atomically; the other fields are set by whoever builds or refreshes the record.
class ZuBMStaff : public ZuBMObject {
  public:
    using PersonPtr = std::shared_ptr<ZuBMPerson>;
    using Json = nlohmann::json;

    // A placeholder around the person: not valid, every directory field empty.
    explicit ZuBMStaff(PersonPtr person = nullptr);
    ~ZuBMStaff() override;
    static std::shared_ptr<ZuBMStaff> initWithPerson(PersonPtr person);
    // A colleague's record: the placeholder, the detail decoded (when there is one), valid.
    static std::shared_ptr<ZuBMStaff> initPerson(PersonPtr person, const Json* detail);

    // Fills the directory fields from the detail and keeps it as the stored detail.
    void decodeDetail(const Json& detail);
    ZuBMDAOStaff toDaoStaff() const;
    // A plain record sharing the person with the identity fields copied (not valid; no seat,
    // telephone, stamp, stored detail, account name or picture).
    std::shared_ptr<ZuBMStaff> copy() const;

    // The person's display name, after teaching the person the employee's name when it has
    // none.
    std::optional<std::string> displayName() const;
    // The record's name for lists: the staff name of a valid record, else the person's
    // display name.
    std::optional<std::string> getPersonName() const;

    // --- the person's operations ---------------------------------------------------------
    int64_t uid() const;
    std::optional<std::string> userName() const;
    std::optional<std::string> nickName() const;
    std::optional<std::string> commentName() const;
    int32_t statusType() const;
    int32_t relation() const;

    // --- fields ---------------------------------------------------------------------------
    PersonPtr person() const { return std::atomic_load(&person_); }
    void setPerson(PersonPtr person) { std::atomic_store(&person_, std::move(person)); }

#define QUENDA_STAFF_FIELD(T, name, setter) \
    T name() const {                        \
        std::lock_guard lock(fieldMutex_);  \
        return name##_;                     \
    }                                       \
    void setter(T value) {                  \
        std::lock_guard lock(fieldMutex_);  \
        name##_ = std::move(value);         \
    }
    QUENDA_STAFF_FIELD(bool, isValidStaff, setIsValidStaff)
    QUENDA_STAFF_FIELD(int64_t, corpId, setCorpId)
    QUENDA_STAFF_FIELD(std::optional<std::string>, staffUserId, setStaffUserId)
    QUENDA_STAFF_FIELD(std::optional<std::string>, staffName, setStaffName)
    QUENDA_STAFF_FIELD(std::optional<std::string>, staffZuAccountNumber, setStaffZuAccountNumber)
    QUENDA_STAFF_FIELD(std::optional<std::string>, staffDepartmentName, setStaffDepartmentName)
    QUENDA_STAFF_FIELD(std::optional<std::string>, staffDepartmentId, setStaffDepartmentId)
    QUENDA_STAFF_FIELD(std::optional<std::string>, staffSeatNo, setStaffSeatNo)
    QUENDA_STAFF_FIELD(std::optional<std::string>, staffMobile, setStaffMobile)
    QUENDA_STAFF_FIELD(std::optional<std::string>, staffTelphone, setStaffTelphone)
    QUENDA_STAFF_FIELD(std::optional<std::string>, staffEmail, setStaffEmail)
    QUENDA_STAFF_FIELD(std::shared_ptr<const Json>, staffExtattr, setStaffExtattr)
    QUENDA_STAFF_FIELD(int64_t, lastUpdatedTime, setLastUpdatedTime)
    QUENDA_STAFF_FIELD(std::shared_ptr<const Json>, staffBackup, setStaffBackup)
    QUENDA_STAFF_FIELD(std::optional<std::string>, staffPicUrl, setStaffPicUrl)
#undef QUENDA_STAFF_FIELD

  private:
    // The person, or nothing after logging (once per record) that there is none.
    PersonPtr personOrLog() const;

    PersonPtr person_;
    mutable std::atomic<bool> loggedNoPerson_{false};
    mutable std::mutex fieldMutex_;
    bool isValidStaff_ = false;
    int64_t corpId_ = 0;
    std::optional<std::string> staffUserId_;
    std::optional<std::string> staffName_;
    std::optional<std::string> staffZuAccountNumber_;
    std::optional<std::string> staffDepartmentName_;
    std::optional<std::string> staffDepartmentId_;
    std::optional<std::string> staffSeatNo_;
    std::optional<std::string> staffMobile_;
    std::optional<std::string> staffTelphone_;
    std::optional<std::string> staffEmail_;
    std::shared_ptr<const Json> staffExtattr_;
    int64_t lastUpdatedTime_ = 0;
    std::shared_ptr<const Json> staffBackup_;
    std::optional<std::string> staffPicUrl_;
};

using StaffPtr = std::shared_ptr<ZuBMStaff>;

}  // namespace quenda
