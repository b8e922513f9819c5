#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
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
int32_t getFileTypeIndexByFileName(std::string_view name);
// The speed as the page gets it: rounded half up to three decimals.
double roundedSpeed(double speed);
// A chat's list as the page gets it: the compact JSON text {"data": [...]} of the entries,
// newest first, built in one piece, and where each entry lies in it.
class TaskList {
  public:
    TaskList();
    // The list of these entries (each a JSON text), in this order.
    static TaskList of(const std::vector<std::string>& entries);
    // The entries of the chat's transfers (oldest first), newest first.
    static TaskList of(const std::vector<std::shared_ptr<CloudFileRequest>>& list);

    const std::string& text() const { return text_; }
    size_t size() const { return rows_.size(); }
    std::string_view row(size_t i) const {
        return std::string_view(text_).substr(rows_[i].first, rows_[i].second);
    }
    bool operator==(const TaskList& other) const { return text_ == other.text_; }

  private:
    void add(std::string_view entry);
    void close();
    std::string text_;
    std::vector<std::pair<size_t, size_t>> rows_;  // offset and length in text_
};
// The compact JSON text {"data": [...]} of the chat's list (oldest first), newest first.
std::string updateTaskText(const std::vector<std::shared_ptr<CloudFileRequest>>& list);
// What the page is sent when the list it shows (`shown`) becomes `now`: the whole list
// (updateTask), or only the rows that changed in place, {"count": n, "rows": [[index,
// entry], ...]} (patchTask), or nothing when nothing changed.
struct TaskPush {
    enum class Kind { Nothing, Rows, Whole };
    Kind kind = Kind::Nothing;
    std::string text;
};
TaskPush taskPush(const TaskList& shown, const TaskList& now);
}  // namespace FileTransList

}  // namespace quenda::app
