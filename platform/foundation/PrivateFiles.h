#pragma once

// Files and folders of the application's own that only the user may read: folders 0700, files
// 0600, exactly, whatever the process's umask. The history, its journals, the settings and the
// links waiting to be opened are all made through these.

#include <string>
#include <string_view>

namespace quenda::PrivateFiles {

inline constexpr unsigned kFolderMode = 0700;
inline constexpr unsigned kFileMode = 0600;

// Creates the folder and each missing parent as 0700; folders that exist keep their mode. True
// when the folder exists afterwards.
bool makeFolder(const std::string& path);

// Creates an empty 0600 file when there is none; an existing file of the user's that others
// may read or write is made 0600. True when the file exists afterwards.
bool ensureFile(const std::string& path);

// Opens the file for writing, truncated, created 0600 when missing (an existing one is made
// 0600); the descriptor, or -1 with errno set.
int createFile(const std::string& path);

// Writes `bytes` as the file's whole content through a 0600 temporary file beside it, renamed
// over it at the end. False (and the old file untouched) when any step fails.
bool writeFile(const std::string& path, std::string_view bytes);

// Takes group and other permissions away from a file or folder the user owns (what an earlier
// version left readable); anything else is left alone.
void restrict(const std::string& path);

}  // namespace quenda::PrivateFiles
