/*
 * Checks backup names and moves finished files into backup directories. The kind of check decides
 * how placeBackUpFile treats its source: a library file is read through one descriptor opened at
 * the start, with its size noted then, while other sources are read by path. The name is used as
 * given, since placeBackUpFile does not call isSafeBackUpName, so a name from a host has to pass
 * that first.
 */
#include "params/backup/BackUpFiles.h"

#include <unistd.h>

#include "platform/Log.h"

#include "model/state/ImageLibInfo.h"
#include "params/save/BaseSaveParam.h"
#include "util/ConfinedDir.h"
#include "util/FileUtils.h"

bool isSafeBackUpName(const std::string& name) {
    if (name.empty() || name.size() > kMaxBackUpNameLength) return false;
    // Refused anywhere in the name, so a..b fails too.
    if (name.find("..") != std::string::npos) return false;
    for (char c : name) {
        // Unsigned, because bytes from 0x80 up, as in UTF-8 names, could otherwise be negative and
        // pass for control characters: 0xC3 compares as 195.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
}

bool placeBackUpFile(const std::string& source, const std::string& dir, const std::string& name,
                     EBackUpPlaceCheck check) {
    const std::string target = dir + "/" + name;
    int64_t librarySize = -1;
    int in = -1;
    if (check == EBackUpPlaceCheck::LibraryFile) {
        CConfinedDir::ERead opened = CConfinedDir::ERead::Failed;
        in = openRegularInside(SImageLibInfo::storageDir(), source, parampackage::kMaxPackageSize, opened,
                               &librarySize);
        if (in < 0) {
            if (opened != CConfinedDir::ERead::Missing)
                logging::error("{}: {} is not a file of the image library's storage that a backup can hold, not taken",
                               "placeBackUpFile", source);
            return false;
        }
    } else if (!isRegularFile(source)) {
        return false;
    }
    const auto closeSource = [&in] {
        if (in >= 0) ::close(in);
        in = -1;
    };
    if (isRegularFile(target) || isDirectory(target)) {
        logging::error("{}: {} exists, not replaced", "placeBackUpFile", target);
        closeSource();
        return false;
    }
    // In dir itself, so that the rename stays within one file system.
    const std::string tmp = COpProcessorParamFile::makeTempPath(dir);
    // The first failing step's errno is the one the line gives.
    int error = 0;
    const char* failedStep = nullptr;
    auto step = [&](bool done, const char* what) {
        if (!done && failedStep == nullptr) {
            failedStep = what;
            error = errno;
        }
        return done;
    };
    // Cleared so that a step failing without setting errno does not report an older error.
    errno = 0;
    // The check above is for the log line: the rename itself never replaces.
    const ECopyResult copied = in >= 0 ? copyOpenFileContents(in, tmp, parampackage::kMaxPackageSize)
                                       : copyFileContents(source, tmp);
    closeSource();
    if (!step(copied == ECopyResult_Ok, "copy") || !step(syncFile(tmp), "sync") ||
        !step(renameNoReplace(tmp, target), "rename")) {
        logging::error("{}: copying {} to {} failed at the {}: {}", "placeBackUpFile", source, target, failedStep,
                       COpProcessorParamFile::errorText(error));
        ::unlink(tmp.c_str());
        return false;
    }
    // Renamed: the backup is there, and is listed and kept across a restart.
    COpProcessorParamFile::syncDirAfterRename(dir);
    std::string why;
    // A library file is held to the size noted at opening, as the file behind its path may have
    // changed since; a source read by path is measured now.
    const int64_t expected = check == EBackUpPlaceCheck::LibraryFile ? librarySize : getFileSize(source);
    const bool good = check == EBackUpPlaceCheck::Package ? parampackage::verifyPackage(target, &why)
                                                          : getFileSize(target) == expected;
    if (!good) {
        logging::error("{}: {} does not verify after the copy {}", "placeBackUpFile", target, why);
        ::unlink(target.c_str());
        COpProcessorParamFile::syncDir(dir);
        return false;
    }
    // The result is not looked at: the backup is already in place, so true is returned even if the
    // source could not be removed.
    removeRegularFile(source);
    return true;
}
