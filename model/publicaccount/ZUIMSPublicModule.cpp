/*
 * Sends the public-account HTTP requests and shapes their replies. Each call builds a JSON body
 * and hands it to postUnForm, which signs the request on the caller's thread, sends it on one
 * serial queue shared by all modules and answers on the global queue. Small adapters then turn the
 * raw reply into a record, a contact, a status or a plain error. The session supplies token,
 * device digest, time and encryption; it is replaced and copied under sessionMutex_, while the
 * service root is shared by the whole process under its own lock. A static initialiser registers
 * the module with the protocol client.
 */
#include "model/publicaccount/ZUIMSPublicModule.h"

#include <cctype>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "model/entity/ZuBMUser.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/publicaccount/PublicAccountRecords.h"
#include "runtime/crypto/DataIMNET.h"
#include "runtime/files/Environment.h"
#include "runtime/http/HttpBodyLimit.h"
#include "runtime/http/HttpHelper.h"
#include "runtime/http/HttpResponseMemoryParser.h"
#include "runtime/base/JsonReader.h"
#include "runtime/log/LogHelper.h"
#include "runtime/http/URLRequest.h"
#include "runtime/http/URLRequestOperation.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/OperationQueue.h"

namespace quenda {

namespace {

// Made on first use, like the root and the queue below, so code that runs during static
// initialisation doesn't depend on the order of files.
std::mutex& rootMutex() {
    static std::mutex mutex;
    return mutex;
}

// Returns a reference to shared text, so callers hold rootMutex() for as long as they use it.
std::string& serviceRoot() {
    static std::string root = ZUIMSPublicModule::kDefaultServiceRoot;
    return root;
}

// The shared client's queue: one request at a time, in the order they were queued.
const std::shared_ptr<OperationQueue>& httpQueue() {
    // One queue for the process: requests of different modules also wait for each other. Time
    // spent waiting here counts against the agent's page timeout.
    static const std::shared_ptr<OperationQueue> queue =
        OperationQueue::create("public_account_http", 1);
    return queue;
}

bool isJsonContentType(const std::optional<std::string>& header) {
    if (!header) {
        return false;
    }
    // "Application/JSON ; charset=utf-8" is cut at the semicolon, loses its trailing blank and
    // becomes "application/json". Without a semicolon, find gives npos and substr keeps the whole
    // text.
    std::string type = header->substr(0, header->find(';'));
    while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back()))) {
        type.pop_back();
    }
    for (auto& c : type) {
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which a plain char can hold.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return type == "application/json" || type == "text/json" || type == "text/javascript";
}

// Mapping B: the transport error's domain and text with the reply's HTTP status as its code. A
// reply dropped before its request ran keeps its own error.
ErrorPtr statusError(const PublicReply& reply, const ErrorPtr& error) {
    if (!reply.operation)
        return error;
    // A reply with HTTP status 404 becomes an error with code 404. A 200 whose body is not JSON
    // becomes an error with code 200, so callers have to test whether there is an error, not what
    // its code is.
    return makeError(error ? error->domain : ZUIMSPublicModule::kResponseErrorDomain,
                     reply.operation->statusCode(), error ? error->description : std::string());
}

// The HTTP status of a failed reply; 0 when its request never ran.
int32_t statusOf(const PublicReply& reply) {
    return reply.operation ? static_cast<int32_t>(reply.operation->statusCode()) : 0;
}

// `format` needs exactly one %s, which receives domain, code and description joined by blanks.
void logDebugFailure(const char* format, const ErrorPtr& error) {
    LogHelper::logWithLevelAndFormat(
        0, format,
        error
            ? (error->domain + " " + std::to_string(error->code) + " " + error->description).c_str()
            : "(null)");
}

// postUnForm decodes an empty HTTP body to a JSON null, so both forms of "nothing" are tested.
bool emptyBody(const PublicReply& reply) {
    return !reply.body || reply.body->is_null();
}

