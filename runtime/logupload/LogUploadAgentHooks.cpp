/*
 * Keeps two process-wide callbacks behind one mutex and forwards upload requests to them. Each
 * setter wraps its callback in a shared pointer and swaps it in under the lock. Each forwarding
 * call copies that pointer under the lock, releases the lock and runs the callback on the calling
 * thread, so callbacks must tolerate overlapping calls.
 */
#include "runtime/logupload/LogUploadAgentHooks.h"

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "runtime/log/LogHelper.h"

namespace quenda {
namespace {

struct LogUploadHooks {
    std::mutex mutex;
    std::shared_ptr<const LogUploadAgentHooks::UploadZipLogFile> upload;
    std::shared_ptr<const LogUploadAgentHooks::UploadPendingZipFiles> pending;
};

LogUploadHooks& logUploadHooks() {
    static auto* instance = new LogUploadHooks;  // lives to the end of the process
    return *instance;
}

template <typename T>
std::shared_ptr<const T> share(T hook) {
    // An empty callback becomes a null pointer, so installing one uninstalls the hook and callers
    // need only test the pointer.
    return hook ? std::make_shared<const T>(std::move(hook)) : nullptr;
}

}  // namespace

void LogUploadAgentHooks::setUploadZipLogFile(UploadZipLogFile hook) {
    auto shared = share(std::move(hook));
    std::lock_guard lock(logUploadHooks().mutex);
    logUploadHooks().upload = std::move(shared);
}

void LogUploadAgentHooks::setUploadPendingZipFiles(UploadPendingZipFiles hook) {
    auto shared = share(std::move(hook));
    std::lock_guard lock(logUploadHooks().mutex);
    logUploadHooks().pending = std::move(shared);
}

bool LogUploadAgentHooks::uploadZipLogFilePath(const std::string& zipPath,
                                               const std::string& dstUrl,
                                               const nlohmann::json& params) {
    std::shared_ptr<const UploadZipLogFile> hook;
    {
        std::lock_guard lock(logUploadHooks().mutex);
        // The copy keeps the callback alive if another thread replaces it meanwhile, and calling
        // it unlocked lets it install hooks without deadlock.
        hook = logUploadHooks().upload;
    }
    if (!hook) {
        QUENDA_LOG(2, "no log upload agent: %s stays for a later upload", zipPath.c_str());
        return false;
    }
    (*hook)(zipPath, dstUrl, params);
    return true;
}

bool LogUploadAgentHooks::upLoadZipFilesWhenLogInAfter() {
    std::shared_ptr<const UploadPendingZipFiles> hook;
    {
        std::lock_guard lock(logUploadHooks().mutex);
        hook = logUploadHooks().pending;
    }
    if (!hook) {
        QUENDA_LOG(2, "no log upload agent: pending log archives stay");
        return false;
    }
    (*hook)();
    return true;
}

}  // namespace quenda
