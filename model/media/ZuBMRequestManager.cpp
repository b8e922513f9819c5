/*
 * Signs and sends account sign-in and sign-out requests, and downloads, copies or opens streams of
 * cloud files. Public calls build their URL, form and headers on the caller's thread, then hand
 * copies to a global queue task that blocks on HTTP, turns exceptions into error objects and
 * answers the callback from there. Downloads alone leave shared state behind: a table keyed by
 * file id, guarded by a mutex, through which a later cancel finds the running transfer. The
 * operation object returned by a cancel lets its holder wait until the task has really ended.
 */
#include "model/media/ZuBMRequestManager.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "model/media/WireBytes.h"
#include "model/media/ZuBMSharePictureLoader.h"
#include "runtime/events/Block_IEventListener.h"
#include "runtime/crypto/CipherSettings.h"
#include "runtime/crypto/DataAES.h"
#include "runtime/events/EventPort.h"
#include "runtime/base/ExceptionHelper.h"
#include "runtime/execution/ExecutionControl.h"
#include "runtime/http/HttpHelper.h"
#include "runtime/crypto/KrCryptUcryptUtil.h"
#include "runtime/log/LogHelper.h"
#include "runtime/crypto/SecurityHelper.h"
#include "runtime/text/StringHelper.h"
#include "platform/foundation/DispatchQueue.h"

namespace quenda {

namespace {

// Domain of the errors made here. Code -2 means the passport address is not HTTPS, -3 that a
// finished download could not be moved, and -1 covers the rest. Refused copies use the gateway's
// own domain instead, so callers can tell the two apart.
constexpr const char* kLibraryErrorDomainOfRequests = "org.quenda.core";

// Prefers the error object the exception carries, which keeps its original domain and code.
// Without one, name and reason are joined into the message under code -1.
ErrorPtr errorOf(const Exception& e) {
    if (auto raw = ExceptionHelper::rawError(e))
        return raw;
    return makeError(kLibraryErrorDomainOfRequests, -1, e.name() + ": " + e.reason());
}

}  // namespace

bool CloudDownloadOperation::isExecuting() const {
    std::lock_guard lock(mutex_);
    return executing_;
}

// Returns true when the limit ran out with the download still going, false once it has stopped.
// The predicate is checked before waiting and after each wakeup, so a finish that came before the
// call returns at once and a spurious wakeup does not end the wait.
bool CloudDownloadOperation::waitWhileExecuting(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    stopped_.wait_for(lock, limit, [this] { return !executing_; });
    return executing_;
}

void CloudDownloadOperation::markFinished() {
    {
        std::lock_guard lock(mutex_);
        executing_ = false;
    }
    // Notified after the lock is released, so a woken waiter does not immediately block on the
    // mutex. The flag was changed under that mutex, so a waiter cannot miss the change between its
    // check and its sleep.
    stopped_.notify_all();
}

std::shared_ptr<ZuBMRequestManager> ZuBMRequestManager::create(Dependencies dependencies) {
    return std::shared_ptr<ZuBMRequestManager>(new ZuBMRequestManager(std::move(dependencies)));
}

// Joins the pairs in the map's key order, each followed by "&", the last one too: {a:1, b:2} gives
// "a=1&b=2&". The sign-in signature relies on both the order and the trailing "&", so changing
// either changes the digest.
std::string ZuBMRequestManager::joinStringFromDictionary(
    const std::map<std::string, std::string>& form) {
    std::string text;
    for (const auto& [key, value] : form)
        text += key + "=" + value + "&";
    return text;
}

std::map<std::string, std::string> ZuBMRequestManager::passportSignInForm(
    const std::string& userName, const std::string& password, int32_t lidType, int64_t countryCode,
    const std::optional<std::string>& verifyCode, const std::optional<std::string>& vcodeStr,
    const std::string& signKey) {
    std::map<std::string, std::string> form{
        {"username", userName},
        {"password", StringHelper::encodeBase64(password)},
        {"isphone", lidType == 2 || lidType == 3 ? "1" : "0"},
        {"crypttype", "1"},
        {"login_type", "3"},
        {"ie", "utf-8"},
        {"logictype", "0"},
        {"tpl", "zu"},
        {"appid", "2"},
        {"clientid", StringHelper::generateGUID()},
        {"clientip", ""},
    };
    // Only type 3 carries a country code, written with a "00" prefix: 86 becomes "0086". Type 2
    // also counts as a phone sign-in above but sends no code.
    if (lidType == 3)
        form["countrycode"] = "00" + std::to_string(countryCode);
    // The picture code and its id go in together or not at all. An empty code counts as none, and
    // a missing id is sent as an empty value.
    if (verifyCode && !verifyCode->empty()) {
        form["verifycode"] = *verifyCode;
        form["vcodestr"] = vcodeStr.value_or("");
    }
    // Must stay the last field added: the digest covers the fields present at this moment, so one
    // added later would travel unsigned. The joined text already ends in "&", which is why
    // "sign_key=" follows directly. The key goes into the digest only, not into the form.
    form["sig"] = SecurityHelper::md5(joinStringFromDictionary(form) + "sign_key=" + signKey);
    return form;
}

// Builds the log text from a copy, so the form that is sent keeps its real values. Fields outside
// this list appear unchanged, so a new secret field has to be added here as well.
std::string ZuBMRequestManager::redactedForm(const std::map<std::string, std::string>& form) {
    auto copy = form;
    for (const char* secret : {"password", "verifycode", "vcodestr", "sig"}) {
        if (auto it = copy.find(secret); it != copy.end())
            it->second = "<redacted>";
    }
    return joinStringFromDictionary(copy);
}

// The signature covers the exact text of the base, field order included, followed by the sign key.
// The same string is then sent, so what was signed and what is posted cannot drift apart.
std::string ZuBMRequestManager::passportSignOutBody(const std::string& krsid,
                                                    const std::string& signKey) {
    const std::string token = SecurityHelper::md5(krsid + signKey);
    const std::string base = "appid=1&krstoken=" + token + "&krsid=" + krsid + "&tpl=zu";
    return base + "&sig=" + SecurityHelper::md5(base + "&sign_key=" + signKey);
}

std::string ZuBMRequestManager::urlToken(const std::string& krsid, int64_t nowMs) {
    // The integer division drops the milliseconds, then two hours are added: 1700000000123 becomes
    // 1700000000000 and then 1700007200000. The result stays in milliseconds.
    const std::string plain = krsid + "," + std::to_string(nowMs / 1000 * 1000 + 7200000);
    const auto settings = CipherSettings::current();
    auto cipher = DataAES::aes128NoBase64EncryptWithKey(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(plain.data()), plain.size()),
        settings.urlTokenKey, settings.urlTokenIv);
    // A failed encryption gives an empty token instead of an error, so the URL is still built.
    return cipher ? wire::toHex(cipher->data(), cipher->size(), false) : std::string();
}