// A reply read into a new record (nothing for an empty body); mapping A (the error as it came)
// for failures, logged with `logFormat` when given.
template <class Record>
Completion<PublicReply> recordOfReply(Completion<std::shared_ptr<Record>> result,
                                      const char* logFormat = nullptr) {
    return [result = std::move(result), logFormat](PublicReply reply, ErrorPtr error) mutable {
        if (error) {
            // Logging comes before the test of `result`, so a failure is logged even when nobody
            // waits for the answer.
            if (logFormat)
                logDebugFailure(logFormat, error);
            if (result)
                result(nullptr, std::move(error));
            return;
        }
        if (!result)
            return;
        // An empty body is not a failure: the caller gets neither record nor error and has to test
        // the record before using it.
        if (emptyBody(reply))
            return result(nullptr, nullptr);
        result(std::make_shared<Record>(*reply.body), nullptr);
    };
}

// The follow calls: the reply's "contact" (an empty one when it has none) when `withContact`,
// else nothing; mapping B for failures.
Completion<PublicReply> contactOfReply(ZUIMSPublicModule::ContactResult result, bool withContact) {
    return [result = std::move(result), withContact](PublicReply reply, ErrorPtr error) mutable {
        if (!result)
            return;
        if (error)
            return result(nullptr, statusError(reply, error));
        // Without a JSON object there is nothing to look in, so the answer is null with no error.
        // An object that lacks "contact" gives an empty contact instead, so the two cases can be
        // told apart.
        if (!withContact || !reply.body || !reply.body->is_object())
            return result(nullptr, nullptr);
        const auto* contact = publicMember(*reply.body, "contact");
        result(std::make_shared<ZUPContactObj>(contact ? *contact : nlohmann::json::object()),
               nullptr);
    };
}

}  // namespace

// Status and cancel flag are guarded because the HTTP queue's thread and the caller holding the
// operation use them at the same time.
int64_t PublicRequestOperation::statusCode() const {
    std::lock_guard lock(mutex_);
    return statusCode_;
}
void PublicRequestOperation::setStatusCode(int64_t status) {
    std::lock_guard lock(mutex_);
    statusCode_ = status;
}
// Raises a flag that postUnForm's block reads once, just before sending. A request still waiting
// in the queue ends with the cancelled error; one already being sent runs on and answers as usual.
void PublicRequestOperation::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
}
bool PublicRequestOperation::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

// The functions hold the client weakly, because the client's own module keeps this session and a
// strong pointer would keep the client alive through itself. macAddress is not set here, so
// signing uses the device's own address.
PublicAccountSession PublicAccountSession::from(
    std::weak_ptr<ZUIMSClient> client, std::function<std::shared_ptr<ZuBMUser>()> currentUser) {
    PublicAccountSession session;
    // The user is looked up on each call, so a change of user shows in the next request. Without a
    // user source or a user there is no token.
    session.passportKrsid = [currentUser]() -> std::optional<std::string> {
        auto user = currentUser ? currentUser() : nullptr;
        return user ? user->passportKrsid() : std::nullopt;
    };
    session.deviceMd5 = [currentUser]() -> std::optional<std::string> {
        auto user = currentUser ? currentUser() : nullptr;
        return user ? user->deviceMd5() : std::nullopt;
    };
    session.serverSeconds = [client]() {
        auto strong = client.lock();
        // With the client gone the time is 0, and the signed text then ends in "#0".
        return strong ? strong->getTime().timeIntervalSince1970 : 0.0;
    };
    session.encrypt = [client](const std::string& plain) {
        auto strong = client.lock();
        return strong ? strong->encryptKey(plain, 1) : std::vector<uint8_t>();
    };
    return session;
}

// Used by the agent when there is no client: the base class gets an empty client pointer, and
// everything a request needs comes from the session.
ZUIMSPublicModule::ZUIMSPublicModule(PublicAccountSession session)
    : ZUIMSMoudle(std::weak_ptr<ZUIMSClient>()), session_(std::move(session)) {}

// The user source is null, so this module has no token and no device digest until setSession
// replaces the session.
ZUIMSPublicModule::ZUIMSPublicModule(std::weak_ptr<ZUIMSClient> client)
    : ZUIMSMoudle(client), session_(PublicAccountSession::from(client, nullptr)) {}

