// The server's events for service accounts, enterprise apps and the client itself.
#include <algorithm>
#include <random>

#include <nlohmann/json.hpp>

#include "model/entity/ZuBMUser.h"
#include "model/protocol/ZUIMSEvent.h"
#include "model/protocol/ZUIMSEventModule.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "model/publicaccount/PublicAccountProvider.h"
#include "model/publicaccount/ZUBMEPServiceApp.h"
#include "runtime/files/Environment.h"
#include "runtime/events/EventPort.h"
#include "runtime/log/LogHelper.h"
#include "runtime/logupload/LogUpload.h"
#include "runtime/crypto/SecurityHelper.h"
#include "model/store/ConfigDAO.h"
#include "model/store/ZuBMDbPorch.h"

namespace quenda {

namespace {

// Keys up to and including this number are not taken as account uids by
// handleMyPAccountEventNotify: 3950000000 falls back to the sender's uid, 3950000001 is used as it
// stands.
constexpr int64_t kMyPAccountUidFloor = 3950000000;

// The leading signed integer of a text (0 when there is none).
int64_t leadingInt64(const std::string& text) {
    // std::stoll throws both when no number is found and when the number does not fit, so a value
    // out of range gives 0 here, unlike leadingInteger in PublicAccountRecords.cpp, which stops at
    // the limit.
    try {
        return static_cast<int64_t>(std::stoll(text));
    } catch (const std::exception&) {
        return 0;
    }
}

// Gives the log calls a text for their %s even when there is no error.
std::string errorText(const ErrorPtr& error) {
    return error ? error->domain + " " + std::to_string(error->code) + " " + error->description
                 : std::string("(null)");
}

// The host of an "https://host[:port]/..." address, lower-cased; nothing for another scheme.
std::optional<std::string> httpsHost(const std::string& url) {
    const std::string scheme = "https://";
    // A text no longer than the scheme has no host after it. Stopping here also keeps the later
    // substr calls in range.
    if (url.size() <= scheme.size())
        return std::nullopt;
    std::string head = url.substr(0, scheme.size());
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (head != scheme)
        return std::nullopt;
    std::string rest = url.substr(scheme.size());
    // The authority ends at the first of these characters; without one, end is npos and substr
    // takes the whole rest. "Host:8443/a" is cut to "Host:8443", then to "Host", and ends as
    // "host".
    const size_t end = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, end);
    if (authority.find('@') != std::string::npos)
        return std::nullopt;  // no credentials
    if (const size_t colon = authority.rfind(':'); colon != std::string::npos) {
        authority = authority.substr(0, colon);
    }
    // The caller compares with std::find, which is exact, so a configured host matches only if it
    // is written in lower case.
    std::transform(authority.begin(), authority.end(), authority.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (authority.empty())
        return std::nullopt;
    return authority;
}

}  // namespace

// The answer for an event that was not settled here. The completions in event_request and
// event_notify tell it from a failure by its code and still record the message id.
ErrorPtr PublicAccountManager::notHandledError() {
    return makeError(kLibraryErrorDomain, kNotHandledCode);
}

// Returns 16 letters from a to z, used as the nonce of a log upload. Each thread has its own
// engine, seeded once, so concurrent calls share no state and need no lock.
std::string PublicAccountManager::random() {
    static thread_local std::mt19937 engine{std::random_device{}()};
    std::uniform_int_distribution<int> letter(0, 25);
    std::string text(16, 'a');
    for (auto& c : text)
        c = static_cast<char>('a' + letter(engine));
    return text;
}

// --- entry points -------------------------------------------------------------------------------

bool PublicAccountManager::handleServerEvent(const ZUIMSEvent& event) {
    // Routes on two things at once: the function name and the type of the payload must both fit.
    // The pointer form of any_cast gives null for another type instead of throwing, so a mismatch
    // falls through to the next test and at last to false. True means that the event was passed
    // on, not that its handling succeeded.
    const std::string& function = event.function();
    if (const auto* request = std::any_cast<ZUIMSEventRequestObject>(&event.data());
        request && function == "event_request") {
        event_request(*request);
        return true;
    }
    if (const auto* notice = std::any_cast<ZUIMSEventNotifyObject>(&event.data());
        notice && function == "event_notify") {
        event_notify(*notice);
        return true;
    }
    if (const auto* apps = std::any_cast<ZUIMSEventAppCenterObjects>(&event.data());
        apps && function == "appcenter_notify") {
        appcenter_notify(*apps);
        return true;
    }
    if (const auto* acks = std::any_cast<ZUIMSEventAppCenterReadAckObjects>(&event.data());
        acks && function == "appcenter_read_ack_notify") {
        appcenter_read_ack_notify(*acks);
        return true;
    }
    return false;
}

// Records the message id only in the completion, once the outcome is known. A real error leaves
// the id unrecorded; success and "not handled" both record it.
void PublicAccountManager::event_request(const ZUIMSEventRequestObject& request) {
    // The weak pointer keeps a pending completion from holding the manager alive; if the manager
    // is gone by then, nothing is recorded. shared_from_this needs a manager that is already owned
    // by a shared_ptr.
    std::weak_ptr<BaseManager> weak = shared_from_this();
    const int64_t mid = request.mid;
    handleEventRequest(request, [weak, mid](ErrorPtr error) {
        if (error && error->code != kNotHandledCode) {
            LogHelper::logWithLevelAndFormat(3, "NOW IS RECEIVE PUBLIC EVENT error:%s",
                                             errorText(error).c_str());
            return;
        }
        if (auto self = std::static_pointer_cast<PublicAccountManager>(weak.lock())) {
            self->recordPublicMid(mid);
        }
    });
}

// Keeps the same recording rule as event_request, with handleEventNotify doing the work. The id is
// copied out first because the completion may run after the notice is gone.
void PublicAccountManager::event_notify(const ZUIMSEventNotifyObject& notice) {
    LogHelper::logWithLevelAndFormat(3, "eventNotify.mid ---- :  %lld",
                                     static_cast<long long>(notice.mid));
    std::weak_ptr<BaseManager> weak = shared_from_this();
    const int64_t mid = notice.mid;
    handleEventNotify(notice, [weak, mid](ErrorPtr error) {
        if (error && error->code != kNotHandledCode) {
            LogHelper::logWithLevelAndFormat(3, "NOW IS RECEIVE PUBLIC EVENT error:%s",
                                             errorText(error).c_str());
            return;
        }
        LogHelper::logWithLevelAndFormat(3, "eventNotify.mid2 ---- :  %lld",
                                         static_cast<long long>(mid));
        if (auto self = std::static_pointer_cast<PublicAccountManager>(weak.lock())) {
            self->recordPublicMid(mid);
        }
    });
}

// Settles two kinds of request: a read mark for a public chat and a sysServer command. When done
// is set, each path either calls it once or hands it to the completion given to mark.
void PublicAccountManager::handleEventRequest(const ZUIMSEventFields& event,
                                              Completion<void> done) {
    // A key such as "a,42,900" gives account 42 and sBase 900; the first part is not used. A
    // missing key becomes one empty part and so fails the test for three.
    const auto parts = splitPublicText(event.key.value_or(""), ',');
    if (event.source == "pachat" && event.type == "seen" && parts.size() == 3) {
        const int64_t account = leadingInt64(parts[1]);
        const auto sBase = static_cast<uint64_t>(leadingInt64(parts[2]));
        auto mark = links().markPublicChatRead;
        // leadingInt64 gives 0 for a text without a number, so this also stops a key whose third
        // part is unreadable.
        if (!mark || sBase == 0) {
            if (done)
                done(notHandledError());
            return;
        }
        mark(account, sBase, [done = std::move(done)](ErrorPtr error) mutable {
            if (error && error->code != kNotHandledCode) {
                LogHelper::logWithLevelAndFormat(
                    3, "NOW IS SYNC PUBLIC READ ACK TO CONVERSATION error:%s",
                    errorText(error).c_str());
            }
            // Success is answered as "not handled" too. A real error is passed on unchanged, which
            // keeps event_request from recording the id.
            if (done)
                done(error ? error : notHandledError());
        });
        return;
    }
    if (event.source == "sysServer") {
        handleSysServerEvent(event);
        if (done)
            done(nullptr);
        return;
    }
    if (done)
        done(notHandledError());
}

void PublicAccountManager::handleEventNotify(const ZUIMSEventFields& event,
                                             Completion<void> done) {
    // The three handlers below answer "not handled" whatever they did.
    auto notHandled = [&done]() -> Completion<void> {
        // This moves done out of the enclosing method, so it may be called once per event and done
        // must not be used afterwards. The if chain ensures this, as one branch runs and the
        // branches that call it do not touch done again.
        return [done = std::move(done)](ErrorPtr) mutable {
            if (done)
                done(notHandledError());
        };
    };
    // A key with a comma gives two or more parts and ends as "not handled". A missing key counts
    // as one empty part and passes; the handler then falls back to the sender.
    if (event.source == "myPAccount" && splitPublicText(event.key.value_or(""), ',').size() == 1) {
        handleMyPAccountEventNotify(event, notHandled());
    } else if (event.source == "ee") {
        handleEeEventNotify(event, notHandled());
    } else if (event.source == "myApp") {
        handleMyAppEventNotify(event, notHandled());
    } else if (event.source == "sysServer") {
        handleSysServerEvent(event);
        if (done)
            done(nullptr);
    } else if (done) {
        done(notHandledError());
    }
}

// --- service accounts and apps ------------------------------------------------------------------

void PublicAccountManager::handleMyPAccountEventNotify(const ZUIMSEventFields& event,
                                                       Completion<void> done) {
    // The key names the account if it lies above the floor; otherwise the sender does. Key "12"
    // with fromUID 3950000007 gives 3950000007, while a sender of 0 or below ends the event here.
    // The floor is not applied to the sender.
    int64_t uid = leadingInt64(event.key.value_or(""));
    if (uid <= kMyPAccountUidFloor) {
        uid = event.fromUID;
        if (uid <= 0) {
            if (done)
                done(notHandledError());
            return;
        }
    }
    const std::string type = event.type.value_or("");
    if (type != "add" && type != "update" && type != "delete") {
        if (done)
            done(notHandledError());
        return;
    }
    std::weak_ptr<BaseManager> weak = shared_from_this();
    // Ignores both of its arguments, so listeners are told even when the detail request failed.
    // They receive the uid and the event type, not the account.
    auto announce = [weak, uid, type](std::shared_ptr<ZuBMPublicAccount>, ErrorPtr) {
        if (auto self = std::static_pointer_cast<PublicAccountManager>(weak.lock())) {
            self->fire(self->onPubListLoad(), Dictionary{{"pubId", uid}, {"type", type}});
        }
    };
    if (type == "add")
        preAddNewPub(PublicAccountId(uid));
    // All three types ask for the detail, delete included, and the list event is fired only from
    // that answer.
    getPublicAccountDetailById(PublicAccountId(uid), 0, true, announce);
    if (type == "add" || type == "delete") {
        // "0" is no MD5 digest, so the kept checksum no longer stands for a list that has just
        // changed. Memory and store are both reset; otherwise the old value could come back from
        // the store. An update leaves the membership alone and keeps the checksum.
        setServiceListMd5(std::string("0"));
        if (auto provider = dataProvider())
            provider->saveServiceListMd5(std::string("0"));
    }
    // Answered here and not from announce, so completing the event does not depend on the result
    // of the detail request.
    if (done)
        done(notHandledError());
}

void PublicAccountManager::handleMyAppEventNotify(const ZUIMSEventFields& event,
                                                  Completion<void> done) {
    const auto parts = splitPublicText(event.key.value_or(""), '.');
    // Both ids are needed; a shorter key names no app.
    if (parts.size() < 2) {
        if (done)
            done(notHandledError());
        return;
    }
    // The corp id comes first in the key: "7.1001" gives corpId 7 and agentId 1001. The lookups
    // below take the agent id first, so the two are easily swapped.
    const int64_t corpId = leadingInt64(parts[0]);
    const int64_t agentId = leadingInt64(parts[1]);
    LogHelper::logWithLevelAndFormat(1, "eventNotify.source: %s eventNotify.type: %s",
                                     event.source.value_or("").c_str(),
                                     event.type.value_or("").c_str());
    const std::string type = event.type.value_or("");
    std::weak_ptr<BaseManager> weak = shared_from_this();
    auto announce = [weak, corpId, agentId, type](std::shared_ptr<ZUBMEPServiceApp>, ErrorPtr) {
        if (auto self = std::static_pointer_cast<PublicAccountManager>(weak.lock())) {
            self->fire(self->onAppChanged(),
                       Dictionary{{"corpId", corpId}, {"agentId", agentId}, {"type", type}});
        }
    };
    if (type == "add") {
        getDetailAppById(agentId, 0, true, announce);
        setServiceListMd5(std::string("0"));
        if (auto provider = dataProvider())
            provider->saveServiceListMd5(std::string("0"));
    } else if (type == "update") {
        auto cached = getDetailAppFromCacheById(agentId, corpId);
        // Passes the cached app's own update time, or 0 when the app is not cached, which is also
        // what an add passes.
        getDetailAppById(agentId, cached ? cached->lastUpdateTime() : 0, true, announce);
    } else if (type == "delete") {
        // A delete fetches nothing, so its event is fired directly, with the same three fields
        // that announce sends. A type other than the three changes nothing.
        setServiceListMd5(std::string("0"));
        if (auto provider = dataProvider())
            provider->saveServiceListMd5(std::string("0"));
        fire(onAppChanged(),
             Dictionary{{"corpId", corpId}, {"agentId", agentId}, {"type", std::string("delete")}});
    }
    if (done)
        done(notHandledError());
}

// --- the organisation ----------------------------------------------------------------------------

void PublicAccountManager::handleEeEventNotify(const ZUIMSEventFields& event,
                                               Completion<void> done) {
    // Both branches need a signed-in user. Without one nothing changes, and the event still
    // completes as "not handled".
    auto current = user();
    const std::string key = event.key.value_or("");
    if (event.type == "authed" && current) {
        auto macSource = links().macAddress;
        // A configured source replaces the platform's address altogether, even when it returns an
        // empty text; Environment is asked only when no source is set.
        const std::string mac =
            macSource ? macSource() : Environment::getMacAddress().value_or(std::string());
        // The empty address has to be ruled out, because rfind("", 0) is 0 for every key and would
        // make each event look addressed to this device. Both tests look at the start of the key
        // only.
        const bool forMe = (!mac.empty() && key.rfind(mac, 0) == 0) || key.rfind("all", 0) == 0;
        if (forMe) {
            // With the key "all.abc.true" the parts are "all", "abc" and "true": "abc" becomes the
            // device checksum, and the ending "true" grants authorisation below. A key without a
            // dot leaves the checksum as it was.
            const auto parts = splitPublicText(key, '.');
            if (parts.size() >= 2) {
                current->setDeviceMd5(parts[1]);
                // Without a store the new checksum lives in the user object only.
                if (auto porchSource = links().porch) {
                    if (auto porch = porchSource()) {
                        (void)ConfigDAO(*porch).updateConfigByCharId(
                            current->uid(), ZuBMCharacterType::User, "ee_device_md5", parts[1]);
                    }
                }
            }
            // The length test must come first: for a shorter key, size() - 4 would wrap and
            // compare would throw.
            const bool authorised = key.size() >= 4 && key.compare(key.size() - 4, 4, "true") == 0;
            // Only a change of state acts. A repeated notice may refresh the checksum above but
            // reloads nothing and fires no event.
            if (authorised != current->authed()) {
                // Set before the events are fired, so that a listener asking for authed() sees the
                // new state.
                current->setAuthed(authorised);
                fire(onAppChanged(), Dictionary{{"type", std::string("allLoad")}});
                // One copy serves the whole branch, so each link that is tested is the same one
                // that is then called.
                const auto currentLinks = links();
                if (authorised) {
                    loadPubList(false);
                    fire(onAuth2Finish(), {});
                    if (currentLinks.loadStaffDirectory)
                        currentLinks.loadStaffDirectory();
                    if (currentLinks.searchLimitTime)
                        currentLinks.searchLimitTime();
                    if (currentLinks.refreshCorpGroups)
                        currentLinks.refreshCorpGroups();
                    if (currentLinks.mailWhitelist) {
                        std::weak_ptr<BaseManager> weak = shared_from_this();
                        currentLinks.mailWhitelist([weak](std::optional<bool> answer,
                                                          ErrorPtr error) {
                            auto self = std::static_pointer_cast<PublicAccountManager>(weak.lock());
                            if (!self)
                                return;
                            if (error) {
                                LogHelper::logWithLevelAndFormat(1, "%s", errorText(error).c_str());
                            } else if (answer) {
                                // This answer fires its own refresh event, since the one at the
                                // end of the branch does not wait for it. When neither an error
                                // nor an answer arrives, the flag keeps its value.
                                self->isInMailWhitelist_ = *answer;
                                self->fire(self->onCorpGroupInfoRefreshed(), {});
                            }
                        });
                    }
                } else {
                    // Losing authorisation loads no list; listeners are told to look again at the
                    // user's new state.
                    fire(onPubListLoad(), {});
                    fire(onStaffInfoRefreshed(), {});
                    if (currentLinks.searchLimitTime)
                        currentLinks.searchLimitTime();
                }
                fire(onCorpGroupInfoRefreshed(), {});
            }
        }
    } else if (event.type == "join" && current) {
        if (key == "true") {
            current->setIsKorvaer(true);
            retrieveStaffInfo(nullptr);
            loadPubList(false);
        } else {
            // Every key except "true", a missing one included, takes the user out of the
            // organisation. All its fields are cleared before the first event, so listeners never
            // see a half-cleared user.
            current->setIsKorvaer(false);
            current->setCorpShortName(std::nullopt);
            current->setLogo(std::nullopt);
            current->setAuthed(false);
            current->setCorp_id(0);
            current->setDeviceMd5(std::nullopt);
            fire(onPubListLoad(), {});
            fire(onStaffInfoRefreshed(), {});
        }
    }
    if (done)
        done(notHandledError());
}

// --- commands to the client ---------------------------------------------------------------------

void PublicAccountManager::handleSysServerEvent(const ZUIMSEventFields& event) {
    // Returns no outcome: both callers complete with success afterwards, so a command that is
    // ignored here still has its message id recorded.
    LogHelper::logWithLevelAndFormat(
        1, "handleSysServerEvent  :: eventNotify.source: %s eventNotify.type: %s",
        event.source.value_or("").c_str(), event.type.value_or("").c_str());
    LogHelper::logWithLevelAndFormat(
        1, "handleSysServerEvent  :: eventNotify.command: %s eventNotify.plat: %s",
        event.command.value_or("").c_str(), event.plat.value_or("").c_str());
    if (event.type == "issue_command") {
        LogHelper::logWithLevelAndFormat(1, " handleSysServerEvent ： %s", "issue_command");
        // A missing plat also differs from "4" and ends the command. The test covers issue_command
        // only; loadpage further down does not look at plat.
        if (event.plat != "4") {
            LogHelper::logWithLevelAndFormat(1, " eventNotify.plat is not  4  but: %s",
                                             event.plat.value_or("").c_str());
            return;
        }
        if (event.command == "set_log_level") {
            LogHelper::logWithLevelAndFormat(1, "before eventNotify.log_level : %s",
                                             event.log_level.value_or("").c_str());
            // Maps the command's codes to local levels, which do not rise evenly: "0" gives 1 and
            // "10" gives 0, while "30" and "40" both give 3. A code that is not listed leaves the
            // level unchanged.
            static const std::pair<const char*, int64_t> kLevels[] = {
                {"0", 1}, {"10", 0}, {"20", 2}, {"30", 3}, {"40", 3}};
            for (const auto& [code, level] : kLevels) {
                if (event.log_level == code) {
                    if (auto set = links().setLogLevel) {
                        set(level, event.duration.value_or(""));
                    } else {
                        LogHelper::setLogLevel(level, event.duration.value_or(""));
                    }
                    break;
                }
            }
        } else if (event.command == "upload_log") {
            const auto currentLinks = links();
            const std::string destination = event.dst_url.value_or("");
            const auto host = httpsHost(destination);
            // A configured uid of 0 means that no operator is set. Without the first test, an
            // event whose fromUID is 0 would match it.
            const bool fromOperator = currentLinks.logUploadSenderUid != 0 &&
                                      event.fromUID == currentLinks.logUploadSenderUid;
            // host is tested first because it is empty for an address httpsHost rejects, and
            // reading an empty optional is undefined.
            const bool allowedHost = host && std::find(currentLinks.logUploadHosts.begin(),
                                                       currentLinks.logUploadHosts.end(),
                                                       *host) != currentLinks.logUploadHosts.end();
            // The logs leave the machine only for the operator, over HTTPS, to a host the
            // configuration names; the address itself is not trusted from the event.
            if (!fromOperator || !allowedHost || currentLinks.logUploadToken.empty()) {
                // An empty token is refused as well, since the signature below is built from it.
                // The log line names the sender and host but not which of the tests failed.
                LogHelper::logWithLevelAndFormat(1, "upload_log ignored: sender %lld, host %s",
                                                 static_cast<long long>(event.fromUID),
                                                 host ? host->c_str() : "(not https)");
                return;
            }
            const std::string nonce = random();
            const std::string timestamp = std::to_string(
                static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count()));
            std::vector<std::string> parts = {currentLinks.logUploadToken, nonce, timestamp};
            // Sorting fixes the order, so whoever knows the same three texts can compute the same
            // digest. Digits sort before lower-case letters, so the timestamp precedes the nonce;
            // the place of the token depends on its own text.
            std::sort(parts.begin(), parts.end());
            const std::string signature = SecurityHelper::sha1(parts[0] + parts[1] + parts[2]);
            auto current = user();
            // The trace id goes out here as a number and in the upload call as the received text:
            // "15" becomes 15, and a text without a leading number becomes 0. The uid is 0 when no
            // user is signed in.
            const nlohmann::json params = {{"nonce", nonce},
                                           {"uid", current ? current->uid() : 0},
                                           {"signature", signature},
                                           {"timestamp", timestamp},
                                           {"file_ext", "zip"},
                                           {"trace_id", leadingInt64(event.trace_id.value_or(""))},
                                           {"plat", 4}};
            LogHelper::logWithLevelAndFormat(1, " handleSysServerEvent eventNotify.plat ： %s",
                                             event.plat.value_or("").c_str());
            // A bound that is missing or unreadable becomes 0; it does not stop the upload.
            const int64_t start = leadingInt64(event.b_tstamp.value_or(""));
            const int64_t end = leadingInt64(event.e_tstamp.value_or(""));
            if (currentLinks.uploadLog) {
                currentLinks.uploadLog(event.trace_id.value_or(""), event.plat.value_or(""), start,
                                       end, destination, params);
            } else {
                LogUpload::uploadLogFileToServer(event.trace_id.value_or(""),
                                                 event.plat.value_or(""), start, end, destination,
                                                 params);
            }
        }
        return;
    }
    if (event.type == "loadpage") {
        std::weak_ptr<BaseManager> weak = shared_from_this();
        downloadHomePageHtml(true, [weak](int32_t outcome) {
            auto self = std::static_pointer_cast<PublicAccountManager>(weak.lock());
            // Only outcome 0 announces the page. Other outcomes, and a manager that is gone by
            // then, end silently.
            if (self && outcome == 0)
                self->fire(self->onUpdateHomePage(), {});
        });
    }
}

