#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quenda::app {

class CloudFileChat;
class CloudFileManager;
class CloudFileRequest;
struct ChatPageContext;

// What the two file bubbles share: their chat as the transfers know it, the run's transfers,
// and the local copy of a transfer, opened or revealed. GUI thread.
namespace CloudFileBubbleFiles {
std::shared_ptr<CloudFileChat> chatOf(const std::shared_ptr<ChatPageContext>& context);
std::shared_ptr<CloudFileManager> managerOf(const std::shared_ptr<ChatPageContext>& context);
// The local copy: the request's bookmark resolved, else its local path; empty when neither
// names anything.
std::string localFileOf(const CloudFileRequest& request);
// The path a bookmark (the base64 text of an absolute path) names, empty when it names none.
std::string resolveBookmark(const std::string& bookmark);
// Opens the file with the desktop's application for its type (programs, scripts and desktop
// entries are only revealed, never run).
void openFile(const std::string& path);
// Shows the item in the file manager (its folder when the item is gone).
void revealFile(const std::string& path);
// The transfer's start and cancel buttons: the run's transfers start or cancel the request
// (nothing without either).
void startRequest(const std::shared_ptr<ChatPageContext>& context,
                  const std::shared_ptr<CloudFileRequest>& request);
void cancelRequest(const std::shared_ptr<ChatPageContext>& context,
                   const std::shared_ptr<CloudFileRequest>& request);

// The page events of a file bubble's four buttons, passed to the bubble's handlers of the same
// names; whether the event was one of them.
template <class Bubble>
bool handleButtonEvent(Bubble& bubble, std::string_view name) {
    if (name == "onStartClick")
        bubble.onStartClick();
    else if (name == "onCancelClick")
        bubble.onCancelClick();
    else if (name == "onOpenFileClick")
        bubble.onOpenFileClick();
    else if (name == "onOpenFolderClick")
        bubble.onOpenFolderClick();
    else
        return false;
    return true;
}
}  // namespace CloudFileBubbleFiles

}  // namespace quenda::app