// Null when the client has no module under this name or when that module is of another type; the
// agent then falls back to its own module.
std::shared_ptr<ZUIMSPublicModule> ZUIMSPublicModule::of(const ZUIMSClient& client) {
    return std::dynamic_pointer_cast<ZUIMSPublicModule>(client.moduleNamed(kNamespace));
}

void ZUIMSPublicModule::setSession(PublicAccountSession session) {
    std::lock_guard lock(sessionMutex_);
    session_ = std::move(session);
}

PublicAccountSession ZUIMSPublicModule::session() const {
    std::lock_guard lock(sessionMutex_);
    // Returns a copy, so the session's functions run without the lock held and setSession can't
    // change them in the middle of a call.
    return session_;
}

void ZUIMSPublicModule::setServiceRoot(std::string root) {
    // The address builders append their folder directly, so a missing final slash is added here:
    // "root" becomes "root/" and gives "root/gecs/...". An empty root stays empty.
    if (!root.empty() && root.back() != '/') {
        root.push_back('/');
    }
    std::lock_guard lock(rootMutex());
    serviceRoot() = std::move(root);
}

std::string ZUIMSPublicModule::queryHttpUrl(const std::string& path) {
    // The root is read when a request is built. A later setServiceRoot affects new requests, while
    // those already queued keep their address.
    std::lock_guard lock(rootMutex());
    return serviceRoot() + "client_service/" + path;
}

std::string ZUIMSPublicModule::queryInfoHttpUrl(const std::string& path) {
    std::lock_guard lock(rootMutex());
    return serviceRoot() + "gecs/" + path;
}

// With address "u", address of the device "m", digest "d" and 1700.6 seconds the text is
// "u#m#d#1701", since %.0f rounds to a whole number. With no address it is "m#d#1701".
std::string ZUIMSPublicModule::zusignPlainText(const std::optional<std::string>& url,
                                               const std::string& mac, const std::string& deviceMd5,
                                               double seconds) {
    char time[32];
    // snprintf cuts at the buffer's end and terminates the text, so an oversized value can't write
    // past it.
    std::snprintf(time, sizeof time, "%.0f", seconds);
    std::string plain;
    if (url) {
        plain = *url + "#";
    }
    return plain + mac + "#" + deviceMd5 + "#" + time;
}

std::string ZUIMSPublicModule::zusignURLString(const std::optional<std::string>& url) const {
    const PublicAccountSession current = session();
    // Each absent part falls back to an empty text or zero, so the fields keep their places
    // between the # signs and signing itself doesn't fail.
    const std::string mac =
        current.macAddress ? current.macAddress() : Environment::getMacAddress().value_or("");
    const std::string digest =
        current.deviceMd5 ? current.deviceMd5().value_or(std::string()) : std::string();
    const double seconds = current.serverSeconds ? current.serverSeconds() : 0.0;
    const std::string plain = zusignPlainText(url, mac, digest, seconds);
    // The plain text names the device: only the address is ever logged.
    const std::vector<uint8_t> encrypted =
        current.encrypt ? current.encrypt(plain) : std::vector<uint8_t>();
    // The "mac#" here is a fixed prefix in plain text, not the device's address, which is inside
    // the encrypted part.
    return "mac#" + DataIMNET::base64Encoded(encrypted);
}