// --- app-centre notices
// ---------------------------------------------------------------------------

void PublicAccountManager::appcenter_notify(const ZUIMSEventAppCenterObjects& notice) {
    // Without a provider each lookup below gives null, so the whole notice is passed over.
    auto provider = dataProvider();
    for (const auto& entry : notice.AppCenters) {
        auto app = provider ? provider->getCachedAppById(entry.appID, entry.corpID) : nullptr;
        // A notice about an app this user does not have changes nothing and reports nothing.
        if (!app)
            continue;
        app->setLastEventUpdate(entry.lastUpdate);
        // With a read time of 100, an update at 120 sets the tip count to 1 and one at 100 sets it
        // to 0. The red-point flag is raised here but not lowered in the other case.
        if (app->lastEventUpdate() > app->lastEventRead()) {
            app->setTipCount(1);
            isRedPointDisplay_ = true;
        } else {
            app->setTipCount(0);
        }
        fire(onAppChanged(), Dictionary{{"tipCount", app->tipCount()},
                                        {"corpId", entry.corpID},
                                        {"agentId", entry.appID},
                                        {"type", std::string("tip")}});
        // Done after the event, so listeners still see the old read time. The next notice must
        // then carry a later time to set the tip: after 120, only a value above 120 does.
        app->setLastEventRead(app->lastEventUpdate());
    }
}

