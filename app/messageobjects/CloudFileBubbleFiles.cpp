/*
 * Turns what a file bubble holds into what the transfer code and the desktop need: a page context
 * into a chat or a manager, a request into the path of its local copy, a click into a start or
 * cancel call. No state is kept, and a missing context, manager or request ends in null or in no
 * action.
 */
#include "app/messageobjects/CloudFileBubbleFiles.h"

#include <QString>
#include <filesystem>

#include "app/messageobjects/ChatPageContext.h"
#include "app/cloudfiles/CloudFileManager.h"
#include "runtime/files/FileHelper.h"
#include "runtime/text/StringHelper.h"
#include "platform/ui/Workspace.h"

namespace quenda::app::CloudFileBubbleFiles {

std::shared_ptr<CloudFileChat> chatOf(const std::shared_ptr<ChatPageContext>& context) {
    if (!context)
        return nullptr;
    return std::make_shared<CloudFileChat>(context->uid, context->chatType, context->target);
}

std::shared_ptr<CloudFileManager> managerOf(const std::shared_ptr<ChatPageContext>& context) {
    return context && context->services ? context->services->cloudFileManager() : nullptr;
}

std::string resolveBookmark(const std::string& bookmark) {
    if (bookmark.empty())
        return {};
    const auto path = StringHelper::decodeBase64(bookmark);
    // Only absolute paths pass: "L3RtcC9h" decodes to "/tmp/a" and is returned, while text that
    // decodes to "tmp/a" gives the empty string, as undecodable text does.
    if (!path || path->empty() || path->front() != '/')
        return {};
    return *path;
}

std::string localFileOf(const CloudFileRequest& request) {
    std::string path = resolveBookmark(request.bookmarkData());
    // The path may name a file that is gone; callers test the disk themselves.
    if (path.empty())
        path = request.localFilePath();
    return path;
}

void openFile(const std::string& path) {
    ui::workspace().openFile(QString::fromStdString(path));
}

void revealFile(const std::string& path) {
    FileHelper::activeFileUrlOnFinder(path);
}

void startRequest(const std::shared_ptr<ChatPageContext>& context,
                  const std::shared_ptr<CloudFileRequest>& request) {
    auto files = managerOf(context);
    if (request && files)
        files->startRequest(request);
}

void cancelRequest(const std::shared_ptr<ChatPageContext>& context,
                   const std::shared_ptr<CloudFileRequest>& request) {
    auto files = managerOf(context);
    if (request && files)
        files->cancelRequest(request);
}

}  // namespace quenda::app::CloudFileBubbleFiles