// Works on three threads: the request is built and signed on the caller's, sent and decoded on the
// HTTP queue, and answered on the global queue. One answer follows for each request, cancelled or
// not. The returned operation serves to cancel it and to read its status.
PublicRequestOperationPtr ZUIMSPublicModule::postUnForm(const nlohmann::json* parameters,
                                                        const std::string& urlStr,
                                                        Completion<PublicReply> answer) {
    // The query is added before signing, so the address inside "zusign" is the very one that is
    // requested.
    const std::string url = urlStr + "?v=" + "1";
    auto request = std::make_shared<URLRequest>(url);
    request->setHTTPMethod("POST");
    // The parameters are turned into bytes before this method returns, so callers may pass a
    // pointer to a local. A null pointer sends a POST with neither body nor content type.
    if (parameters != nullptr) {
        // nlohmann's dump throws for text that is not valid UTF-8. That would reach the caller
        // here, before anything is queued and without an answer.
        const std::string body = parameters->dump(2);
        request->setHTTPBody(Bytes(body.begin(), body.end()));
        (void)request->setValue(std::string("application/json"), "Content-Type");
    }
    const PublicAccountSession current = session();
    // Without a token the value after "KRSID=" is empty; the cookie is still set if the address
    // allows it.
    const std::string krsid =
        current.passportKrsid ? current.passportKrsid().value_or(std::string()) : std::string();
    // A token that could break the header block is left out rather than sent; so is every token
    // on a road where it could be read.
    if (HttpHelper::mayCarrySecrets(url))
        (void)request->setValue("KRSID=" + krsid, "Cookie");
    (void)request->setValue(zusignURLString(url), "zusign");

    auto operation = std::make_shared<PublicRequestOperation>(request);
    // The block holds the operation, so the request goes on when the caller drops the returned
    // pointer.
    httpQueue()->addOperation([operation, answer = std::move(answer)]() mutable {
        ErrorPtr error;
        std::optional<nlohmann::json> decoded;
        // A cancelled request skips the network but still goes on to the answer below, so a
        // waiting caller is told.
        if (operation->isCancelled()) {
            error = makeError(URLRequestOperation::kTransportErrorDomain,
                              URLRequestOperation::kCancelledErrorCode, "cancelled");
        } else {
            auto exchange = URLRequestOperation::create(
                operation->request(), memoryParserWithLimit(HttpBodyLimit::kJson));
            URLResponseWrapperPtr wrapper;
            // An exception caught here becomes an ordinary error, so the answer is still given.
            // The wrapper then stays null and the steps below do not replace the error.
            try {
                wrapper = exchange->sendRequest(nullptr);
            } catch (const std::exception& e) {
                error = makeError(kResponseErrorDomain, kBadBodyCode, e.what());
            }
            auto response = wrapper ? wrapper->httpResponse() : nullptr;
            // Recorded before any error test, because the adapters report this status for failed
            // requests too, such as a 403 or a 304.
            if (response) {
                operation->setStatusCode(response->statusCode());
            }
            // The first error found wins: an exception, then the transport's error, then a missing
            // response, and after those the status, the content type and the body.
            if (!error) {
                error = wrapper ? wrapper->error() : nullptr;
            }
            if (!error && !response) {
                error = makeError(URLRequestOperation::kTransportErrorDomain, -1, "no response");
            }
            if (!error) {
                const int64_t status = response->statusCode();
                // No error up to here means that `response` is set. 299 passes and 304 fails,
                // which is how an unchanged service list reaches the agent as a failure with
                // status 304.
                if (status < 200 || status > 299) {
                    error = makeError(kResponseErrorDomain, kBadStatusCode,
                                      "Request failed: status " + std::to_string(status));
                } else if (!isJsonContentType(response->valueForHTTPHeaderField("Content-Type"))) {
                    error = makeError(kResponseErrorDomain, kBadContentTypeCode,
                                      "Request failed: unacceptable content-type");
                } else {
                    BytesPtr body;
                    // A result of another type leaves `body` null and is then read as an empty
                    // body instead of throwing out of the block.
                    try {
                        body = std::any_cast<BytesPtr>(wrapper->resultData());
                    } catch (const std::bad_any_cast&) {
                    }
                    if (!body || body->empty()) {
                        decoded = nlohmann::json();  // nothing
                    } else {
                        decoded = JsonReader::read(std::string_view(
                            reinterpret_cast<const char*>(body->data()), body->size()));
                        // Text that can't be parsed comes back as a discarded value. It is dropped
                        // and replaced by an error, so a decoded value and an error are not both
                        // set.
                        if (decoded->is_discarded()) {
                            decoded.reset();
                            error = makeError(kResponseErrorDomain, kBadBodyCode,
                                              "The reply is not JSON");
                        }
                    }
                }
            }
        }
        // Answering on another queue frees the serial one for the next request. An answer that
        // waits for a further request would otherwise block the very queue that has to send it.
        DispatchQueue::global()->async([operation, answer = std::move(answer), error,
                                        decoded = std::move(decoded)]() mutable {
            if (!answer)
                return;
            if (error) {
                // A failed answer has no body, so the adapters have to test the error before they
                // read it.
                answer(PublicReply{operation, nullptr}, error);
                return;
            }
            // `decoded` has a value here: the paths that leave it empty have set an error.
            answer(PublicReply{operation, std::make_shared<const nlohmann::json>(std::move(*decoded))},
                   nullptr);
        });
    });
    return operation;
}

