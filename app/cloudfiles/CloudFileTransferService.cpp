/*
 * Turns callback calls into cloud file work. A download first becomes a request built for the
 * message; if that request's file is already on disk the caller is answered at once, otherwise a
 * wait object observes the manager's reports until the request ends. Observing comes before
 * starting, so an end reported during the start is not missed. Saving and clearing are handed to
 * the two storage functions, and an empty one is answered with an error.
 */
#include "app/cloudfiles/CloudFileTransferService.h"

#include <atomic>
#include <filesystem>

#include "app/cloudfiles/CloudFileManager.h"
#include "app/cloudfiles/DownloadCloudFileRequest.h"
#include "model/entity/ChatTypeCodes.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/message/ZuBMMessage.h"
#include "model/message/ZuBMMessageContent.h"
#include "platform/foundation/Exception.h"

namespace quenda::app {
namespace {

constexpr const char* kDomain = "org.quenda.cloudfile";

// The error_code overload makes a path that cannot be examined count as absent instead of
// throwing. A directory counts as absent too.
bool present(const std::string& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}

// One caller's wait for a transfer's end; the binding ends with the first end it sees.
struct DownloadWait {
    // Compared by pointer with each report, because the observer is not registered for one request
    // in particular.
    std::shared_ptr<CloudFileRequest> request;
    ICloudFileService::Progress progress;
    Completion<std::string> done;
    ResourceHost binding;
    // Set by the one report that gets to answer; later reports see it and leave.
    std::atomic<bool> answered{false};

    void onReport(const std::shared_ptr<CloudFileRequest>& reported) {
        if (reported != request || answered.load())
            return;
        // Read once, so that the tests below all judge the same value even if the request moves on
        // meanwhile.
        const int64_t status = reported->status();
        // Requests count progress in percent and callers get a fraction: 45 becomes 0.45.
        if (progress && (status == kCloudFileTransferring || status == kCloudFileDone))
            progress(static_cast<float>(reported->progress() / 100.0));
        if (status != kCloudFileDone && status != kCloudFileFailed && status != kCloudFileCancelled)
            return;
        // Two end reports may both have passed the first check; only the one that swaps false for
        // true goes on, so done is answered once.
        if (answered.exchange(true))
            return;
        binding.disposeResources();
        // A transfer reported as done whose file is not on disk falls through to the failure
        // branch, with -2 if the request holds no error code.
        if (status == kCloudFileDone && present(reported->localFilePath())) {
            done(reported->localFilePath(), nullptr);
        } else if (status == kCloudFileCancelled) {
            done.fail(makeError(kDomain, kCloudFileCancelled, "the download was cancelled"));
        } else {
            // The manager's code of the failure (-1, -2, the service's code or -3).
            done.fail(makeError(kDomain, reported->errorCode() ? reported->errorCode() : -2,
                                "the download failed"));
        }
    }
};

}  // namespace

CloudFileTransferService::CloudFileTransferService(std::shared_ptr<CloudFileManager> transfers,
                                                   Storage storage)
    : transfers_(std::move(transfers)), storage_(std::move(storage)) {}

void CloudFileTransferService::download(const std::shared_ptr<ZuBMMessage>& message,
                                        const std::shared_ptr<ZuBMBaseCharacter>& chat,
                                        Progress progress, Completion<std::string> done) {
    // Each early return answers done first, so a caller is not left waiting when no transfer
    // starts.
    if (!transfers_) {
        done.fail(makeError(kDomain, -1, "not signed in"));
        return;
    }
    if (!message || !chat) {
        done.fail(makeError(kDomain, -1, "no message or no chat"));
        return;
    }
    auto file = std::make_shared<CloudFileChat>(
        chat->uid(), ChatTypeCodes::getChatTypeByChatCharacterType(chat->type()), chat);
    std::shared_ptr<DownloadCloudFileRequest> request;
    try {
        // An exception from building the request is turned into a failed completion here and does
        // not reach the caller. A null request is the separate case of a message without a file.
        request = transfers_->buildDownloadFileRequest(message, std::move(file));
    } catch (const Exception& e) {
        done.fail(makeError(kDomain, -1, e.what()));
        return;
    }
    if (!request) {
        done.fail(makeError(kDomain, -1, "no file in the message"));
        return;
    }
    // Downloaded before and still there: no transfer.
    if (request->lastStatus() == kCloudFileDone && request->status() != kCloudFileTransferring &&
        present(request->localFilePath())) {
        if (progress)
            progress(1.0f);
        done(request->localFilePath(), nullptr);
        return;
    }
    // Shared, because the observer's lambda keeps it alive after this method has returned.
    auto wait = std::make_shared<DownloadWait>();
    wait->request = request;
    wait->progress = std::move(progress);
    wait->done = std::move(done);
    // The binding holds the wait until the end it reports; the caller holds nothing.
    transfers_->observeRequests(
        [wait](const std::shared_ptr<CloudFileRequest>& reported) { wait->onReport(reported); },
        &wait->binding);
    // Starting leaves a running transfer alone, so a second caller waits for the first one.
    transfers_->startRequest(request);
}

void CloudFileTransferService::saveToMyCloud(const std::shared_ptr<ZuBMMessageContentCloud>& file,
                                             UserId fromUid, const std::string& fromName,
                                             Completion<void> done) {
    if (!storage_.save || !file) {
        done.fail(makeError(kDomain, -1, storage_.save ? "no file" : "not signed in"));
        return;
    }
    // From here on the storage function owns done and has to answer it.
    storage_.save(file, fromUid, fromName, std::move(done));
}

void CloudFileTransferService::clearDownloads(Completion<void> done) {
    if (!storage_.clear) {
        done.fail(makeError(kDomain, -1, "not signed in"));
        return;
    }
    storage_.clear(std::move(done));
}

}  // namespace quenda::app
