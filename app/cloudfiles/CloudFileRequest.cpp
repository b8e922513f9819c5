/*
 * Keeps the state of one upload or download and carries its changes outward. A run is claimed,
 * marked as started, fed with progress and closed with a finish code; these steps refresh the
 * chat's last message, and the finish also updates the transfer record. A failure becomes an error
 * code on the request and, by default, a tip line in the chat. The remaining functions turn
 * message texts into single path components and look for a free path in a folder. Pointers and
 * texts share one mutex, while status, progress and speed are atomics.
 */
#include "app/cloudfiles/CloudFileRequest.h"

#include <sys/stat.h>

#include <QString>
#include <nlohmann/json.hpp>

#include "app/cloudfiles/CloudFileAgent.h"
#include "app/cloudfiles/CloudFileKeyText.h"
#include "app/sheets/ErrorInfo.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMTopic.h"
#include "model/message/ZuBMMessage.h"
#include "model/message/ZuBMMessageContent.h"
#include "runtime/base/Utf16Text.h"
#include "runtime/execution/EasyAsyncTask.h"
#include "runtime/log/LogHelper.h"
#include "runtime/text/StringHelper.h"
#include "model/media/CloudFileDataProvider.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/StringFormat.h"

namespace quenda::app {

bool CloudFileChat::targetIsTopic() const {
    return asTopic(target_) != nullptr;
}

bool CloudFileChat::targetIsGroup() const {
    return asGroup(target_) != nullptr;
}

namespace {

bool exists(const std::string& path) {
    // lstat looks at a link itself, so a dangling link still occupies its name. Any lstat error,
    // not just a missing file, reads as absent.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The longest saved file name, in bytes: well under the file systems' 255, room left for a
// "-<n>" that keeps it apart from a file of the same name.
constexpr size_t kMaxFileNameBytes = 200;

// The first `maxBytes` bytes of well-formed UTF-8 text, cut before the character that would
// not fit whole.
std::string utf8Prefix(std::string text, size_t maxBytes) {
    if (text.size() <= maxBytes)
        return text;
    size_t cut = maxBytes;
    // Bytes of the form 10xxxxxx continue a character, so the cut moves back to a byte that starts
    // one. "aé" is 61 C3 A9: with maxBytes 2 the cut starts at A9, moves back to C3 and leaves
    // "a".
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    text.resize(cut);
    return text;
}

// The text as well-formed UTF-8: each malformed sequence becomes U+FFFD.
std::string wellFormed(const std::string& text) {
    return Utf16Text::isValidUtf8(text) ? text : Utf16Text::toUtf8(Utf16Text::fromUtf8(text));
}

// The key's text as a format with %@ arguments, filled in order.
std::string formatted(const char* key, const std::vector<std::string>& args) {
    QStringList values;
    for (const auto& arg : args)
        values << QString::fromStdString(arg);
    return ui::localizedFormat(QString::fromUtf8(key), values).toStdString();
}

}  // namespace

// ---- the record ----------------------------------------------------------------------------

CloudFileChatPtr CloudFileRequest::context() const {
    std::lock_guard lock(mutex_);
    return context_;
}

void CloudFileRequest::setContext(CloudFileChatPtr chat) {
    std::lock_guard lock(mutex_);
    context_ = std::move(chat);
}

std::shared_ptr<EasyAsyncTask> CloudFileRequest::task() const {
    std::lock_guard lock(mutex_);
    // The request holds its task weakly and doesn't keep it alive; the result is null once the
    // task is gone.
    return task_.lock();
}

void CloudFileRequest::setTask(const std::shared_ptr<EasyAsyncTask>& task) {
    std::lock_guard lock(mutex_);
    task_ = task;
}

std::shared_ptr<ZuBMBaseCharacter> CloudFileRequest::sender() const {
    std::lock_guard lock(mutex_);
    return sender_;
}

void CloudFileRequest::setSender(std::shared_ptr<ZuBMBaseCharacter> sender) {
    std::lock_guard lock(mutex_);
    sender_ = std::move(sender);
}

void CloudFileRequest::setStatus(int64_t status) {
    // Done sticks in lastStatus_: when a finished request runs again and fails, status_ becomes 3
    // while lastStatus_ stays 4. Only setLastStatus can take it back from there.
    if (lastStatus_.load() != kCloudFileDone)
        lastStatus_ = status;
    status_ = status;
}

bool CloudFileRequest::claimForStart() {
    int64_t current = status_.load();
    // A failed exchange reloads current, so the check runs again on the fresh value: a rival start
    // that got in first is seen as status 1 and ends the loop with false, while a spurious failure
    // just tries again.
    do {
        if (current == kCloudFileTransferring)
            return false;
    } while (!status_.compare_exchange_weak(current, kCloudFileTransferring));
    if (lastStatus_.load() != kCloudFileDone)
        lastStatus_ = kCloudFileTransferring;
    return true;
}

// The message refresh comes last because it copies status() into the message content.
void CloudFileRequest::updateStatusForStart() {
    setProgress(0);
    setStatus(kCloudFileTransferring);
    setSpeed(0);
    updateStatusForlastMessage();
}

void CloudFileRequest::updateStatusForProgress(const Dictionary& data) {
    double percentage = 0;
    if (const auto* p = dictionaryValue<double>(data, "percentage"))
        percentage = *p;
    setProgress(percentage);
    if (lastStatus() != kCloudFileTransferring)
        updateStatusForlastMessage();
    setStatus(kCloudFileTransferring);
}

// Code 0 ends as done (4), 1 as failed (3) and 2 as cancelled (2). Any other code leaves the
// status as it was, but the record and the message are still updated.
void CloudFileRequest::updateStatusForFinish(int64_t code) {
    setSpeed(0);
    // A finished transfer is whole: the ways that give a share of their percentage to calls
    // reporting no progress (grants, signs) leave the last report short of 100.
    if (code == 0) {
        setProgress(100);
        setStatus(kCloudFileDone);
    } else if (code == 1)
        setStatus(kCloudFileFailed);
    else if (code == 2)
        setStatus(kCloudFileCancelled);
    // The record gets lastStatus(), not status(): a file that was once done stays 4 in the store
    // even if a later run fails or is cancelled. The chat message below gets status().
    if (env_)
        if (const auto store = env_->store())
            store->updateCloudFileStatus(fileId(), static_cast<int32_t>(lastStatus()));
    updateStatusForlastMessage();
}

// context() and fileId() each take mutex_, which isn't recursive, so this must not be called with
// it held.
void CloudFileRequest::updateStatusForlastMessage() {
    const auto chat = context();
    if (!env_ || !env_->chats || !chat)
        return;
    if (const auto message = env_->chats->lastMessage(chat)) {
        const auto& contents = message->content().contents();
        if (!contents.empty()) {
            // Only the first content is looked at, and its status changes only when it is a cloud
            // file with this request's id; a newer message about something else keeps its content.
            // The chat link is told to update in both cases.
            if (auto cloud = std::dynamic_pointer_cast<ZuBMMessageContentCloud>(contents.front());
                cloud && cloud->fileID == fileId())
                cloud->status = static_cast<int32_t>(status());
        }
    }
    env_->chats->updateLastMessage(chat);
}

std::string CloudFileRequest::queryTraskHost(const std::shared_ptr<IExecutionControl>& control) {
    const std::string fallback = env_ && env_->agent ? env_->agent->defaultTraskHost() : "";
    // The query is optional: a failed call, a missing or non-text entry and an invalid host all
    // end in the default host, so the transfer can go on without an answer.
    try {
        const auto answer =
            env_->agent->traskPersonalCloudFileQueryWith({{"what", "traskpub"}}, control);
        if (answer && answer->contains("traskpub") && (*answer)["traskpub"].is_string()) {
            const std::string host = (*answer)["traskpub"].get<std::string>();
            // A host from an answer is used only when it is a host name with an optional port.
            if (CloudFileEndpoints::isValidHost(host))
                return host;
            LogHelper::logWithLevelAndFormat(2, "traskpub answer is not a host; default used");
        }
    } catch (const std::exception& e) {
        LogHelper::logWithLevelAndFormat(2, "traskpub query failed: %s", e.what());
    }
    return fallback;
}

// The code is set before the report, so an override of reportFailure can already read it. Network
// failures give -1, a missing file -2, a CloudFileException its own code or 0, and the rest -3. A
// null exception keeps the earlier code.
void CloudFileRequest::handleException(const ExceptionPtr& exception) {
    if (!exception)
        return;
    const std::string& name = exception->name();
    if (name == "NetworkOperationException")
        setErrorCode(-1);
    else if (name == "CloudFileNotFoundException")
        setErrorCode(-2);
    else if (name == "CloudFileException")
        setErrorCode(dictionaryInteger(exception->userInfo(), "code").value_or(0));
    else
        setErrorCode(-3);
    reportFailure(exception);
}

void CloudFileRequest::reportFailure(const ExceptionPtr& exception) {
    CloudFilePolicy::handleException(exception, *this);
}

std::string CloudFileRequest::bookmarkFor(const std::string& path) {
    // An empty result means there is no bookmark: the path is empty or nothing exists there now.
    if (path.empty() || !exists(path))
        return {};
    return StringHelper::encodeBase64(path);
}

// ---- the dropped file ----------------------------------------------------------------------

UploadFileRequest UploadFileRequest::initWithFilePath(const std::string& path,
                                                      const CloudFileEnv& env) {
    UploadFileRequest out;
    out.filePath = path;
    out.fileId = generateUuidString();
    // Without a source, or when it has no value, the message id falls back to 0 and the send time
    // to the local clock.
    out.s_basemsgid = env.newBaseMsgId ? env.newBaseMsgId().value_or(0) : 0;
    out.sendTime = env.serverTime ? env.serverTime().value_or(Date::now()) : Date::now();
    return out;
}

std::string UploadFileRequest::generateUuidString() {
    return StringHelper::generateGUID();
}

// ---- the policy ----------------------------------------------------------------------------

std::string CloudFilePolicy::generateUniqueFilePath(const std::string& folder,
                                                    const std::string& name,
                                                    const std::string& ext) {
    // The name gives way to the extension and the number: the whole stays a valid name.
    auto fitted = [&](const std::string& number) {
        // With number "-0" and ext ".txt" the tail is 6 bytes, which leaves 194 for the name. A
        // tail of 200 or more drops the name altogether. Name and ext are joined as they come, so
        // they must already be free of "/".
        const size_t tail = number.size() + ext.size();
        return utf8Prefix(name, kMaxFileNameBytes > tail ? kMaxFileNameBytes - tail : 0) + number +
               ext;
    };
    std::string candidate = folder + "/" + fitted("");
    if (!exists(candidate))
        return candidate;
    // The last number returns without a test, so the loop itself always returns. Nothing is
    // created here; the path counts as taken only once a file is there.
    for (int i = 0; i <= 999; ++i) {
        candidate = folder + "/" + fitted("-" + std::to_string(i));
        if (i == 999 || !exists(candidate))
            return candidate;
    }
    return candidate;
}

std::string CloudFilePolicy::tipFor(const Exception& exception, const std::string& rawName) {
    // Someone else's name: no direction mark in it may turn our sentence around.
    const std::string fileName = StringHelper::isolatedText(rawName);
    const std::string& name = exception.name();
    std::string tip;
    if (name == "NetworkOperationException") {
        tip = formatted("cloudFilePolicy_NetInstabyTransError", {fileName});
    } else if (name == "CloudFileNotFoundException") {
        tip = formatted("cloudFilePolicy_MaybeDeleted", {fileName});
    } else if (name == "CloudFileException") {
        const int64_t code = dictionaryInteger(exception.userInfo(), "code").value_or(0);
        const auto text = ErrorInfo::errorInfoForTag(ErrorInfo::kCloudFileTag, code, 10000);
        tip = "\"" + fileName + "\" " + (text ? text->toStdString() : std::string());
    } else if (name == "TipException") {
        std::string inner;
        if (const auto* t = dictionaryValue<std::string>(exception.userInfo(), "tip"))
            inner = *t;
        tip = formatted("cloudFilePolicy_TransError", {fileName, inner});
    }
    // Catches exception names without a branch above as well as a localized text that came out
    // empty.
    if (tip.empty())
        tip = formatted("cloudFilePolicy_TransErrorRetry", {fileName});
    return tip;
}

void CloudFilePolicy::handleException(const ExceptionPtr& exception, CloudFileRequest& request) {
    if (!exception)
        return;
    LogHelper::logException(*exception, 2, false);
    const std::string tip = tipFor(*exception, request.fileName());
    // The failure is logged in any case; the tip needs a chat to go to.
    if (request.env() && request.env()->chats && request.context())
        request.env()->chats->addOnetimeMessage(tip, 2, request.context());
}

void CloudFilePolicy::handleVideoException(const ExceptionPtr& exception, CloudFileRequest&) {
    if (exception)
        LogHelper::logException(*exception, 2, false);
}

// ---- safe names ----------------------------------------------------------------------------

std::string safeFileComponent(const std::string& rawName) {
    // Direction marks would show the name on disk other than it is (an extension reversed).
    const std::string name = wellFormed(StringHelper::withoutDirectionMarks(rawName));
    std::string out;
    out.reserve(name.size());
    // Going byte by byte can't split a character, since the bytes of multi-byte UTF-8 characters
    // are all 0x80 or above and match none of these tests.
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f)
            out += '_';
        else
            out += static_cast<char>(c);
    }
    // Leading dots would make "." or "..", or a hidden file.
    for (char& c : out) {
        // Runs after the marks are gone, so a dot that stood behind one counts as leading too.
        // "../a" is ".._a" by now and becomes "___a".
        if (c != '.')
            break;
        c = '_';
    }
    // Cut last, on well-formed text: U+FFFD takes three bytes, so the repair can make a name
    // longer.
    out = utf8Prefix(std::move(out), kMaxFileNameBytes);
    if (out.empty())
        out = "file";
    return out;
}

std::string safeExtension(const std::string& type) {
    std::string ext = wellFormed(StringHelper::withoutDirectionMarks(type));
    // Leading dots go and inner ones become "_", so the result has exactly one dot: "..tar.gz"
    // gives ".tar_gz". A type of nothing but dots gives an empty extension.
    while (!ext.empty() && ext.front() == '.')
        ext.erase(0, 1);
    if (ext.empty())
        return {};
    std::string out;
    for (unsigned char c : ext) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f || c == '.')
            out += '_';
        else
            out += static_cast<char>(c);
    }
    // At most 33 bytes with the dot, so even with "-999" generateUniqueFilePath has 163 bytes left
    // for the name.
    return "." + utf8Prefix(std::move(out), 32);
}

}  // namespace quenda::app
