/*
 * Passes cloud-file requests to the resource console service and brings its answers back through
 * completions. Each request is checked first, and a failed check fails the completion without
 * starting a transfer. Only the download reshapes the answer on its way back; the other two hand
 * over the caller's completion itself.
 */
#include "app/services/CloudFileService.h"

#include "model/media/ZuBMResourceConsoleService.h"
#include "model/message/ZuBMMessageContent.h"

namespace quenda::app {
namespace {

constexpr const char* kDomain = "org.quenda.cloudfile";

}  // namespace

CoreCloudFileService::CoreCloudFileService(std::shared_ptr<ZuBMResourceConsoleService> resources)
    : resources_(std::move(resources)) {}

// The completion moves into a shared slot, so copies of the finish block all reach the same one.
void CoreCloudFileService::download(const std::shared_ptr<ZuBMMessageContentCloud>& file,
                                    int64_t fromUid, const std::string& fromName, Progress progress,
                                    Completion<std::string> done) {
    // Both refusals carry code -1; with service and file both missing, the text is "not signed
    // in".
    if (!resources_ || !file) {
        done.fail(makeError(kDomain, -1, resources_ ? "no file" : "not signed in"));
        return;
    }
    // The console answers through the finish block also when the file is there already.
    auto slot = std::make_shared<Completion<std::string>>(std::move(done));
    (void)resources_->loadResourceWithMessage(
        file, fromUid, 0, true, std::move(progress),
        [slot](std::optional<std::string> path, ErrorPtr error) {
            // Neither path nor error would pass for success with an empty path, so it becomes
            // error -2.
            if (!error && !path)
                error = makeError(kDomain, -2, "the download gave no file");
            (*slot)(path.value_or(std::string()), std::move(error));
        },
        fromName);
}

void CoreCloudFileService::saveToMyCloud(const std::shared_ptr<ZuBMMessageContentCloud>& file,
                                         int64_t fromUid, const std::string& fromName,
                                         Completion<void> done) {
    if (!resources_ || !file) {
        done.fail(makeError(kDomain, -1, resources_ ? "no file" : "not signed in"));
        return;
    }
    resources_->transferCloudResource(file, fromUid, fromName, std::move(done));
}

void CoreCloudFileService::clearDownloads(Completion<void> done) {
    if (!resources_) {
        done.fail(makeError(kDomain, -1, "not signed in"));
        return;
    }
    resources_->clearAllCloudResource(std::move(done));
}

}  // namespace quenda::app
