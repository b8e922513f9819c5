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
// The compact JSON text of each entry of the chat's list (oldest first), newest first.
std::vector<std::string> updateTaskEntries(
    const std::vector<std::shared_ptr<CloudFileRequest>>& list);
// The compact JSON text {"data": [...]} of those entries.
std::string joinTaskEntries(const std::vector<std::string>& entries);
// The compact JSON text {"data": [...]} of the chat's list (oldest first), newest first.
std::string updateTaskText(const std::vector<std::shared_ptr<CloudFileRequest>>& list);
// What the page is sent when the list it shows (`shown`) becomes `entries`: the whole list
// (updateTask), or only the rows that changed in place, {"count": n, "rows": [[index,
// entry], ...]} (patchTask), or nothing when nothing changed.
struct TaskPush {
    enum class Kind { Nothing, Rows, Whole };
    Kind kind = Kind::Nothing;
    std::string text;
};
TaskPush taskPush(const std::vector<std::string>& shown, const std::vector<std::string>& entries);
}  // namespace FileTransList

}  // namespace quenda::app
