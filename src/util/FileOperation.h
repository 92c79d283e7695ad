#pragma once
// Small file operations over the system calls, used by the receiving-card
// file code. Each logs its outcome at info level. No state; thread-safe.

#include <string>
#include <vector>

class CFileOperation {
public:
    CFileOperation() = default;
    ~CFileOperation() = default;

    bool RemoveFile(const std::string& path);
    // Copies through a temporary file beside the target, renamed over it
    // only when every byte was written and the file closed cleanly.
    bool CopyFile(const std::string& source, const std::string& target);
    bool IsDirExist(const std::string& path);
    // Appends the names of the regular files whose extension (with its dot)
    // equals `extension`; true when at least one was appended.
    bool GetFileList(const std::string& dir, std::vector<std::string>& names, const std::string& extension);
    // Creates the directory (not its parents) when it does not exist.
    void CreatDir(const std::string& path);
};