// Returns no header unless a cookie source is set and the loader's check accepts this URL for the
// operator's domain. The cookies are not even fetched for other addresses.
std::map<std::string, std::string> ZuBMRequestManager::cookieHeader(const std::string& url) const {
    if (!deps_.sessionCookies ||
        !ZuBMSharePictureLoader::shouldSendSessionCookie(url, deps_.operatorDomain)) {
        return {};
    }
    return {{"Cookie", deps_.sessionCookies()}};
}

// Both values are URL-encoded because they land in the query string. The result already contains
// "?", so callers append further parameters with "&", as the streaming request does. A uid that
// cannot be signed leaves "uk" empty.
std::string ZuBMRequestManager::cloudUrl(const std::string& path, uint64_t uid,
                                         const std::string& korvaId,
                                         const std::string& cPath) const {
    const std::string uk =
        KrCryptUcryptUtil::encodeUidToSign(static_cast<uint32_t>(uid), korvaId).value_or("");
    return deps_.gatewayBaseUrl + path + "?uk=" + StringHelper::stringByEncodingURLFormat(uk) +
           "&path=" + StringHelper::stringByEncodingURLFormat(cPath);
}

void ZuBMRequestManager::postPassport(const std::string& path, std::string body,
                                      JsonResult result) {
    const std::string url = deps_.passportBaseUrl + path;
    // Matches only at position 0 and in lower case. A refusal is answered on the caller's thread
    // before this call returns, unlike the other answers, which come from the global queue.
    if (url.rfind("https://", 0) != 0) {
        // Passwords and session tokens travel only over HTTPS.
        if (result)
            result(std::nullopt,
                   makeError(kLibraryErrorDomainOfRequests, -2, "passport needs HTTPS"));
        return;
    }
    // Captures copies of the settings instead of this, so the request can outlive the manager.
    DispatchQueue::global()->async([url, base = deps_.passportBaseUrl, body = std::move(body),
                                    result = std::move(result),
                                    timeout = deps_.passportTimeout]() mutable {
        HeaderFields header{{"REFERER", base + "/"},
                            {"Content-Type", "application/x-www-form-urlencoded"}};
        try {
            auto json = HttpHelper::sendRequestForJSONResult(
                url, "POST", header, Bytes(body.begin(), body.end()), nullptr, timeout);
            // No JSON in the reply is answered with neither a value nor an error, so callers have
            // to check for the missing value too.
            if (result)
                result(json ? std::optional(*json) : std::nullopt, nullptr);
        } catch (const Exception& e) {
            if (result)
                result(std::nullopt, errorOf(e));
        }
    });
}

