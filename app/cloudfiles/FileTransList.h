#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quenda::app {

class CloudFileRequest;

// What the transfer list page is told of a chat's transfers.
namespace FileTransList {
// The page's status code of a request status: 0 waiting 1, 1 transferring 2, 2 cancelled 3,
// 3 failed 6, 4 done 5, any other 0.
int32_t getStatusFromRequest(int64_t status);
// The kind of a file by the extension of its name: 1 documents, 2 pictures, 3 audio, 4 video,
// 5 archives, 0 anything else.
int32_t getFileTypeIndexByFileName(const std::string& name);
// The speed as the page gets it: rounded half up to three decimals.
double roundedSpeed(double speed);
// The compact JSON text {"data": [...]} of the chat's list (oldest first), newest first.
std::string updateTaskText(const std::vector<std::shared_ptr<CloudFileRequest>>& list);
}  // namespace FileTransList

}  // namespace quenda::app
