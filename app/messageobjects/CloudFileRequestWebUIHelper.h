#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace quenda::ui {
class PageElement;
}

namespace quenda::app {

class CloudFileRequest;

// Transfer status 5: the finished file is no longer on disk (set by the bubbles, never by a
// transfer).
inline constexpr int64_t kLocalFileMissing = 5;

// The elements of a file-transfer bubble built from one transfer request: the type icon, the
// shortened name, the size, the bar with the speed, the buttons (cancel, download, retry,
// show in folder) and the outcome tip. The page moves the bar and the speed in place through
// "setCloudFileProcess" by the ids "speed_<objId>" and "process_<objId>". Outside values (file
// names, paths) only become text or attribute values; the icon's address is a CSS string. No
// state; GUI thread (the texts are localised).
class CloudFileRequestWebUIHelper {
  public:
    // "0 B/s", else "%.2f" with "MB/s" (from 1048576), "KB/s" (from 1024) or "B/s".
    static std::string speedToString(double bytesPerSecond);
    // The file name with its base and its extension each cut to 8 UTF-16 units and "···" when
    // 9 or longer (never inside a surrogate pair); a name without extension has no dot added.
    static std::string generateDisplayName(const CloudFileRequest& request);
    static std::string generateDisplayName(const std::string& fileName);
    static std::unique_ptr<ui::PageElement> buildFileDescNode(const CloudFileRequest& request);
    static std::unique_ptr<ui::PageElement> buildFileOperationNode(const CloudFileRequest& request,
                                                                   const std::string& objId);
    static std::unique_ptr<ui::PageElement> buildCloudFileTipNode(const CloudFileRequest& request);
    // The whole fragment the bubbles put in their bubble element.
    static std::unique_ptr<ui::PageElement> buildCloudFileNodeWithFileRequest(
        const CloudFileRequest& request, const std::string& objId);
    // The key of the tip text of a request's kind and status, empty for none.
    static std::string tipKey(bool upload, int64_t status);
};

}  // namespace quenda::app