// --- the calls --------------------------------------------------------------------------------

PublicRequestOperationPtr ZUIMSPublicModule::publicGetListWithObj(const ZUPListRequestObj& obj,
                                                                  ListResult result) {
    // nlohmann turns nested braces into an object when every inner list is a pair that starts with
    // a string; here that gives three members.
    const nlohmann::json body = {{"result_type", obj.result_type},
                                 {"page_size", obj.page_size},
                                 {"current_page", obj.current_page}};
    return postUnForm(
        &body, queryInfoHttpUrl("get_my_public_account"),
        recordOfReply<ZUPListResultObj>(std::move(result), "get public account list error = %s"));
}

PublicRequestOperationPtr ZUIMSPublicModule::publicBatchGetDetailWithParas(
    const std::vector<int64_t>& puids, ListResult result) {
    const nlohmann::json body = {{"puids", puids}};
    // No log text is passed, so a failure goes to the caller without a log line from the adapter.
    return postUnForm(&body, queryInfoHttpUrl("get_public_account_info"),
                      recordOfReply<ZUPListResultObj>(std::move(result)));
}

PublicRequestOperationPtr ZUIMSPublicModule::publicAccountAddWithId(int64_t puid, bool care,
                                                                    ContactResult result) {
    const nlohmann::json body = {{"puid", puid}};
    // `care` picks the address and also tells the adapter whether to look for a contact in the
    // reply.
    return postUnForm(&body, queryHttpUrl(care ? "add_public_account" : "delete_public_account"),
                      contactOfReply(std::move(result), care));
}

PublicRequestOperationPtr ZUIMSPublicModule::publicAccountFollowWithAppId(
    const nlohmann::json& appId, ContactResult result) {
    const nlohmann::json body = {{"appid", appId}};
    // The contact is asked for, as when adding by id, so both ways of following answer in the same
    // form.
    return postUnForm(&body, queryHttpUrl("follow_public_account"),
                      contactOfReply(std::move(result), true));
}

PublicRequestOperationPtr ZUIMSPublicModule::publicAccountBlockSetWithId(int64_t puid, int32_t type,
                                                                         StatusResult result) {
    const nlohmann::json body = {{"puid", puid}, {"type", type}};
    return postUnForm(&body, queryHttpUrl("block_public_account_set"),
                      [result = std::move(result)](PublicReply reply, ErrorPtr error) mutable {
                          if (!result)
                              return;
                          if (error)
                              return result(std::nullopt, std::move(error));
                          // Gives the HTTP status, which is between 200 and 299 here, not a code
                          // from the reply's body. The operation is present in the replies
                          // postUnForm makes.
                          result(reply.operation->statusCode(), nullptr);
                      });
}

PublicRequestOperationPtr ZUIMSPublicModule::publicAccountSearchWithObj(
    const ZUPSearchRequestObj& obj, Completion<std::shared_ptr<ZUPSearchObj>> result) {
    const nlohmann::json body = {
        {"query", obj.query}, {"page_size", obj.page_size}, {"current_page", obj.current_page}};
    return postUnForm(&body, queryHttpUrl("search_public_account"),
                      recordOfReply<ZUPSearchObj>(std::move(result)));
}

