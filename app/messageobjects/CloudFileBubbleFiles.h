#pragma once

#include <memory>
#include <string>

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
}  // namespace CloudFileBubbleFiles

}  // namespace quenda::app
