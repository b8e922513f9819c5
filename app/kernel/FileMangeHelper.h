#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace quenda::app {

// The application's cache and settings locations on the XDG folders, and the small file chores
// of pasted pictures. Folders are created (with their parents) when a method that names them
// finds them missing.
class FileMangeHelper {
  public:
    FileMangeHelper() = delete;

    // $XDG_CACHE_HOME/Quenda (~/.cache/Quenda) and $XDG_DATA_HOME/Quenda (~/.local/share/Quenda).
    static std::string cacheBase();
    static std::string documentsBase();
    // "<documents>/Share/App/": the log settings and the ignored-version file live here.
    static std::string appSettingsDir();

    // "<cache>/Share/images/", ending with "/".
    static std::string GetZuImageDir();
    // "<cache>/CrashReport/korvamaczu"; the folder is created when missing.
    static std::string getCrashFilePath();
    // "<image dir><seconds since 1970>-<counter>.png": unique within the process, also for two
    // calls in the same second.
    static std::string GetZuTmpImagePathByTime();
    static std::string GetZuLocalImagePathByMD5(const std::string& name, const std::string& ext);
    // Stores pasted image data (any format Qt reads) in the picture cache under the MD5 of the
    // stored bytes: PNG, or JPEG (halved quality, at most 11 rounds) while the PNG form is 1 MB
    // or more. The extension names the stored format. Nothing for data that is not a picture or
    // a failed write.
    static std::optional<std::string> ConvertTIFFDataToLocalPng(const std::vector<uint8_t>& data);
    // "gif" when the data has at least 4 bytes beginning with "GIF", else "png".
    static std::string fileType(const std::vector<uint8_t>& data);
    // The entry's size (a folder's own entry size); 0 when nothing is there.
    static uint64_t fileSizeAtPath(const std::string& path);
    static std::optional<std::vector<uint8_t>> fileDataAtPath(const std::string& path);
    // Creates the folder with its parents when nothing exists at the path.
    static void createDirectoryIfNotExitsWithPath(const std::string& path, std::error_code& error);
};

}  // namespace quenda::app
