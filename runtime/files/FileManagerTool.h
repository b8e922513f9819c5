#pragma once

#include <string>

namespace quenda {

class FileManagerTool {
  public:
    FileManagerTool() = delete;

    // Copies the file to the target path, replacing what is there and creating the target's
    // folder when it is missing. True when the copy was made or was not needed (the same path,
    // ignoring letter case); failures are logged.
    static bool copyFile(const std::string& source, const std::string& target);
};

}  // namespace quenda
