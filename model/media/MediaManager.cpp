/*
 * Finds the words spoken in a voice file, keeps its unread mark, and deletes the local media of a
 * message. A request for words tries the store first; on a miss the agent asks the recognition
 * server, and asks again after each 210 while a time window is open. Answers travel back through
 * the manager, which stores final words before handing them to the caller. The store and the
 * console are fetched through providers guarded by mutex_, and callbacks hold the manager and the
 * agent weakly.
 */
#include "model/media/MediaManager.h"

#include <atomic>
#include <nlohmann/json.hpp>

#include "model/media/ZuBMResourceConsoleService.h"
#include "model/message/ZuBMMessageBody.h"
#include "model/message/ZuBMMessageContent.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSMediaServerModules.h"
#include "runtime/log/LogHelper.h"
#include "model/session/ZuServerManager.h"
#include "model/store/CacheDAO.h"
#include "model/store/ZuBMDAOMessage.h"
#include "model/store/ZuBMDbPorch.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/DispatchTimer.h"

namespace quenda {

// The state of one request across all its retries, shared by the callback waiting for an answer
// and by the pending retry.
struct MediaServiceAgent::Query {
    std::string fileId, fId;
    VoiceWordsResult result;
    // True while a 210 may still be retried. It is atomic because the window timer clears it,
    // possibly on another thread than the one that handles the answer.
    std::atomic<bool> open{false};
    // Cancels the window timer; empty when no window was asked for.
    std::function<void()> closeTimer;
};

MediaServiceAgent::MediaServiceAgent(Dependencies dependencies) : deps_(std::move(dependencies)) {
    // A recognize function that was passed in wins over the module. With neither, it stays empty
    // and send() answers with an error.
    if (!deps_.recognize && deps_.module) {
        deps_.recognize = [module = deps_.module](
                              ZUIMSVoiceRecogRequestObject& request,
                              Completion<std::shared_ptr<ZUIMSVoiceRecogResponseObject>> done) {
            module->messageVoiceRecognizeWithParam(request, std::move(done));
        };
    }
}

// Returns a function that cancels the work. A scheduler from the dependencies takes the place of
// the real timer on the global queue.
std::function<void()> MediaServiceAgent::schedule(AsyncTcpSocket::Duration delay,
                                                  std::function<void()> work) {
    if (deps_.scheduler)
        return deps_.scheduler(delay, std::move(work));
    auto timer = DispatchTimer::after(DispatchQueue::global(), delay, std::move(work));
    return [timer] { timer->cancel(); };
}

// Builds the JSON handed to the caller, with the code as a string. The ids come from the answer,
// or from the request when there is no answer.
std::optional<nlohmann::json> MediaServiceAgent::resultOf(
    const ZUIMSVoiceRecogResponseObject* answer, const std::string& fileId,
    const std::string& fId) {
    if (!answer) {
        return nlohmann::json{{"fid", fId}, {"fileId", fileId}, {"words", ""}, {"code", "404"}};
    }
    const std::string words = answer->asrResult.value_or("");
    nlohmann::json result{{"fid", answer->fid}, {"fileId", answer->md5}};
    switch (answer->ackCode) {
        // Unlike the case without an answer, this result has no "words" key, so readers must allow
        // for its absence.
        case 404:
            result["code"] = "404";
            return result;
        case 210:
            if (words.empty()) {
                LogHelper::logWithLevel(1, " code 返回 : 210");
            } else {
                result["words"] = words;
            }
            result["code"] = "210";
            return result;
        case 200:
            // A 200 without words yields no result at all, which the caller receives as nullopt.
            if (words.empty())
                return std::nullopt;
            result["words"] = words;
            result["code"] = "200";
            return result;
        // Other codes pass through as text without words: 500 becomes "500".
        default:
            result["code"] = std::to_string(answer->ackCode);
            return result;
    }
}

void MediaServiceAgent::queryVocieRecognitionWithfileId(const std::string& fileId,
                                                        const std::string& fId, int32_t overtime,
                                                        VoiceWordsResult result) {
    auto query = std::make_shared<Query>();
    query->fileId = fileId;
    query->fId = fId;
    query->result = std::move(result);
    // The window is tested when an answer arrives, not when the retry is sent. With overtime 5, a
    // 210 at second 4 still gets its retry, even if the window has closed by the time it goes out;
    // a 210 at second 6 gets none. The timer holds the query weakly, so it does not prolong its
    // life.
    if (overtime > 0) {
        QUENDA_LOG(1, "超时设置为%d，需要进行 210 重试", overtime);
        query->open = true;
        query->closeTimer =
            schedule(std::chrono::seconds(overtime), [weakQuery = std::weak_ptr(query)] {
                if (auto q = weakQuery.lock())
                    q->open = false;
            });
    } else {
        LogHelper::logWithLevel(1, "超时设置为0 ，则不进行 210 重试");
    }
    // Sent last, because the answer handler reads open and closeTimer.
    send(query);
}

void MediaServiceAgent::send(const std::shared_ptr<Query>& query) {
    // Here the callback runs before send() returns, so callers must be ready for an answer within
    // their own call.
    if (!deps_.recognize) {
        query->result(resultOf(nullptr, query->fileId, query->fId),
                      makeError(kLibraryErrorDomain, 1, "no voice server"));
        return;
    }
    ZUIMSVoiceRecogRequestObject request;
    request.md5 = query->fileId;
    request.fid = query->fId;
    deps_.recognize(
        request,
        Completion<std::shared_ptr<ZUIMSVoiceRecogResponseObject>>(
            [weak = weak_from_this(), query](std::shared_ptr<ZUIMSVoiceRecogResponseObject> answer,
                                             ErrorPtr error) {
                auto self = weak.lock();
                // With the agent gone, the caller still gets the error, but nothing is retried.
                if (!self) {
                    query->result(std::nullopt, error);
                    return;
                }
                // No answer counts as 404, so a failed request is not retried.
                const int code = answer ? static_cast<int>(answer->ackCode) : 404;
                QUENDA_LOG(1, "语音转文字 请求 返回 code  : %d", code);
                if (answer && (code == 210 || code == 200) && answer->asrResult) {
                    if (code == 210) {
                        QUENDA_LOG(1, " code 210  转化结果: %s", answer->asrResult->c_str());
                    } else {
                        QUENDA_LOG(1, "  code 200  转化结果: %s", answer->asrResult->c_str());
                    }
                }
                // Called for every answer, before the retry is decided: the sequence 210, 210, 200
                // calls result three times.
                query->result(resultOf(answer.get(), query->fileId, query->fId), error);
                if (code == 210 && answer && query->open) {
                    LogHelper::logWithLevel(1, "2秒钟后在启动 210 重试");
                    // The retry holds the query strongly, which keeps it alive for the weak window
                    // timer, but the agent weakly, so that a pending retry does not outlast it
                    // with another request.
                    self->schedule(kRetryDelay, [weak, query] {
                        if (auto agent = weak.lock())
                            agent->send(query);
                    });
                } else if (query->closeTimer) {
                    // The query has ended: its window timer is no longer needed.
                    query->closeTimer();
                    // Drops whatever the cancel function holds, such as the timer itself.
                    query->closeTimer = nullptr;
                }
            }));
}

QUENDA_REGISTER_MANAGER(MediaManager);

MediaManager::MediaManager() : BaseManager("MediaManager") {}

MediaManager::MediaManager(std::weak_ptr<ZuBMDbPorch> porch,
                           std::shared_ptr<MediaServiceAgent> agent)
    : BaseManager("MediaManager"), porch_(std::move(porch)), serviceAgent_(std::move(agent)) {}

void MediaManager::initWithBizFacadeImp(const std::shared_ptr<BizFacadeImp>& bizFacadeImp) {
    BaseManager::initWithBizFacadeImp(bizFacadeImp);
    // An agent given to the constructor is kept.
    if (serviceAgent_)
        return;
    MediaServiceAgent::Dependencies deps;
    // The client is looked up for each request, so one that appears only after this call is still
    // found. The capture is weak because the manager owns the agent and the agent owns this
    // function; a strong one would be a cycle that keeps both alive.
    deps.recognize = [weak = std::weak_ptr<BaseManager>(shared_from_this())](
                         ZUIMSVoiceRecogRequestObject& request,
                         Completion<std::shared_ptr<ZUIMSVoiceRecogResponseObject>> done) {
        auto self = weak.lock();
        auto server = self ? self->zuServerManager() : nullptr;
        auto client = server ? server->zuIMSServer() : nullptr;
        if (!client) {
            done.fail(makeError(kLibraryErrorDomain, 1, "not signed in"));
            return;
        }
        client->voiceSvrModule().messageVoiceRecognizeWithParam(request, std::move(done));
    };
    serviceAgent_ = std::make_shared<MediaServiceAgent>(std::move(deps));
}

void MediaManager::setPorchProvider(std::function<std::shared_ptr<ZuBMDbPorch>()> provider) {
    std::lock_guard lock(mutex_);
    porchProvider_ = std::move(provider);
}

// The porch from the constructor is used as long as it lives, then the provider is asked. The
// provider runs with mutex_ held.
std::shared_ptr<ZuBMDbPorch> MediaManager::porch() const {
    std::lock_guard lock(mutex_);
    if (auto porch = porch_.lock())
        return porch;
    return porchProvider_ ? porchProvider_() : nullptr;
}

// Without a store a voice counts as unread.
bool MediaManager::isVoiceUnread(const std::string& fileId) {
    auto porch = this->porch();
    return porch ? CacheDAO(*porch).isVoiceUnread(fileId) : true;
}

std::optional<nlohmann::json> MediaManager::getVoiceInfo(const std::string& fileId) {
    auto porch = this->porch();
    return porch ? CacheDAO(*porch).getVoiceInfo(fileId) : std::nullopt;
}

// Without a store the change is dropped silently.
void MediaManager::setVoiceUnread(const std::string& fileId, bool isUnread) {
    if (auto porch = this->porch())
        CacheDAO(*porch).setVoiceUnRead(fileId, isUnread);
}

Result<nlohmann::json> MediaManager::getVoiceWordsFromDbWithFileId(const std::string& fileId) {
    auto porch = this->porch();
    if (!porch)
        return makeError(kLibraryErrorDomain, 404, "no words");
    // An error of the store goes to the caller as it is; only a missing store or a missing entry
    // becomes 404.
    QUENDA_TRY_ASSIGN(auto stored, CacheDAO(*porch).getVoiceWordsByfileId(fileId));
    if (!stored)
        return makeError(kLibraryErrorDomain, 404, "no words");
    return std::move(*stored);
}

void MediaManager::getVoiceWordsWithfileId(const std::string& fileId, const std::string& fId,
                                           int32_t overtime, VoiceWordsResult result) {
    std::optional<nlohmann::json> cached;
    // A store error is treated as a miss here, so the server is asked instead of the call failing.
    if (auto porch = this->porch())
        cached = CacheDAO(*porch).getVoiceWordsByfileId(fileId).valueOr(std::nullopt);
    // An entry without "words" does not count as a hit. On a hit the callback runs before this
    // method returns.
    if (cached && cached->contains("words")) {
        result(std::move(cached), nullptr);
        return;
    }
    if (!serviceAgent_) {
        if (result)
            result(std::nullopt, makeError(kLibraryErrorDomain, 1, "no voice recognition"));
        return;
    }
    // result may be called several times, once per answer of the agent. If the manager is gone by
    // then, it is not called.
    serviceAgent_->queryVocieRecognitionWithfileId(
        fileId, fId, overtime,
        [weak = std::weak_ptr<MediaManager>(
             std::static_pointer_cast<MediaManager>(shared_from_this())),
         result](std::optional<nlohmann::json> answer, ErrorPtr error) {
            auto self = weak.lock();
            if (!self)
                return;
            if (!answer) {
                result(std::nullopt, error);
                return;
            }
            QUENDA_LOG(1, "-----------------code: %s", answer->value("code", "").c_str());
            const std::string words = answer->value("words", "");
            // Words that come with a 210 reach the caller but are not stored; a stored entry would
            // end later requests at the cache check above.
            if (!words.empty() && answer->value("code", "") == "200") {
                if (auto porch = self->porch()) {
                    CacheDAO(*porch).setVoiceWords(words, answer->value("fid", ""),
                                                   answer->value("fileId", ""));
                }
            }
            // Comes last because the move empties answer, which the lines above still read.
            result(std::move(answer), error);
        });
}

void MediaManager::setResourceConsoleProvider(
    std::function<std::shared_ptr<ZuBMResourceConsoleService>()> provider) {
    std::lock_guard lock(mutex_);
    consoleProvider_ = std::move(provider);
}

void MediaManager::setDownloadFolders(std::function<std::vector<std::string>()> folders) {
    std::lock_guard lock(mutex_);
    downloadFolders_ = std::move(folders);
}

// Deletes in two independent steps: first the copies in the download folders, found by message id,
// then the resources named in the body. The first step is therefore done even when the body is
// empty or cannot be parsed.
void MediaManager::deleteLocalResource(ChatKey chat, const ZuBMDAOMessage& message) {
    std::function<std::shared_ptr<ZuBMResourceConsoleService>()> provider;
    std::function<std::vector<std::string>()> folders;
    {
        // The functions are copied under the lock and called after it is released, so they run
        // without mutex_ held.
        std::lock_guard lock(mutex_);
        provider = consoleProvider_;
        folders = downloadFolders_;
    }
    auto console = provider ? provider() : nullptr;
    if (!console)
        return;
    // An id of 0 identifies no message here, so the folder step is skipped.
    if (folders && message.s_basemsgid != 0)
        console->removeDownloadedCopies(chat, MessageId(message.s_basemsgid), folders());
    if (!message.messageBody || message.messageBody->empty())
        return;
    auto contents = MessageBodyXml::parse(*message.messageBody);
    if (!contents.ok()) {
        QUENDA_LOG(1, "deleteLocalResource: the body of message %lld cannot be read",
                   static_cast<long long>(message.messageId));
        return;
    }
    for (const auto& content : *contents) {
        if (!content)
            continue;
        // Only pictures and the two kinds of voice are deleted; other content in the same body is
        // passed over.
        switch (content->contentType()) {
            case ZuBMContentType::Picture:
            case ZuBMContentType::Voice:
            case ZuBMContentType::HdVoice:
                console->deleteLocalResource(content);
                break;
            default:
                break;
        }
    }
}

}  // namespace quenda
