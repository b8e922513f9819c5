/*
 * Turns a chat's transfers into the JSON text of the transfer list page and decides how much of it
 * to send again. TaskList builds the text in one string and remembers where each row lies, so rows
 * can be compared and cut out without parsing. taskPush compares the list shown with the new one
 * row by row, byte for byte; this works because an entry writes its keys in one fixed order.
 */
#include "app/cloudfiles/FileTransList.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <iterator>

#include "app/cloudfiles/CloudFileRequest.h"
#include "platform/ui/ScriptValue.h"
#include "platform/ui/StringTable.h"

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

int32_t getFileTypeIndexByFileName(std::string_view name) {
    static constexpr std::string_view kDocuments[] = {"txt", "doc",  "docx", "xls", "xlsx", "csv",
                                                      "ppt", "pptx", "pps",  "pdf", "rtf",  "log"};
    static constexpr std::string_view kPictures[] = {"jpg", "jpeg", "jfif", "jif", "bmp",
                                                     "dib", "gif",  "png",  "tif", "tiff"};
    static constexpr std::string_view kAudio[] = {"mp3", "ace", "wav", "wma", "ra", "mid", "amr"};
    static constexpr std::string_view kVideo[] = {"avi", "mpeg", "mp4", "flv", "wmv", "3gp",
                                                  "3g2", "m4v",  "mov", "rm",  "rmvb"};
    static constexpr std::string_view kArchives[] = {"rar", "zip", "tar", "gz", "bz2", "7z"};
    static constexpr std::pair<const std::string_view*, size_t> kKinds[] = {
        {kDocuments, std::size(kDocuments)},
        {kPictures, std::size(kPictures)},
        {kAudio, std::size(kAudio)},
        {kVideo, std::size(kVideo)},
        {kArchives, std::size(kArchives)}};
    // The last dot counts, and a slash after it means that the dot belongs to a folder: "a.zip"
    // gives 5, while "v1.zip/readme", "readme" and "name." give 0.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 >= name.size() ||
        name.find('/', dot) != std::string_view::npos)
        return 0;
    // No listed extension is longer than four letters.
    const std::string_view extension = name.substr(dot + 1);
    if (extension.size() > 4)
        return 0;
    // Four bytes are enough because longer extensions have left already. The cast to unsigned char
    // is needed: tolower is undefined for negative char values, which UTF-8 names can contain.
    char lower[4];
    for (size_t i = 0; i < extension.size(); ++i)
        lower[i] = char(std::tolower(static_cast<unsigned char>(extension[i])));
    const std::string_view folded(lower, extension.size());
    for (size_t i = 0; i < std::size(kKinds); ++i)
        for (size_t k = 0; k < kKinds[i].second; ++k)
            if (kKinds[i].first[k] == folded)
                return int32_t(i + 1);
    return 0;
}

// Adding 0.5 before floor rounds halves upwards: 0.0625 becomes 62.5, then 63, and comes out as
// 0.063. The rounding also keeps tiny changes of speed from making a row differ.
double roundedSpeed(double speed) {
    return std::floor(speed * 1000 + 0.5) / 1000;
}

