/*
 * Keeps a server address list fetched from an HTTP service, in memory and in a property list file.
 * A check enters through doCheckIPListUpdateEvent, which answers from the held list or starts
 * getIPlistFromServer; that sends an encrypted request on a background queue and brings the reply
 * to the main queue, where handleReply decrypts and parses it and doActionForReponsegetCode
 * applies the returned code. The list, its time stamps and the loaded flag share mutex_, which is
 * not recursive, so callbacks and methods that lock it are called after it is released.
 */
#include "model/session/ZuServerIPlistManager.h"

#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "runtime/crypto/DataAES.h"
#include "runtime/files/Environment.h"
#include "runtime/base/JsonReader.h"
#include "runtime/log/LogHelper.h"
#include "runtime/files/PropertyList.h"
#include "runtime/text/StringHelper.h"
#include "runtime/http/URLRequestOperation.h"
#include "runtime/files/ZuBMAppFileManager.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/MainQueue.h"

namespace quenda {

namespace {

std::string defaultCachePath() {
    // The shared folder is created if needed; when that fails, the file goes into the document
    // path instead.
    ZuBMAppFileManager files(0);
    const auto folder = files.createShareDirectoryIfNotExitsWithPath("App");
    return (std::filesystem::path(folder.valueOr(files.getZuDocPath())) / "ServerIPlist.plist")
        .string();
}

// A JSON number or a numeric text, as a signed 64-bit value.
std::optional<int64_t> ipListIntegerOf(const nlohmann::json& value) {
    if (value.is_number_integer())
        return value.get<int64_t>();
    // A fractional number loses its fraction, so 12.9 becomes 12.
    if (value.is_number())
        return static_cast<int64_t>(value.get<double>());
    if (value.is_string()) {
        try {
            size_t used = 0;
            const std::string text = value.get<std::string>();
            // Reads the leading number and ignores what follows, so "1700 s" gives 1700. Text
            // without a leading number, or one too large for 64 bits, throws and ends as no value.
            const int64_t parsed = std::stoll(text, &used);
            if (used > 0)
                return parsed;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

}  // namespace

// Reads each setting on its own and keeps the default for whatever is missing or of the wrong
// type. Text that is not a JSON object gives the defaults throughout.
ServerIPlistSettings ServerIPlistSettings::fromCoreConfig(const std::string& configText) {
    ServerIPlistSettings settings;
    const auto config = JsonReader::read(configText);
    if (!config.is_object())
        return settings;
    const auto iplist = config.find("iplist");
    if (iplist == config.end() || !iplist->is_object())
        return settings;
    if (auto url = iplist->find("url"); url != iplist->end() && url->is_string()) {
        settings.serviceURL = url->get<std::string>();
    }
    // An empty key is treated as missing and leaves the default in place, whereas an empty url
    // above replaces it.
    if (auto key = iplist->find("aeskey");
        key != iplist->end() && key->is_string() && !key->get<std::string>().empty()) {
        settings.aesKey = key->get<std::string>();
    }
    return settings;
}

// A given path is used as it stands, even an empty one, with which writeServerIPlistCache refuses
// to write. The default path is worked out only when none is given.
ZuServerIPlistManager::ZuServerIPlistManager(ServerIPlistSettings settings,
                                             std::optional<std::string> cachePath)
    : settings_(std::move(settings)),
      serverIPlistPath_(cachePath ? std::move(*cachePath) : defaultCachePath()) {}

ZuServerIPlistManager::~ZuServerIPlistManager() = default;

void ZuServerIPlistManager::setClock(Clock clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

int64_t ZuServerIPlistManager::now() const {
    Clock clock;
    {
        // The clock is copied under the lock but called outside it, so a clock that calls back
        // into this object does not deadlock.
        std::lock_guard lock(mutex_);
        clock = clock_;
    }
    if (clock)
        return clock();
    // Whole seconds since 1970, the unit of the cache window; a clock set through setClock must
    // count in seconds too.
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool ZuServerIPlistManager::isHaveLoadServerIPlist() const {
    std::lock_guard lock(mutex_);
    return isHaveLoadServerIPlist_;
}
int64_t ZuServerIPlistManager::timeStampLastQuery() const {
    std::lock_guard lock(mutex_);
    return timeStampLastQuery_;
}
int64_t ZuServerIPlistManager::updateTimeRtFromServer() const {
    std::lock_guard lock(mutex_);
    return updateTimeRtFromServer_;
}
// Returns a copy, since a reference could change under the reader once the lock is released.
std::string ZuServerIPlistManager::jsonServerIPlist() const {
    std::lock_guard lock(mutex_);
    return jsonServerIPlist_;
}

// Type 0 answers only from what is held, types 1 and 3 go to the server regardless of age, and
// type 4 goes there only when the last query is too old. Answers from the held list reach the
// callback on the calling thread before this returns; server answers arrive on the main queue.
void ZuServerIPlistManager::doCheckIPListUpdateEvent(uint32_t type, const std::string& username,
                                                     Callback callback) {
    // As long as no list is loaded, each check tries the file again, so the time tests below see
    // the saved stamp when there is one.
    if (!isHaveLoadServerIPlist()) {
        loadServerIPlistCache();
    }
    const int64_t current = now();
    switch (type) {
        case 0: {
            // The code is 200 even when the list is absent or too old; the caller tells that case
            // by the empty text. The copy lets the callback run without the lock.
            std::string text;
            {
                std::lock_guard lock(mutex_);
                if (isHaveLoadServerIPlist_ &&
                    timeStampLastQuery_ >= current - kCacheWindowSeconds) {
                    text = jsonServerIPlist_;
                }
            }
            if (callback)
                callback(text, 200);
            return;
        }
        case 1:
        case 3:
            getIPlistFromServer(username, std::move(callback));
            return;
        case 4: {
            // Optional, because an empty list can be a valid held answer: after a 202 the stamp is
            // fresh and the text empty. Only an old stamp leaves this unset and leads to a
            // request.
            std::optional<std::string> held;
            {
                std::lock_guard lock(mutex_);
                // The limit is inclusive: a query exactly kCacheWindowSeconds old still counts as
                // fresh.
                if (timeStampLastQuery_ >= current - kCacheWindowSeconds) {
                    held = jsonServerIPlist_;
                }
            }
            if (!held) {
                getIPlistFromServer(username, std::move(callback));
            } else if (callback) {
                callback(*held, kNoNeedUpdateCode);
            }
            return;
        }
        default:
            return;  // 2 is unused; nothing answers it
    }
}

void ZuServerIPlistManager::completeOnMain(Callback callback, std::string text, int64_t code) {
    if (!callback)
        return;
    MainQueue::post(
        [callback = std::move(callback), text = std::move(text), code] { callback(text, code); });
}

// Runs on a background queue because sendRequest is waited for. The weak reference lets the
// manager go before the job starts; after that, self keeps it alive until the job has ended.
void ZuServerIPlistManager::getIPlistFromServer(const std::string& username, Callback callback) {
    std::weak_ptr<ZuServerIPlistManager> weak = weak_from_this();
    DispatchQueue::global()->async([weak, username, callback = std::move(callback)]() mutable {
        auto self = weak.lock();
        if (!self)
            return;  // gone: nothing is sent or reported
        // A throw while the request is being built or sent is logged and still answered, with
        // empty text and code 0.
        try {
            LogHelper::logWithLevel(0, "getIPlistFromServer started");
            // Taken before sending and used twice: it is signed into the request, and on success
            // it becomes timeStampLastQuery_. The cache window therefore counts from the request,
            // not from the reply.
            const int64_t cliTime = self->now();
            const std::string device = Environment::getMacAddress().value_or("");
            const std::string ver = Environment::versionNameInServerFormat().value_or("");
            const std::string body =
                makePostDate(username, device, ver, self->updateTimeRtFromServer(), cliTime,
                             self->settings_.aesKey);
            auto request = std::make_shared<URLRequest>(self->settings_.serviceURL);
            request->setHTTPMethod("POST");
            (void)request->setValue(std::to_string(body.size()), "Content-Length");
            (void)request->setValue(std::string("application/x-www-form-urlencoded"),
                                    "Content-Type");
            request->setHTTPBody(Bytes(body.begin(), body.end()));
            auto operation = URLRequestOperation::create(request);
            auto wrapper = operation->sendRequest(nullptr);
            // Stays 0 when there is no response or a transport error, which handleReply treats
            // like any other status that is not 200.
            int64_t status = 0;
            std::optional<std::vector<uint8_t>> replyBody;
            if (wrapper && wrapper->response() && !wrapper->error()) {
                status = wrapper->response()->statusCode();
                // Kept in a local because any_cast returns a pointer into it.
                const std::any data = wrapper->resultData();
                if (const auto* bytes = std::any_cast<BytesPtr>(&data); bytes && *bytes) {
                    replyBody = **bytes;
                }
            }
            // The result is applied on the main queue, so the callback runs there as well. If the
            // manager has gone meanwhile, the caller still gets empty text and code 0.
            MainQueue::post([weak, status, replyBody = std::move(replyBody), cliTime,
                             callback = std::move(callback)] {
                if (auto manager = weak.lock()) {
                    manager->handleReply(status, replyBody, cliTime, callback);
                } else if (callback) {
                    callback("", 0);
                }
            });
        } catch (const Exception& e) {
            LogHelper::logException(e);
            self->completeOnMain(std::move(callback), "", 0);
        } catch (const std::exception& e) {
            LogHelper::logWithLevelAndFormat(3, "getIPlistFromServer failed: %s", e.what());
            self->completeOnMain(std::move(callback), "", 0);
        }
    });
}

void ZuServerIPlistManager::handleReply(int64_t status,
                                        const std::optional<std::vector<uint8_t>>& body,
                                        int64_t cliTime, const Callback& callback) {
    LogHelper::logWithLevelAndFormat(1, "getIPlistFromServer http_response_statusCode is %d!",
                                     static_cast<int>(status));
    auto finish = [&](const std::string& text, int64_t code) {
        if (callback)
            callback(text, code);
    };
    // A failed request leaves the held list, its stamp and the file as they were.
    if (status != 200) {
        return finish("", 0);
    }
    // The body is tested twice so that the lock ends before finish runs the callback, which may
    // itself ask for jsonServerIPlist.
    if (!body) {
        std::lock_guard lock(mutex_);
        jsonServerIPlist_.clear();
    }
    if (!body)
        return finish("", 0);
    const auto plain = DataAES::deBase64AndDecryptAes128Ecb(*body, settings_.aesKey);
    if (!plain) {
        // An answer that cannot be decrypted still ends the check, with the failure code.
        LogHelper::logWithLevel(1, "getIPlistFromServer: the answer could not be decrypted");
        return finish("", 0);
    }
    const auto parsed = getCodeByParseReponseForIPlist(*plain);
    // Stored before the code is judged, so it is kept even when the code is missing. It also has
    // to precede the 200 case, which writes it to the file. The next request sends it back as
    // update_time.
    if (parsed && parsed->updateTime) {
        std::lock_guard lock(mutex_);
        updateTimeRtFromServer_ = *parsed->updateTime;
    }
    if (!parsed || !parsed->code) {
        LogHelper::logWithLevelAndFormat(1, "getIPlistFromServer http_response_statusCode is %d!",
                                         static_cast<int>(status));
        return finish("", 0);
    }
    doActionForReponsegetCode(*parsed->code, *plain, cliTime, callback);
}

// Gives no value only for invalid JSON or JSON that is not an object. Otherwise the two fields are
// read independently: {"code":"201"} gives code 201 and no update time, and a reply without a code
// still delivers its update time.
std::optional<ZuServerIPlistManager::ParsedReply>
ZuServerIPlistManager::getCodeByParseReponseForIPlist(const std::vector<uint8_t>& data) {
    const auto parsed =
        JsonReader::read(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (parsed.is_discarded()) {
        LogHelper::logWithLevel(0, "json parseReponseForIPlist, an error occurs invalid JSON");
        return std::nullopt;
    }
    if (!parsed.is_object()) {
        LogHelper::logWithLevel(
            0, "json parseReponseForIPlist, parsedData isKindOfClass [NSDictionary class]  FALSE");
        return std::nullopt;
    }
    ParsedReply reply;
    if (auto time = parsed.find("update_time"); time != parsed.end()) {
        reply.updateTime = ipListIntegerOf(*time);
    }
    if (auto code = parsed.find("code"); code != parsed.end()) {
        reply.code = ipListIntegerOf(*code);
    }
    if (!reply.code) {
        LogHelper::logWithLevel(
            0, "json parseReponseForIPlist an error occurs, must have return code");
    }
    return reply;
}

// Applies the service's own code, which is separate from the HTTP status. 200 brings a new list,
// 201 confirms the held one, 202 withdraws it, and other codes change nothing.
void ZuServerIPlistManager::doActionForReponsegetCode(int64_t code,
                                                      const std::vector<uint8_t>& jsonData,
                                                      int64_t cliTime, const Callback& callback) {
    switch (code) {
        case 200: {
            {
                std::lock_guard lock(mutex_);
                isHaveLoadServerIPlist_ = true;
                // The whole decrypted reply is kept as text, not just a list within it, and
                // callers receive it in that form.
                jsonServerIPlist_.assign(jsonData.begin(), jsonData.end());
                timeStampLastQuery_ = cliTime;
            }
            // Called after the inner block has ended, because it takes the same mutex; calling it
            // within the block would deadlock.
            writeServerIPlistCache();
            break;
        }
        case 201: {
            std::lock_guard lock(mutex_);
            // Only the stamp in memory moves forward. The file keeps the older stamp, so a new
            // process may ask again sooner.
            timeStampLastQuery_ = cliTime;
            break;
        }
        case 202: {
            std::lock_guard lock(mutex_);
            isHaveLoadServerIPlist_ = false;
            jsonServerIPlist_.clear();
            timeStampLastQuery_ = cliTime;
            std::error_code ignored;
            // The file must go too, or the next check would load the withdrawn list again, since
            // the flag is now false. The error_code form does not throw, and a file that is
            // already absent is no error.
            std::filesystem::remove(serverIPlistPath_, ignored);
            break;
        }
        case 400:
            LogHelper::logWithLevel(1, "doActionForReponsegetCode 400 校验失败!");
            break;
        default:
            break;
    }
    // The cases have released their locks by now, so jsonServerIPlist can take the mutex. The text
    // is whatever is held after the change: with code 400 that is the earlier list.
    if (callback)
        callback(jsonServerIPlist(), code);
}

// Takes over the saved state completely or not at all: each value is checked before the first
// member is assigned, so a damaged file leaves the memory as it was.
bool ZuServerIPlistManager::loadServerIPlistCache() {
    std::lock_guard lock(mutex_);
    const auto value = PropertyList::readFile(serverIPlistPath_);
    if (!value) {
        LogHelper::logWithLevel(1, "loadServerIPlistCache error");
        return false;
    }
    // The key tests are required before the lookups below, because operator[] on a constant JSON
    // object has undefined behaviour for a missing key.
    if (!value->is_object() || !value->contains("timeStamp") ||
        !value->contains("time_rtfromServer") || !value->contains("jsonServerIPlist")) {
        return false;
    }
    const auto stamp = ipListIntegerOf((*value)["timeStamp"]);
    const auto serverTime = ipListIntegerOf((*value)["time_rtfromServer"]);
    const auto& list = (*value)["jsonServerIPlist"];
    if (!stamp || !serverTime || !list.is_string())
        return false;
    isHaveLoadServerIPlist_ = true;
    timeStampLastQuery_ = *stamp;
    updateTimeRtFromServer_ = *serverTime;
    jsonServerIPlist_ = list.get<std::string>();
    return true;
}

bool ZuServerIPlistManager::writeServerIPlistCache() {
    std::lock_guard lock(mutex_);
    if (serverIPlistPath_.empty()) {
        LogHelper::logWithLevel(1, "serverIPlistPath is nil!");
        return false;
    }
    // With no list loaded there is nothing worth saving, and an existing file is not overwritten.
    if (!isHaveLoadServerIPlist_) {
        LogHelper::logWithLevel(1, "jsonServerIPlist can't write NULL!");
        return false;
    }
    // The three keys must stay the same as those loadServerIPlistCache requires, or it would
    // reject the file. The lock is held through the write, so the stamp and list belong together.
    const nlohmann::json record = {{"timeStamp", timeStampLastQuery_},
                                   {"time_rtfromServer", updateTimeRtFromServer_},
                                   {"jsonServerIPlist", jsonServerIPlist_}};
    const bool written = PropertyList::writeFile(serverIPlistPath_, record);
    LogHelper::logWithLevelAndFormat(1, "WriteServerIPlistCache %s",
                                     written ? "written successfully." : "written failed!");
    return written;
}

std::string ZuServerIPlistManager::md5CalcString(const std::string& text) {
    return StringHelper::md5(text).value_or("");
}

// Builds the request text by hand, which fixes the member order and the gaps of 30 spaces; a
// default nlohmann object would sort its keys. Both times are sent as quoted text, not as numbers.
std::string ZuServerIPlistManager::makeRequestJson(const std::string& name,
                                                   const std::string& device,
                                                   const std::string& ver, int64_t updateTime,
                                                   int64_t cliTime) {
    // The service signs the raw values; JSON escaping only changes how they travel.
    const std::string sign = md5CalcString(name + device + "1" + std::to_string(cliTime));
    // dump adds the quotation marks and escapes the content. It throws on text that is not valid
    // UTF-8, which getIPlistFromServer catches.
    auto quoted = [](const std::string& value) { return nlohmann::json(value).dump(); };
    const std::string gap(30, ' ');
    return "{\"name\":" + quoted(name) + ",\"device\":" + quoted(device) + "," + gap +
           "\"cli_type\":\"1\",\"platform\":\"Mac\",\"ver\":" + quoted(ver) + "," + gap +
           "\"busi_type\":[],\"update_time\":\"" + std::to_string(updateTime) +
           "\",\"cli_time\":\"" + std::to_string(cliTime) + "\",\"sign\":" + quoted(sign) + "}";
}

std::string ZuServerIPlistManager::makePostDate(const std::string& name, const std::string& device,
                                                const std::string& ver, int64_t updateTime,
                                                int64_t cliTime, const std::string& aesKey) {
    const std::string json = makeRequestJson(name, device, ver, updateTime, cliTime);
    const auto cipher = DataAES::aes128EcbEncryptAndBase64(
        std::span(reinterpret_cast<const uint8_t*>(json.data()), json.size()), aesKey);
    // If encryption gives no result, the body remains just "p=".
    std::string body = "p=";
    if (cipher) {
        for (uint8_t c : *cipher) {
            // In form data a plain plus sign is read as a space, which would damage the Base64
            // text. For example, "a+b=" is sent as "p=a%2Bb=".
            if (c == '+') {
                body += "%2B";
            } else {
                body += static_cast<char>(c);
            }
        }
    }
    return body;
}

}  // namespace quenda