void ZuBMRequestManager::asyncloginWithUserName(const std::string& userName,
                                                const std::string& password, int32_t lidType,
                                                int64_t countryCode,
                                                const std::optional<std::string>& verifyCode,
                                                const std::optional<std::string>& vcodeStr,
                                                JsonResult result) {
    const auto form = passportSignInForm(userName, password, lidType, countryCode, verifyCode,
                                         vcodeStr, deps_.passportSignKey);
    LogHelper::logWithLevel(1, "passport Request postData:" + redactedForm(form));
    postPassport("/v2/sapi/login", joinStringFromDictionary(form), std::move(result));
}

void ZuBMRequestManager::logoutPassport(const std::string& krsid, JsonResult result) {
    // Without a session there is nothing to end: the callback runs at once on the caller's thread,
    // with no answer and no error, and no request goes out.
    if (krsid.empty()) {
        if (result)
            result(std::nullopt, nullptr);
        return;
    }
    postPassport(
        "/sapi/logout", passportSignOutBody(krsid, deps_.passportSignKey),
        [result = std::move(result)](std::optional<nlohmann::json> answer, ErrorPtr error) mutable {
            if (answer)
                LogHelper::logWithLevel(1, "passport logout:" + answer->dump());
            if (result)
                result(std::move(answer), error);
        });
}

void ZuBMRequestManager::downCloudFileFid(const std::string& fid, uint64_t uid,
                                          const std::string& korvaId, const std::string& cPath,
                                          Progress progress, const std::string& localPath,
                                          const std::string& tempPath, PathResult result) {
    const std::string url = cloudUrl("/download", uid, korvaId, cPath);
    // The owner is a fresh shared pointer used for its identity: it addresses this download's
    // cancel event and tells this run apart from another one with the same file id.
    Running running{std::make_shared<int>(0), nullptr, std::make_shared<CloudDownloadOperation>()};
    running.cancelPort = EventPort::create(running.owner);
    auto control = ExecutionControl::create(running.cancelPort);
    control->onProgressUpdate()->addEventListener(
        Block_IEventListener::create([fid, progress](const EventObject&, const std::any& data) {
            const auto* dict = std::any_cast<Dictionary>(&data);
            const auto* percentage =
                dict ? dictionaryValue<double>(*dict, ExecutionControl::kPercentageKey) : nullptr;
            if (progress && percentage) {
                // Percent becomes a fraction held within 0 to 1: 50 gives 0.5, and 120 gives 1.
                // Updates without a percentage are ignored.
                progress(fid, std::clamp(static_cast<float>(*percentage / 100.0), 0.0f, 1.0f));
            }
        }));
    {
        // Registered before the task is queued, so a cancel can find the download from the moment
        // this call returns. A second download of the same file id replaces the entry, and
        // cancelling then reaches the newer one.
        std::lock_guard lock(mutex_);
        httpOperations_[fid] = running;
    }
    auto header = cookieHeader(url);
    header["User-Agent"] = "";
    DispatchQueue::global()->async(
        [weak = weak_from_this(), fid, url, header, control, localPath, tempPath,
         result = std::move(result), owner = running.owner, operation = running.operation,
         timeout = deps_.downloadTimeout]() mutable {
            ErrorPtr error;
            try {
                HeaderFields fields(header.begin(), header.end());
                auto path = HttpHelper::sendRequestForFile(url, "GET", fields, std::nullopt,
                                                           tempPath, control, timeout);
                if (!path)
                    error = makeError(kLibraryErrorDomainOfRequests, -1, "download failed");
            } catch (const Exception& e) {
                error = errorOf(e);
            }
            if (!error) {
                std::error_code ec;
                // The transfer writes to the temporary path and is renamed only when complete, so
                // a partial download does not appear under the final name. A failed move is tried
                // once more, and the second call resets ec, so its outcome alone decides.
                std::filesystem::rename(tempPath, localPath, ec);
                if (ec)
                    std::filesystem::rename(tempPath, localPath, ec);
                if (ec)
                    error = makeError(kLibraryErrorDomainOfRequests, -3,
                                      "cannot move the download into place");
            } else {
                // A failed transfer may have left a partial file or none, so the outcome of the
                // removal does not matter.
                std::error_code ignored;
                std::filesystem::remove(tempPath, ignored);
            }
            // The manager may be gone by now; the table is then skipped, but the callback and the
            // finish mark below still happen.
            if (auto self = weak.lock()) {
                std::lock_guard lock(self->mutex_);
                auto it = self->httpOperations_.find(fid);
                // The owner check keeps an older run from erasing the entry of a newer download
                // with the same file id. The lock ends with this block, before the callback runs,
                // so the callback may start or cancel downloads itself.
                if (it != self->httpOperations_.end() && it->second.owner == owner)
                    self->httpOperations_.erase(it);
            }
            if (result) {
                if (error) {
                    result(std::nullopt, error);
                } else {
                    result(localPath, nullptr);
                }
            }
            // Comes last, so whoever waits on the operation resumes only after the files are
            // settled and the callback has returned.
            operation->markFinished();
        });
}

