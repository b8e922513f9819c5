#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace quenda::test {

// A fresh folder under the system temp folder, removed with everything in it at scope end.
class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "quenda-test") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace quenda::test
