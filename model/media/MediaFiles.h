#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"

// File names and file writes of the media caches. Identifiers that come from messages and
// profiles become file names only through these checks, so that no name can leave its folder.
namespace quenda::MediaFiles {

inline constexpr const char* kErrorDomain = "org.quenda.media";

// 32 hexadecimal digits, either case.
bool isMd5(const std::string& text);
// Letters, digits, "_" and "-" only, 1 to 128 characters.
bool isSafeName(const std::string& text);
// "folder/name" when the name is safe, else nothing.
std::optional<std::string> pathIn(const std::string& folder, const std::string& name);
// A regular file (not a link, not a folder) at the path.
bool isRegularFile(const std::string& path);
// Writes through a temporary file in the same folder and renames it over the target.
ErrorPtr writeAtomically(const std::string& path, const std::vector<uint8_t>& bytes);
ErrorPtr writeAtomically(const std::string& path, const uint8_t* bytes, size_t size);
std::optional<std::vector<uint8_t>> readAll(const std::string& path);
ErrorPtr renameFile(const std::string& from, const std::string& to);
// Removes a regular file; true when it is gone (or was never there).
bool removeRegularFile(const std::string& path);

}  // namespace quenda::MediaFiles
