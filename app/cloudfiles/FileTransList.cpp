#include "app/cloudfiles/FileTransList.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>

#include "app/cloudfiles/CloudFileRequest.h"
#include "app/cloudfiles/DownloadCloudFileRequest.h"

namespace quenda::app::FileTransList {

int32_t getStatusFromRequest(int64_t status) {
    switch (status) {
        case 0: return 1;
        case 1: return 2;
        case 2: return 3;
        case 3: return 6;
        case 4: return 5;
        default: return 0;
    }
}

int32_t getFileTypeIndexByFileName(const std::string& name) {
    static const std::array<std::vector<std::string>, 5> kinds = {{
        {"txt", "doc", "docx", "xls", "xlsx", "csv", "ppt", "pptx", "pps", "pdf", "rtf", "log"},
        {"jpg", "jpeg", "jfif", "jif", "bmp", "dib", "gif", "png", "tif", "tiff"},
        {"mp3", "ace", "wav", "wma", "ra", "mid", "amr"},
        {"avi", "mpeg", "mp4", "flv", "wmv", "3gp", "3g2", "m4v", "mov", "rm", "rmvb"},
        {"rar", "zip", "tar", "gz", "bz2", "7z"},
    }};
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 >= name.size() || name.find('/', dot) != std::string::npos)
        return 0;
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    for (size_t i = 0; i < kinds.size(); ++i)
        if (std::find(kinds[i].begin(), kinds[i].end(), extension) != kinds[i].end())
            return int32_t(i + 1);
    return 0;
}

double roundedSpeed(double speed) {
    return std::floor(speed * 1000 + 0.5) / 1000;
}

std::vector<std::string> updateTaskEntries(
    const std::vector<std::shared_ptr<CloudFileRequest>>& list) {
    std::vector<std::string> entries;
    entries.reserve(list.size());
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        const CloudFileRequest& request = **it;
        const bool download = dynamic_cast<const DownloadCloudFileRequest*>(&request) != nullptr;
        nlohmann::json entry;
        entry["transType"] = download ? "down" : "upload";
        entry["error"] = download ? "下载失败" : "上传失败";
        const std::string fileId = request.fileId();
        const std::string fileName = request.fileName();
        if (!fileId.empty())
            entry["fileGuid"] = fileId;
        if (!fileName.empty())
            entry["fileName"] = fileName;
        entry["fileType"] = getFileTypeIndexByFileName(fileName);
        entry["fileSize"] = request.size();
        entry["progress"] = double(request.size()) * (request.progress() / 100.0);
        entry["speed"] = roundedSpeed(request.speed());
        entry["status"] = getStatusFromRequest(request.status());
        entries.push_back(entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    return entries;
}

std::string joinTaskEntries(const std::vector<std::string>& entries) {
    size_t size = 12;
    for (const auto& entry : entries)
        size += entry.size() + 1;
    std::string text;
    text.reserve(size);
    text += "{\"data\":[";
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            text += ',';
        text += entries[i];
    }
    text += "]}";
    return text;
}

std::string updateTaskText(const std::vector<std::shared_ptr<CloudFileRequest>>& list) {
    return joinTaskEntries(updateTaskEntries(list));
}

TaskPush taskPush(const std::vector<std::string>& shown, const std::vector<std::string>& entries) {
    // A row added or taken away shifts the rows after it: the whole list goes.
    if (shown.size() != entries.size() || entries.empty())
        return {shown == entries ? TaskPush::Kind::Nothing : TaskPush::Kind::Whole,
                joinTaskEntries(entries)};
    std::string rows;
    size_t changed = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (shown[i] == entries[i])
            continue;
        rows += changed++ ? ",[" : "[";
        rows += std::to_string(i);
        rows += ',';
        rows += entries[i];
        rows += ']';
    }
    if (changed == 0)
        return {};
    // Most rows changed: the list is cheaper to send whole.
    if (changed * 2 > entries.size())
        return {TaskPush::Kind::Whole, joinTaskEntries(entries)};
    return {TaskPush::Kind::Rows,
            "{\"count\":" + std::to_string(entries.size()) + ",\"rows\":[" + rows + "]}"};
}

}  // namespace quenda::app::FileTransList
