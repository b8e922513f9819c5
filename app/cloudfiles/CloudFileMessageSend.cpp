/*
 * Turns the asynchronous send of a cloud file's chat message into a blocking call. The calling
 * thread waits while the completion leaves its outcome in a shared wait record. A send that
 * succeeds also writes the content's status into the transfer records. Missing input, a send error
 * and a timeout each leave as an exception.
 */
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/cloudfiles/CloudFileAgent.h"
#include "app/cloudfiles/CloudFileRequest.h"
#include "model/message/ZuBMMessageContent.h"
#include "runtime/base/ExceptionHelper.h"
#include "runtime/log/LogHelper.h"
#include "model/media/CloudFileDataProvider.h"

namespace quenda::app {

void CloudFileAgent::sendCloudFileMessage(const std::shared_ptr<ZuBMMessageContentCloud>& content,
                                          const std::shared_ptr<CloudFileChat>& chat,
                                          const CloudFileEnv& env) {
    if (!content || !chat || !env.chats)
        throw Exception("ServerOperationException", "No chat to send the cloud file message in.");
    LogHelper::logWithLevelAndFormat(0, "Sending cloud file message: %s", content->name.c_str());
    // What this call waits for. Shared with the send's completion, which may come after this
    // call gave up waiting.
    struct SentMessageWait {
        std::mutex mutex;
        std::condition_variable condition;
        bool done = false;
        ErrorPtr error;
    };
    auto record = std::make_shared<SentMessageWait>();
    // Fetched before the send, so a late completion still writes to the store that was current
    // when the send began.
    auto records = env.store();
    env.chats->sendMessages(
        {content}, chat, Completion<void>([record, content, records](ErrorPtr error) {
            if (!error) {
                if (records)
                    records->updateCloudFileStatus(content->fileID, content->status);
                LogHelper::logWithLevelAndFormat(0, "Cloud file message sent: %s",
                                                 content->name.c_str());
            }
            // The lock starts only after the store update, and done is set last, so a normal
            // return means that update has already been tried.
            std::lock_guard lock(record->mutex);
            record->error = std::move(error);
            record->done = true;
            record->condition.notify_all();
        }));
    std::unique_lock lock(record->mutex);
    // The predicate also covers a completion that ran before this wait began, whose notification
    // nobody was there to hear.
    const bool done = record->condition.wait_for(
        lock, std::chrono::duration<double>(env.messageSendWaitSeconds), [&] { return record->done; });
    if (!done)
        throw Exception("ServerOperationException",
                        "The cloud file message was not sent in time.");
    if (record->error)
        throw ExceptionHelper::exceptionWithError(record->error, std::string("ServerOperationException"));
}

}  // namespace quenda::app