namespace {

constexpr std::string_view kListHead = "{\"data\":[";
constexpr std::string_view kListTail = "]}";

void appendNumber(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";  // as JSON writes what it cannot hold
        return;
    }
    // The shortest text that reads back as the same double takes at most 24 characters, so the
    // buffer cannot overflow. The result may be in exponent form, such as 1e+05 for 100000, which
    // JSON allows.
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void appendNumber(std::string& out, int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// One entry's JSON text, appended to `out`.
void appendEntry(std::string& out, const CloudFileRequest& request) {
    const bool download = !request.isUpload();
    int32_t kind = 0;
    out += "{\"error\":";
    ui::appendScriptString(
        out, ui::localized(download ? QStringLiteral("fileTransList_DownloadFailed")
                                    : QStringLiteral("fileTransList_UploadFailed"))
                 .toStdString());
    // The two texts as they are now, without copies.
    request.readNames([&](const std::string& fileId, const std::string& fileName) {
        // An empty identifier or name is left out as a key instead of being written as an empty
        // string.
        if (!fileId.empty()) {
            out += ",\"fileGuid\":";
            ui::appendScriptString(out, fileId);
        }
        if (!fileName.empty()) {
            out += ",\"fileName\":";
            ui::appendScriptString(out, fileName);
        }
        kind = getFileTypeIndexByFileName(fileName);
    });
    out += ",\"fileSize\":";
    appendNumber(out, static_cast<int64_t>(request.size()));
    out += ",\"fileType\":";
    appendNumber(out, static_cast<int64_t>(kind));
    out += ",\"progress\":";
    // The page gets bytes here, not the percentage the request holds: 2000 bytes at 50 give 1000.
    appendNumber(out, double(request.size()) * (request.progress() / 100.0));
    out += ",\"speed\":";
    appendNumber(out, roundedSpeed(request.speed()));
    out += ",\"status\":";
    appendNumber(out, static_cast<int64_t>(getStatusFromRequest(request.status())));
    out += download ? ",\"transType\":\"down\"}" : ",\"transType\":\"upload\"}";
}

}  // namespace

TaskList::TaskList() : text_(std::string(kListHead) + std::string(kListTail)) {}

void TaskList::add(std::string_view entry) {
    if (!rows_.empty())
        text_ += ',';
    // The offset is taken after the comma, so the row covers the entry alone. The head is 9
    // characters long: two entries "{}" lie at 9 and 12. Offsets stay valid when text_
    // reallocates, which views would not.
    rows_.emplace_back(text_.size(), entry.size());
    text_ += entry;
}

void TaskList::close() {
    text_ += kListTail;
}

TaskList TaskList::of(const std::vector<std::string>& entries) {
    TaskList list;
    list.text_ = kListHead;
    for (const auto& entry : entries)
        list.add(entry);
    list.close();
    return list;
}

TaskList TaskList::of(const std::vector<std::shared_ptr<CloudFileRequest>>& requests) {
    TaskList list;
    // The default constructor leaves a complete empty list; its tail must go before rows are
    // added, and close() puts it back.
    list.text_ = kListHead;
    list.text_.reserve(kListHead.size() + requests.size() * 256);
    list.rows_.reserve(requests.size());
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
        if (!list.rows_.empty())
            list.text_ += ',';
        const size_t start = list.text_.size();
        appendEntry(list.text_, **it);
        list.rows_.emplace_back(start, list.text_.size() - start);
    }
    list.close();
    return list;
}

std::string updateTaskText(const std::vector<std::shared_ptr<CloudFileRequest>>& list) {
    return TaskList::of(list).text();
}

TaskPush taskPush(const TaskList& shown, const TaskList& now) {
    // A row added or taken away shifts the rows after it: the whole list goes.
    if (shown.size() != now.size() || now.size() == 0)
        return {shown == now ? TaskPush::Kind::Nothing : TaskPush::Kind::Whole, now.text()};
    std::string rows;
    // Counts the rows that differ. Of 3 rows, one change (2 > 3 is false) goes as a row, and a
    // second (4 > 3) sends the whole list. A list of one row that changed always goes whole (2 >
    // 1).
    size_t changed = 0;
    for (size_t i = 0; i < now.size(); ++i) {
        if (shown.row(i) == now.row(i))
            continue;
        // Most rows changed: the list is cheaper to send whole.
        if (++changed * 2 > now.size())
            return {TaskPush::Kind::Whole, now.text()};
        rows += changed > 1 ? ",[" : "[";
        rows += std::to_string(i);
        rows += ',';
        rows += now.row(i);
        rows += ']';
    }
    if (changed == 0)
        return {};
    return {TaskPush::Kind::Rows,
            "{\"count\":" + std::to_string(now.size()) + ",\"rows\":[" + rows + "]}"};
}

}  // namespace quenda::app::FileTransList
