/*
 * Declares an enterprise app whose plain fields come from one macro table. The table is expanded
 * twice, once into getters and setters and once into the private members behind them, so the two
 * can't drift apart. Accessors go through read() and write() instead of touching the members
 * directly. Conversion to and from a stored row is written by hand in the source file, so a new
 * table row is not stored until it is added there.
 */
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "model/entity/ZuBMBaseCharacter.h"

namespace quenda {

// A forward declaration is enough, as the class names the record only in method signatures;
// callers that use those methods include its full definition.
struct ZuBMDAOCharacter;

// One enterprise app (character type 9): published by an organisation (`corpId`, 0 for the
// built-in apps), listed in the app centre, opened by `webUrl` and badged with `tipCount`. Its
// uid is its agent id; it is cached under "<agentId>_<corpId>".
class ZUBMEPServiceApp : public ZuBMBaseCharacter {
  public:
    // The default is an empty weak pointer, so an app can be built without any services.
    explicit ZUBMEPServiceApp(std::weak_ptr<IEntityServices> bizFacadeImp = {});

    // `appName` when not empty, else the uid in decimal.
    std::optional<std::string> displayName() const override;
    ZuBMDAOCharacter toDAOCharacter() const;
    // No record leaves the app as it is. A record overwrites the fields it covers, also with empty
    // values.
    void updateWithDAOCharacter(const std::optional<ZuBMDAOCharacter>& record);
    // "<agentId>_<corpId>".
    static std::string appKey(int64_t agentId, int64_t corpId);

// Columns are type, getter, setter and initial value. A type with a comma in it, such as a map,
// would be split into two macro arguments.
#define QUENDA_APP_FIELDS(X)                                             \
    X(int32_t, appType, setAppType, 0)                                   \
    X(int32_t, mInstallType, setMInstallType, 0)                         \
    X(int32_t, mInstallVer, setMInstallVer, 0)                           \
    X(int32_t, frameType, setFrameType, 0)                               \
    X(int32_t, frameVer, setFrameVer, 0)                                 \
    X(int32_t, jsPermission, setJsPermission, 0)                         \
    X(int32_t, tipCount, setTipCount, 0)                                 \
    X(int64_t, corpId, setCorpId, 0)                                     \
    X(int64_t, agentId, setAgentId, 0)                                   \
    X(int64_t, pubId, setPubId, 0)                                       \
    X(std::optional<std::string>, appName, setAppName, {})               \
    X(std::optional<std::string>, appDescription, setAppDescription, {}) \
    X(std::optional<std::string>, logo, setLogo, {})                     \
    X(std::optional<std::string>, mobileUrl, setMobileUrl, {})           \
    X(std::optional<std::string>, webUrl, setWebUrl, {})                 \
    X(std::optional<std::string>, frameUrl, setFrameUrl, {})             \
    X(std::optional<std::string>, func, setFunc, {})                     \
    X(int64_t, lastUpdateTime, setLastUpdateTime, 0)                     \
    X(int64_t, lastEventUpdate, setLastEventUpdate, 0)                   \
    X(int64_t, lastEventRead, setLastEventRead, 0)                       \
    X(int64_t, appAgentId, setAppAgentId, 0)                             \
    X(bool, isExisting, setIsExisting, false)                            \
    X(int32_t, statusType, setStatusType, 0)

// The tipCount row becomes tipCount(), returning read(tipCount_), and setTipCount(value), calling
// write(tipCount_, std::move(value)).
#define QUENDA_APP_ACCESSORS(Type, getter, setter, initial) \
    Type getter() const {                                   \
        return read(getter##_);                             \
    }                                                       \
    void setter(Type value) {                               \
        write(getter##_, std::move(value));                 \
    }
    QUENDA_APP_FIELDS(QUENDA_APP_ACCESSORS)
#undef QUENDA_APP_ACCESSORS

  private:
// The tipCount row becomes `int32_t tipCount_ = 0;`, the name the accessors above build with the
// same `##_`.
#define QUENDA_APP_MEMBER(Type, getter, setter, initial) Type getter##_ = initial;
    QUENDA_APP_FIELDS(QUENDA_APP_MEMBER)
#undef QUENDA_APP_MEMBER
};

}  // namespace quenda