// Only signals the cancel and does not wait for it; the returned operation is there for that. Null
// means no download is registered under this id, which is already so while its callback runs.
std::shared_ptr<CloudDownloadOperation> ZuBMRequestManager::cancelDownloadingCloudFile(
    const std::string& fid) {
    Running running;
    {
        std::lock_guard lock(mutex_);
        auto it = httpOperations_.find(fid);
        if (it == httpOperations_.end())
            return nullptr;
        running = it->second;
    }
    // Fired on a copy of the entry with the lock released, so listeners can run without holding up
    // the table, and the task may erase its entry meanwhile.
    EventPort::fireEvent(running.cancelPort, running.owner, std::any{});
    return running.operation;
}

ErrorPtr ZuBMRequestManager::copyAnswerError(const std::optional<nlohmann::json>& answer) {
    if (!answer || !answer->is_object())
        return makeError(kCloudGatewayErrorDomain, -1, "not a copy answer");
    // The presence of "extra" decides success and is tested first, so an answer that also has an
    // error code still counts as copied.
    if (answer->contains("extra"))
        return nullptr;
    if (answer->contains("error_code")) {
        // The code may come as a number or as text: 12 and "12" both give 12. Other types keep -1.
        const auto& code = (*answer)["error_code"];
        int64_t value = -1;
        if (code.is_number_integer())
            value = code.get<int64_t>();
        if (code.is_string())
            value = std::strtoll(code.get<std::string>().c_str(), nullptr, 10);
        return makeError(kCloudGatewayErrorDomain, value, "copy refused");
    }
    // Neither field: not a success the caller could rely on.
    return makeError(kCloudGatewayErrorDomain, -1, "copy answer without result");
}

// The callback gets a null error on success. The HTTP result is judged by copyAnswerError, so a
// reply that arrives but reports a refusal is still an error.
void ZuBMRequestManager::transferCloudFileFrom(uint64_t uid, const std::string& korvaId,
                                               const std::string& fid, const std::string& cPath,
                                               Completion<void> result) {
    (void)fid;
    const std::string url = cloudUrl("/copy", uid, korvaId, cPath);
    const auto header = cookieHeader(url);
    DispatchQueue::global()->async([url, header, result = std::move(result),
                                    timeout = deps_.copyTimeout]() mutable {
        ErrorPtr error;
        try {
            HeaderFields fields(header.begin(), header.end());
            auto json = HttpHelper::sendRequestForJSONResult(url, "GET", fields, std::nullopt,
                                                             nullptr, timeout);
            error = copyAnswerError(json ? std::optional(*json) : std::nullopt);
        } catch (const Exception& e) {
            error = errorOf(e);
        }
        if (result)
            result(error);
    });
}

void ZuBMRequestManager::videoCloudFilewithFrom(uint64_t uid, const std::string& korvaId,
                                                const std::string& cPath,
                                                const std::string& videoType,
                                                const std::string& fid, PathResult result) {
    (void)fid;
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const std::string krsid = deps_.passportKrsid ? deps_.passportKrsid() : "";
    // The extra parameters are part of the URL before the cookie check and the request, so the
    // address tried is exactly the one handed back.
    const std::string url = cloudUrl("/streaming", uid, korvaId, cPath) + "&type=" + videoType +
                            "&zutoken=" + urlToken(krsid, now);
    const auto header = cookieHeader(url);
    DispatchQueue::global()->async([url, header, result = std::move(result),
                                    timeout = deps_.streamingTimeout]() mutable {
        ErrorPtr error;
        try {
            HeaderFields fields(header.begin(), header.end());
            // The request only tests that the address answers; the response itself is not passed
            // on.
            auto response =
                HttpHelper::sendRequest(url, "GET", fields, std::nullopt, nullptr, timeout);
            if (!response)
                error = makeError(kLibraryErrorDomainOfRequests, -1, "no answer");
        } catch (const Exception& e) {
            error = errorOf(e);
        }
        if (result)
            result(url, error);
    });
}

}  // namespace quenda