PublicRequestOperationPtr ZUIMSPublicModule::publicSendProfileEventWithObj(
    const ZUPProfileRequestObj& obj, PlainResult result) {
    // An absent key or value is sent as an empty string, so the three members are present in each
    // request.
    const nlohmann::json body = {{"puid", obj.puid},
                                 {"key", obj.key.value_or("")},
                                 {"value", obj.value ? *obj.value : nlohmann::json("")}};
    // The reply's content is ignored, yet postUnForm still demands a JSON content type, so a reply
    // of another type counts as a failure.
    return postUnForm(&body, queryHttpUrl("put_setting_of_public_account"),
                      [result = std::move(result)](PublicReply, ErrorPtr error) mutable {
                          if (result)
                              result(std::move(error));
                      });
}

PublicRequestOperationPtr ZUIMSPublicModule::bindStatusresult(PlainResult result) {
    // A null pointer instead of a body: the request is a POST that carries only its headers.
    return postUnForm(nullptr, queryHttpUrl("eeauth/bindStatus"),
                      [result = std::move(result)](PublicReply, ErrorPtr error) mutable {
                          if (error)
                              logDebugFailure("get service account list error = %s", error);
                          if (result)
                              result(std::move(error));
                      });
}

PublicRequestOperationPtr ZUIMSPublicModule::getServiceListWithObj(
    const ZUIMSEnterpriseServiceListParameters& obj,
    Completion<std::shared_ptr<ZUIMSEnterpriseServiceListResponse>> result) {
    // Absent numbers are sent as 0, and an absent checksum as a JSON null, so "md5" is in the
    // request either way.
    nlohmann::json body = {{"result_type", obj.result_type.value_or(0)},
                           {"page_size", obj.page_size.value_or(0)},
                           {"current_page", obj.current_page.value_or(0)},
                           {"md5", nullptr}};
    if (obj.md5) {
        body["md5"] = *obj.md5;
    }
    return postUnForm(
        &body, queryInfoHttpUrl("app/list"),
        [result = std::move(result)](PublicReply answer, ErrorPtr error) mutable {
            // Made before the error test, because a failure also delivers a record. `result` is
            // called without a test and has to be given.
            auto record = std::make_shared<ZUIMSEnterpriseServiceListResponse>();
            if (error) {
                logDebugFailure("get service account list error = %s", error);
                // On this path ackCode is the HTTP status; on the success path below it is the
                // "code" in the body. The agent's tests for 403 and 304 cover both.
                record->ackCode = statusOf(answer);
                return result(record, std::move(error));
            }
            const nlohmann::json& reply = *answer.body;
            const auto member = [&](const char* key) -> const nlohmann::json* {
                return publicMember(reply, key);
            };
            auto copy = [](const nlohmann::json* value) -> JsonValuePtr {
                return value ? std::make_shared<const nlohmann::json>(*value) : nullptr;
            };
            // These three stay raw JSON copies, so a number or a string keeps its form, and an
            // absent member stays null.
            record->current_page = copy(member("current_page"));
            record->page_size = copy(member("page_size"));
            record->result_type = copy(member("result_type"));
            if (const auto* md5 = member("md5"); md5 && md5->is_string()) {
                record->md5 = md5->get<std::string>();
            }
            record->ackCode = static_cast<int32_t>(publicIntegerValue(member("code")));
            // 200 and 210 both bring entries; 210 also says that another page follows, which keeps
            // the agent's loop going.
            record->has_change = record->ackCode == 210 || record->ackCode == 200;
            record->has_next_page = record->ackCode == 210;
            LogHelper::logWithLevelAndFormat(1, "http response code : %d", record->ackCode);
            if (record->has_change) {
                // Both lists exist from here on, even if the reply has no "apps". An empty list
                // thus means a change that left nothing, while an absent one means no news.
                record->accounts.emplace();
                record->apps.emplace();
                const auto* apps = member("apps");
                if (apps && apps->is_array()) {
                    for (const auto& element : *apps) {
                        if (!element.is_object())
                            continue;
                        const int64_t type = publicIntegerValue(publicMember(element, "type"));
                        // Accounts and apps arrive mixed in "apps" and are told apart by type.
                        // Elements of types 1, 2 and 3 give one account and one app; the third is
                        // left out.
                        if (type == 1) {
                            record->accounts->push_back(
                                std::make_shared<const nlohmann::json>(element));
                        } else if (type == 2) {
                            record->apps->push_back(
                                std::make_shared<const nlohmann::json>(element));
                        }
                    }
                }
            }
            result(record, nullptr);
        });
}

