#pragma once
// Removes a file or a folder with everything below it, however deep, while
// holding at most two descriptors: one folder is open at a time, walked down
// by name and back up by "..", where std::filesystem::remove_all holds one
// per level (a 2000-level tree then needs 2000 descriptors, and fails
// silently under the open-file limit). A link is removed, never followed.
// A failure is logged with the path where it happened and its errno, which
// stays set. Thread-safe for different trees; the caller's thread may block
// on the file system.

#include <string>

namespace filetree {

// True when nothing of path is left (also when nothing was there).
bool removeTree(const std::string& path);
// The same without the line: the caller reports the failure (errno set).
bool removeTreeQuietly(const std::string& path);

}  // namespace filetree
