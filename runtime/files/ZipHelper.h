#pragma once

#include <string>

namespace quenda {

// Packs a folder or a file into an archive. Both run on the calling thread (call them from
// background tasks) and start no child process.
class ZipHelper {
  public:
    ZipHelper() = delete;

    // A gzip-compressed tar archive of the folder's visible entries (names not beginning with
    // "."; what lies below them is packed whole), with paths relative to the folder. False when
    // the folder has no visible entry or anything fails; a failed archive is removed.
    static bool zipFolder(const std::string& folder, const std::string& archivePath);
    // A ZIP archive of the source: a file under its own name, or a folder's contents (hidden
    // ones too) with paths relative to it, not descending into other file systems. False when
    // anything fails; a failed archive is removed.
    static bool zipSourcePath(const std::string& sourcePath, const std::string& archivePath);
};

}  // namespace quenda
