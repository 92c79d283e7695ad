/*
 * Wraps a few file and folder calls so that their outcomes become log lines and, mostly, bools.
 * Copying is handed to copyFileContents and listing to listDirEntries; the other methods go
 * straight to the system or C library. No method depends on an earlier call to another.
 */
#include "util/FileOperation.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Log.h"

#include "util/DirListing.h"
#include "util/FileUtils.h"

bool CFileOperation::RemoveFile(const std::string& path) {
    if (std::remove(path.c_str()) != 0) {
        logging::info("RemoveFile error !");
        return false;
    }
    return true;
}

bool CFileOperation::CopyFile(const std::string& source, const std::string& target) {
    logging::info("CopyFile start");
    FILE* in = std::fopen(source.c_str(), "rbe");
    if (in == nullptr) {
        logging::info("CopyFile Src {} error", source);
        return false;
    }
    std::fclose(in);
    // copyFileContents opens the source again by its path; the opening above only lets a source
    // that cannot be read be logged under its own name.
    const ECopyResult rc = copyFileContents(source, target);
    if (rc == ECopyResult_TargetOpenFailed) {
        logging::info("CopyFile Dest {} error", target);
        return false;
    }
    if (rc != ECopyResult_Ok) {
        logging::info("CopyFile Dest {} write error", target);
        return false;
    }
    return true;
}

bool CFileOperation::IsDirExist(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        logging::info("{} is not exist !", path);
        return false;
    }
    ::closedir(dir);
    logging::info("{} is exist !", path);
    return true;
}

bool CFileOperation::GetFileList(const std::string& dir, std::vector<std::string>& names, const std::string& extension) {
    std::vector<SDirEntry> entries;
    if (!listDirEntries(dir, entries)) {
        logging::info("open pdir =null");
        return false;
    }
    bool appended = false;
    for (const SDirEntry& entry : entries) {
        const std::string& name = entry.name;
        if (entry.type != EDirEntryType::File) continue;
        const size_t dot = name.rfind('.');
        // The last dot decides and case counts: "a.tar.gz" matches ".gz" but not ".tar.gz". A name
        // without a dot never matches, not even an empty extension.
        if (dot == std::string::npos || name.compare(dot, std::string::npos, extension) != 0) continue;
        names.push_back(name);
        appended = true;
    }
    return appended;
}

void CFileOperation::CreatDir(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir != nullptr) {
        ::closedir(dir);
        return;
    }
    // errno is copied before logging can change it. Only a missing path is created: a file in the
    // way (ENOTDIR) or a folder that may not be opened (EACCES) ends here without a log line.
    const int openError = errno;
    if (openError != ENOENT) return;
    logging::info("CreatDir {}\n", std::strerror(openError));
    if (::mkdir(path.c_str(), 0777) != 0) {
        const int mkdirError = errno;
        logging::info("Make Directory Error: {}\n", std::strerror(mkdirError));
    }
}