namespace {

// Keeps the elements of `list` whose "data_code" reads 0, 200 or 304; null when not an array.
std::optional<std::vector<JsonValuePtr>> keptDetails(const nlohmann::json* list,
                                                     std::optional<int64_t> requestTime) {
    // Absent and empty are kept apart: a missing array ends as ackCode 0 in the callers below, an
    // empty one as 200.
    if (list == nullptr || !list->is_array()) {
        return std::nullopt;
    }
    std::vector<JsonValuePtr> kept;
    for (const auto& element : *list) {
        const int64_t code = publicIntegerValue(publicMember(element, "data_code"));
        // The test is per element, so one entry with code 404 is dropped while its neighbours are
        // kept.
        if (code != 0 && code != 200 && code != 304)
            continue;
        auto copy = std::make_shared<nlohmann::json>(element);
        // Indexing a JSON value by name throws when it is neither an object nor null, so the stamp
        // is limited to objects. The stamp goes on the copy, as the reply is const.
        if (requestTime && copy->is_object()) {
            (*copy)["last_request_timestamp"] = *requestTime;
        }
        kept.push_back(std::move(copy));
    }
    return kept;
}

}  // namespace

void ZUIMSPublicModule::getPublicAccountsDetailWithParameters(
    const nlohmann::json& parameters,
    Completion<std::shared_ptr<ZUIMSPublicAccountDetailsResponse>> result) {
    postUnForm(&parameters, queryInfoHttpUrl("public_account/get"),
               [result = std::move(result)](PublicReply reply, ErrorPtr error) mutable {
                   auto record = std::make_shared<ZUIMSPublicAccountDetailsResponse>();
                   // The error path delivers a record as well, so `result` gets one in either case
                   // and is required.
                   if (error) {
                       record->ackCode = statusOf(reply);
                       return result(record, std::move(error));
                   }
                   // 0 stands for a good reply without the expected array. The code becomes 200
                   // once the array was there, even if none of its elements were kept.
                   record->ackCode = 0;
                   record->accounts =
                       keptDetails(publicMember(*reply.body, "public_accounts"), std::nullopt);
                   if (record->accounts)
                       record->ackCode = 200;
                   result(record, nullptr);
               });
}

void ZUIMSPublicModule::getServiceAppsDetailWithParameters(
    const nlohmann::json& parameters,
    Completion<std::shared_ptr<ZUIMSEPServiceAppDetailsResponse>> result) {
    // Taken before the request is queued and carried along, so the stamp tells when the details
    // were asked for, not when they came. It is in whole seconds of the device's clock, not the
    // server time used for signing.
    const auto requestTime =
        static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count());
    postUnForm(&parameters, queryInfoHttpUrl("app/get"),
               [result = std::move(result), requestTime](PublicReply reply,
                                                         ErrorPtr error) mutable {
                   auto record = std::make_shared<ZUIMSEPServiceAppDetailsResponse>();
                   if (error) {
                       record->ackCode = statusOf(reply);
                       return result(record, std::move(error));
                   }
                   record->ackCode = 0;
                   // Unlike the account details above, the kept apps get the request time as
                   // "last_request_timestamp".
                   record->apps = keptDetails(publicMember(*reply.body, "apps"), requestTime);
                   if (record->apps)
                       record->ackCode = 200;
                   result(record, nullptr);
               });
}

namespace {

// Every protocol client carries the public-account module from its creation.
const bool kRegistered = [] {
    // Runs during static initialisation; the constant exists to make that happen. The factory
    // passes the client on weakly, so a module doesn't keep its client alive.
    ZUIMSClient::registerModuleFactory(
        ZUIMSPublicModule::kNamespace,
        [](const std::weak_ptr<ZUIMSClient>& client) -> std::shared_ptr<ZUIMSMoudle> {
            return std::make_shared<ZUIMSPublicModule>(client);
        });
    return true;
}();

}  // namespace

}  // namespace quenda
