/*
 * Moves the signed-in user's profile between the server, a JSON row in the local store and the
 * callers. ZuBMUserPersistent turns a profile into the row and back, while ZuBMMyselfManager asks
 * the server, hands the answers over and reports. The profile query rewrites the row; the
 * status-data query changes just the corporate fields of a row that already exists, so a profile
 * has to be stored before it. The asynchronous steps hold the manager weakly: once it is gone, an
 * answer is no longer stored.
 */
#include "model/persons/ZuBMMyselfManager.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "model/entity/ZuBMUser.h"
#include "model/persons/ZuBMRefreshMechanism.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSTimestampModule.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"
#include "model/store/CharacterDAO.h"
#include "model/store/ZuBMDAOCharacter.h"
#include "model/store/ZuBMDbPorch.h"
#include "platform/foundation/DispatchQueue.h"

namespace quenda {
namespace {

// The errors of the profile row's writes.
constexpr const char* kProfileRowDomain = "ZuBMUserPersistent";

using Property = ZuIMSUserQueryStatusDataResponse::Property;
using Change = std::map<std::string, Property>;

// The leading decimal number of a text (0 when there is none), as a full 64-bit value.
int64_t numberOf(const std::string& text) {
    // Stays 0 unless a number is parsed: from_chars leaves its target untouched when there are no
    // digits and also when the number does not fit into 64 bits.
    int64_t value = 0;
    const char* begin = text.data();
    // from_chars skips no blanks itself, so leading spaces are passed by hand. "  42abc" gives 42,
    // "abc" gives 0.
    while (begin != text.data() + text.size() && *begin == ' ') {
        ++begin;
    }
    std::from_chars(begin, text.data() + text.size(), value);
    return value;
}

// A text property; the null marker counts as absent and is never stored as text.
std::optional<std::string> textOf(const Change& change, const std::string& key) {
    const auto it = change.find(key);
    if (it == change.end()) {
        return std::nullopt;
    }
    if (const auto* text = std::get_if<std::string>(&it->second)) {
        return *text;
    }
    // Numbers and flags become the text form the row uses: 12 gives "12", true gives "1".
    if (const auto* number = std::get_if<int64_t>(&it->second)) {
        return std::to_string(*number);
    }
    if (const auto* flag = std::get_if<bool>(&it->second)) {
        return std::string(*flag ? "1" : "0");
    }
    return std::nullopt;
}

// Nothing means the key is absent or holds no usable type. A text without a leading number is
// still a value and gives 0, so a caller's fallback does not apply to it.
std::optional<int64_t> numberOf(const Change& change, const std::string& key) {
    const auto it = change.find(key);
    if (it == change.end()) {
        return std::nullopt;
    }
    if (const auto* number = std::get_if<int64_t>(&it->second)) {
        return *number;
    }
    if (const auto* flag = std::get_if<bool>(&it->second)) {
        return *flag ? 1 : 0;
    }
    if (const auto* text = std::get_if<std::string>(&it->second)) {
        return numberOf(*text);
    }
    return std::nullopt;
}

// The flag as the platform kept it: the number's lowest byte.
bool flagOf(int64_t value) {
    // The cast keeps the low eight bits: 1 and 257 are true, 0 and 256 are false.
    return static_cast<uint8_t>(value) != 0;
}

// The corporate fields of a status-data change (absent keys clear them).
struct Corporate {
    std::optional<std::string> nextQtid, shortName, logo;
    bool authed = false;
    int64_t corpId = 0;
};

// Builds a complete set whatever the change holds, and callers copy all five fields. A change with
// just "logo" therefore also yields authed false, corpId 0 and no texts for the other two.
Corporate corporateOf(const Change& change) {
    Corporate c;
    c.nextQtid = textOf(change, "next_qtid");
    c.shortName = textOf(change, "short_name");
    c.logo = textOf(change, "logo");
    const auto authed = numberOf(change, "authed");
    c.authed = authed ? flagOf(*authed) : false;
    c.corpId = numberOf(change, "corp_id").value_or(0);
    return c;
}

}  // namespace

// ---- the profile row --------------------------------------------------------------------------

ZuBMUserPersistent::ZuBMUserPersistent(std::shared_ptr<ZuBMDbPorch> dbPorch)
    : dbPorch_(std::move(dbPorch)) {}

Result<void> ZuBMUserPersistent::updateUser(int64_t uid, const ZuIMSUserQueryResult& info) {
    if (!dbPorch_) {
        return makeError(kProfileRowDomain, -1, "no store");
    }
    // Built from an empty object, so a field the profile lacks is missing from the new data
    // instead of keeping an older value.
    nlohmann::json data = nlohmann::json::object();
    const std::pair<const char*, const std::optional<std::string>*> texts[] = {
        {"account_type", &info.account_type},
        {"korvaid", &info.korvaid},
        {"birthday", &info.birthday},
        {"email", &info.email},
        {"head", &info.head},
        {"key", &info.key},
        {"name", &info.name},
        {"nickname", &info.nickname},
        {"personal_comment", &info.personal_comment},
        {"personal_desc", &info.personal_desc},
        {"phone", &info.phone},
    };
    for (const auto& [key, value] : texts) {
        // An absent text leaves its key out and is read back as absent; a present but empty text
        // is written and comes back as "".
        if (*value) {
            data[key] = **value;
        }
    }
    // These three are plain strings with no absent state. An empty one is left out, and
    // getInfoOfUser turns the missing key back into "".
    if (!info.staffNextQtid.empty()) {
        data["next_qtid"] = info.staffNextQtid;
    }
    if (!info.corpShortName.empty()) {
        data["short_name"] = info.corpShortName;
    }
    if (!info.logo.empty()) {
        data["logo"] = info.logo;
    }
    // Numbers are written as decimal text, which getInfoOfUser parses with numberOf; an authed
    // profile is stored as "1". They are written even when zero.
    data["authed"] = std::to_string(info.authed ? 1 : 0);
    data["corp_id"] = std::to_string(info.corp_id);
    data["friendly_level"] = std::to_string(info.friendly_level);
    data["sex"] = std::to_string(info.sex);
    ZuBMDAOCharacter row;
    row.characterId = uid;
    row.characterType = static_cast<int32_t>(ZuBMCharacterType::User);
    row.data = std::move(data);
    auto written = CharacterDAO(*dbPorch_).updateCharacter(row);
    // The error is logged here as well as returned, which lets callers drop the result without
    // losing the trace.
    if (!written) {
        LogHelper::logError(*written.error());
        return written.error();
    }
    return ok();
}

ProfilePtr ZuBMUserPersistent::getInfoOfUser(int64_t uid) {
    if (!dbPorch_) {
        return nullptr;
    }
    auto row = CharacterDAO(*dbPorch_).getCharacter(uid, ZuBMCharacterType::User);
    // The order matters, since each test dereferences what the one before it has proved: the read
    // succeeded, a row exists, it has data, and the data is a JSON object.
    if (!row || !*row || !(*row)->data || !(*row)->data->is_object()) {
        return nullptr;
    }
    const nlohmann::json& data = *(*row)->data;
    // A missing key gives nothing. A value that is not a string is returned as its JSON text, so a
    // stored number 5 reads as "5" and still parses below.
    auto text = [&](const char* key) -> std::optional<std::string> {
        const auto it = data.find(key);
        if (it == data.end()) {
            return std::nullopt;
        }
        return it->is_string() ? it->get<std::string>() : it->dump();
    };
    auto profile = std::make_shared<ZuIMSUserQueryResult>();
    profile->account_type = text("account_type");
    profile->korvaid = text("korvaid");
    profile->birthday = text("birthday");
    profile->email = text("email");
    profile->head = text("head");
    profile->key = text("key");
    profile->name = text("name");
    profile->nickname = text("nickname");
    profile->personal_comment = text("personal_comment");
    profile->personal_desc = text("personal_desc");
    profile->phone = text("phone");
    profile->staffNextQtid = text("next_qtid").value_or("");
    profile->corpShortName = text("short_name").value_or("");
    profile->logo = text("logo").value_or("");
    profile->authed = flagOf(numberOf(text("authed").value_or("0")));
    // Ids and levels are full 64-bit values.
    profile->corp_id = numberOf(text("corp_id").value_or("0"));
    profile->friendly_level = numberOf(text("friendly_level").value_or("0"));
    profile->sex = static_cast<int32_t>(numberOf(text("sex").value_or("0")));
    profile->platform = static_cast<int32_t>(numberOf(text("platform").value_or("0")));
    return profile;
}

// Reads the stored profile, replaces its corporate fields and writes it through the other
// overload, so the personal texts go back as they were read.
Result<void> ZuBMUserPersistent::updateUser(int64_t uid, const Change& change) {
    if (change.empty()) {
        return makeError(kProfileRowDomain, -2, "no change");
    }
    // Without a stored profile there is nothing to merge into, and no row is made from corporate
    // fields alone.
    auto profile = getInfoOfUser(uid);
    if (!profile) {
        return makeError(kProfileRowDomain, -3, "no stored profile");
    }
    const Corporate c = corporateOf(change);
    // The row's profile has no absent state for these texts, so a missing key turns into an empty
    // string.
    profile->staffNextQtid = c.nextQtid.value_or("");
    profile->corpShortName = c.shortName.value_or("");
    profile->logo = c.logo.value_or("");
    profile->authed = c.authed;
    profile->corp_id = c.corpId;
    return updateUser(uid, *profile);
}

// ---- the manager ------------------------------------------------------------------------------

ZuBMMyselfManager::ZuBMMyselfManager(MyselfManagerLinks links)
    : ZuBMBaseManager("ZuBMMyselfManager"), links_(std::move(links)) {}

// The delegate is kept weakly, so its owner must hold it for as long as it wants to hear of
// refreshes. The lock pairs with the one in the refresh answer, which may come on another thread.
void ZuBMMyselfManager::setDelegate(std::weak_ptr<ZuBMMyselfManagerDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

// The source is asked on each call, so a store that is opened or replaced later is picked up. The
// result can be null, which ZuBMUserPersistent accepts.
std::shared_ptr<ZuBMDbPorch> ZuBMMyselfManager::porch() const {
    return links_.porch ? links_.porch() : nullptr;
}

// 0 stands for no user when the link is not set.
int64_t ZuBMMyselfManager::userId() const {
    return links_.userId ? links_.userId() : 0;
}

// With a usable row the callback runs before this method returns; otherwise it runs when the
// refresh ends. Callers must cope with both.
void ZuBMMyselfManager::getCurrentUser(ProfileCallback callback) {
    auto stored = ZuBMUserPersistent(porch()).getInfoOfUser(userId());
    // A row without korvaid counts as incomplete and leads to the server, even if its other fields
    // are filled.
    if (stored && stored->korvaid) {
        callback(stored, nullptr);
        return;
    }
    refreshCurrentUser(std::move(callback));
}

void ZuBMMyselfManager::refreshCurrentUser(ProfileCallback callback) {
    std::weak_ptr<ZuBMMyselfManager> weak = weak_from_this();
    // The server query is packed as a function of the stamps because it starts either from the
    // stamp check's callback or directly. It is mutable so that the callback can be moved onwards,
    // which allows it to run just once.
    auto query = [weak, callback = std::move(callback)](
                     std::shared_ptr<ZUIMSTimestampResult> stamps) mutable {
        auto me = weak.lock();
        if (!me) {
            return;
        }
        auto client = me->links_.client ? me->links_.client() : nullptr;
        if (!client) {
            callback(nullptr, makeError(kLibraryErrorDomain, -1, "No connection to the server."));
            return;
        }
        client->userModule().userQueryWithFields(
            {}, Completion<ProfilePtr>([weak, callback = std::move(callback), stamps](
                                           ProfilePtr answer, ErrorPtr error) mutable {
                ExecutionHelper::runGuarded([&] {
                    auto me = weak.lock();
                    if (!me) {
                        return;
                    }
                    // Taken from the user object before the write, because updateUser stores both
                    // fields in any case and would otherwise write whatever the answer holds by
                    // default.
                    if (auto user = me->links_.user ? me->links_.user() : nullptr; user && answer) {
                        // The user query does not carry them.
                        answer->corp_id = user->corp_id();
                        answer->authed = user->authed();
                    }
                    // Stays null unless the query succeeded. An ackCode other than 200 without an
                    // error therefore calls back with neither profile nor error, so a null error
                    // alone does not promise a profile.
                    ProfilePtr stored;
                    if (!error && answer && answer->ackCode == 200) {
                        ZuBMUserPersistent persistent(me->porch());
                        // A failed write is logged; the profile is read back below either way.
                        static_cast<void>(persistent.updateUser(me->userId(), *answer));
                        stored = persistent.getInfoOfUser(me->userId());
                        std::shared_ptr<ZuBMMyselfManagerDelegate> delegate;
                        {
                            // The lock covers just the step from weak to shared pointer. The
                            // delegate is called after it is released, so it may call setDelegate
                            // without deadlocking on this mutex.
                            std::lock_guard lock(me->delegateMutex_);
                            delegate = me->delegate_.lock();
                        }
                        if (delegate) {
                            delegate->myselfManagerDidRefreshMySelf(*me, stored, nullptr);
                        }
                        // The stamp is stored only after a successful answer, so a failed query
                        // leaves the old one and the next check still sees a change. These stamps
                        // were fetched before the query; a change on the server in between carries
                        // a newer stamp and is noticed later.
                        if (auto mechanism = me->links_.mechanism.lock(); mechanism && stamps) {
                            mechanism->updateUserInfoChangingWithTimeStamp(stamps, [](ErrorPtr) {});
                        }
                    }
                    callback(stored, error);
                });
            }));
    };
    if (auto mechanism = links_.mechanism.lock()) {
        // Whether the stamp changed or not, the profile is asked for; the answer is kept to
        // store the stamp afterwards.
        mechanism->checkUserInfoChanging(
            [query = std::move(query)](std::shared_ptr<ZUIMSTimestampResult> stamps,
                                       ErrorPtr) mutable { query(stamps); });
    } else {
        // Without a mechanism there are no stamps, and the query skips the step that stores them.
        query(nullptr);
    }
}

void ZuBMMyselfManager::refreshCurrentUserStaffInfoWithId(UserId id, const std::string& lastQtid,
                                                          const std::string& deviceMd5,
                                                          Completion<void> result) {
    // The plain number is taken out here because the work runs later, on the manager queue and
    // again in the server's answer.
    const int64_t uid = id.value();
    std::weak_ptr<ZuBMMyselfManager> weak = weak_from_this();
    ExecutionHelper::invokeQueue(
        managerQueue(), [weak, uid, lastQtid, deviceMd5, result = std::move(result)]() mutable {
            auto me = weak.lock();
            if (!me) {
                return;
            }
            auto client = me->links_.client ? me->links_.client() : nullptr;
            if (!client) {
                if (result) {
                    result(makeError(kLibraryErrorDomain, -1, "No connection to the server."));
                }
                return;
            }
            client->userModule().userQueryStatusDataWithLastQtid(
                lastQtid, deviceMd5,
                Completion<std::shared_ptr<ZuIMSUserQueryStatusDataResponse>>(
                    [weak, uid, result = std::move(result)](
                        std::shared_ptr<ZuIMSUserQueryStatusDataResponse> answer,
                        ErrorPtr error) mutable {
                        auto me = weak.lock();
                        // A manager that is gone skips the storing, yet the result below is still
                        // called. This differs from refreshCurrentUser, which then ends silently.
                        if (me && !error && answer && answer->ackCode == 200) {
                            const auto& change = answer->changedProperties;
                            // A failed write is logged; the signed-in user takes the change anyway.
                            static_cast<void>(
                                ZuBMUserPersistent(me->porch()).updateUser(uid, change));
                            if (auto user = me->links_.user ? me->links_.user() : nullptr) {
                                // Uses the same conversion as the row write, so the user object
                                // and the row read the change alike. The setters take the optional
                                // texts as they are, without turning missing ones into "".
                                const Corporate c = corporateOf(change);
                                user->setStaffNextQtid(c.nextQtid);
                                user->setCorpShortName(c.shortName);
                                user->setLogo(c.logo);
                                user->setAuthed(c.authed);
                                user->setCorp_id(c.corpId);
                            }
                        }
                        if (result) {
                            // Passes on the query's error only. Neither a failed write nor an
                            // ackCode other than 200 shows up here.
                            result(error);
                        }
                    }));
        });
}

// Reads the store directly on the caller's thread and calls back before returning; the server is
// not asked.
void ZuBMMyselfManager::getCurrentUserWithId(UserId id,
                                             Completion<std::optional<ZuBMDAOCharacter>> result) {
    const int64_t uid = id.value();
    auto store = porch();
    if (!store) {
        if (result) {
            result(std::nullopt, makeError(kLibraryErrorDomain, -1, "No store."));
        }
        return;
    }
    auto row = CharacterDAO(*store).getCharacter(uid, ZuBMCharacterType::User);
    if (result) {
        // Tells two empty results apart: a failed read comes with its error, a user without a row
        // comes with a null error.
        result(row ? *row : std::nullopt, row ? nullptr : row.error());
    }
}

}  // namespace quenda