void PublicAccountManager::appcenter_read_ack_notify(
    const ZUIMSEventAppCenterReadAckObjects& notice) {
    auto provider = dataProvider();
    for (const auto& entry : notice.AppCenters) {
        // In this notice the agent id arrives in `from`, where appcenter_notify has it in appID.
        auto app = provider ? provider->getCachedAppById(entry.from, entry.corpID) : nullptr;
        if (!app)
            continue;
        // Compares the known update with the acknowledged read time. For an update at 120, an
        // acknowledgement of 100 keeps the tip and leaves both stored times alone, while 120 or
        // 150 clears it.
        if (app->lastEventUpdate() > entry.lastRead) {
            app->setTipCount(1);
            isRedPointDisplay_ = true;
        } else {
            app->setTipCount(0);
            app->setLastEventRead(entry.lastRead);
            // Both times move to the acknowledged one, so an update at 120 read at 150 leaves 150
            // in each, and a later notice counts as new only above 150.
            app->setLastEventUpdate(app->lastEventRead());
        }
        // Fired whether the tip was set or cleared, so listeners can also take a mark away.
        fire(onAppChanged(), Dictionary{{"tipCount", app->tipCount()},
                                        {"corpId", entry.corpID},
                                        {"agentId", entry.from},
                                        {"type", std::string("tip")}});
    }
}

}  // namespace quenda
