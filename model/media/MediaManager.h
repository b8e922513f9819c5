#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/media/AsyncTcpSocket.h"
#include "model/session/BaseManager.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Result.h"
#include "runtime/base/ChatKey.h"

namespace quenda {

class ZUIMSVoiceRecogRequestObject;
class ZUIMSVoiceRecogResponseObject;
class ZUIMSVoiceSvrModule;
class ZuBMDbPorch;
class ZuBMResourceConsoleService;
struct ZuBMDAOMessage;

// A report rather than a completion: a recognition still running (code 210) reports each
// partial answer before the last.
using VoiceWordsResult = std::function<void(std::optional<nlohmann::json>, ErrorPtr)>;

// Runs speech-recognition requests through the voice-server module. The server answers 210
// while the recognition is unfinished; each answer is reported, and while the query's time
// window is open the request goes again 2 s after every 210.
class MediaServiceAgent : public std::enable_shared_from_this<MediaServiceAgent> {
  public:
    using Recognize = std::function<void(
        ZUIMSVoiceRecogRequestObject&, Completion<std::shared_ptr<ZUIMSVoiceRecogResponseObject>>)>;
    struct Dependencies {
        // The module's messageVoiceRecognizeWithParam (the module's when empty and one is given).
        Recognize recognize;
        std::shared_ptr<ZUIMSVoiceSvrModule> module;
        // The window and retry timers; empty: real timers.
        AsyncTcpSocket::Scheduler scheduler;
    };
    static constexpr auto kRetryDelay = std::chrono::seconds(2);

    explicit MediaServiceAgent(Dependencies dependencies);
    // `result` is called once per answer.
    void queryVocieRecognitionWithfileId(const std::string& fileId, const std::string& fId,
                                         int32_t overtime, VoiceWordsResult result);
    // The result dictionary of one answer (nothing for a finished answer without text).
    static std::optional<nlohmann::json> resultOf(const ZUIMSVoiceRecogResponseObject* answer,
                                                  const std::string& fileId,
                                                  const std::string& fId);

  private:
    struct Query;
    void send(const std::shared_ptr<Query>& query);
    std::function<void()> schedule(AsyncTcpSocket::Duration delay, std::function<void()> work);
    Dependencies deps_;
};

// Voice flags and voice-to-text for the voice contents of the application: the unread flag and
// the recognised text are kept in the store's voice cache. The facade creates it by name; its
// recognition requests then go through the signed-in protocol client's voice-server module.
class MediaManager : public BaseManager {
  public:
    MediaManager();
    MediaManager(std::weak_ptr<ZuBMDbPorch> porch, std::shared_ptr<MediaServiceAgent> agent);

    void initWithBizFacadeImp(const std::shared_ptr<BizFacadeImp>& bizFacadeImp) override;
    // Where the signed-in user's store is found (the per-user context supplies it).
    void setPorchProvider(std::function<std::shared_ptr<ZuBMDbPorch>()> provider);

    bool isVoiceUnread(const std::string& fileId);
    std::optional<nlohmann::json> getVoiceInfo(const std::string& fileId);
    void setVoiceUnread(const std::string& fileId, bool isUnread);
    void getVoiceWordsWithfileId(const std::string& fileId, const std::string& fId,
                                 int32_t overtime, VoiceWordsResult result);
    // The stored words of a clip with "code" "200"; the 404 "no words" error when none are
    // stored (or there is no store), the store's error when the read fails.
    Result<nlohmann::json> getVoiceWordsFromDbWithFileId(const std::string& fileId);

    const std::shared_ptr<MediaServiceAgent>& serviceAgent() const { return serviceAgent_; }

    // Where the signed-in user's resource console is found (the per-user context supplies it).
    void setResourceConsoleProvider(
        std::function<std::shared_ptr<ZuBMResourceConsoleService>()> provider);
    // The folders the application downloads cloud files and videos into; a download is removed
    // only from inside one of them (none set: no download is removed).
    void setDownloadFolders(std::function<std::vector<std::string>()> folders);
    // Removes the local copies of a stored message of `chat` (a recalled one): each picture,
    // voice clip and HD voice clip content goes to the resource console, which removes only
    // regular files of its own cache folders; the cloud file or video this client downloaded
    // for that very message (by its base id and chat, never by a file id in its body) goes
    // when it lies inside the download folders. Without a console nothing is removed; for a
    // body that cannot be read, only the message's downloads go.
    void deleteLocalResource(ChatKey chat, const ZuBMDAOMessage& message);

  private:
    std::shared_ptr<ZuBMDbPorch> porch() const;

    mutable std::mutex mutex_;
    std::weak_ptr<ZuBMDbPorch> porch_;
    std::function<std::shared_ptr<ZuBMDbPorch>()> porchProvider_;
    std::function<std::shared_ptr<ZuBMResourceConsoleService>()> consoleProvider_;
    std::function<std::vector<std::string>()> downloadFolders_;
    std::shared_ptr<MediaServiceAgent> serviceAgent_;
};

}  // namespace quenda
