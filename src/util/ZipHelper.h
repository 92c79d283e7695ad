#pragma once
// Packs a directory tree into one ZIP archive and unpacks an archive into a
// directory. Made on the stack for one call by one thread.

#include <string>

#include "util/ZipTypes.h"

class CZipHelper {
public:
    CZipHelper();
    ~CZipHelper() = default;
    CZipHelper(const CZipHelper&) = delete;
    CZipHelper& operator=(const CZipHelper&) = delete;

    // True when every entry was added and the archive closed whole; a failed
    // packing leaves no archive behind.
    bool zipDir(const std::string& sourceDir, const std::string& zipPath);
    // True when every entry was extracted; entries that would land outside
    // the target, or whose data fail their CRC, fail the call.
    bool unzipFile(const std::string& zipPath, const std::string& targetDir);
    // Adds the contents of dir under the name prefix to the open archive;
    // false when an add failed (the walk still goes on).
    bool addDirectoryTree(const std::string& dir, const std::string& prefix);

    // Result of the last reader or writer operation.
    int lastResult() const { return m_lastResult; }

private:
    SZipHandle* m_handle;
    int m_lastResult;
    SZipEntry m_entry;
    // The archive being written, so that packing a tree that holds it skips it.
    unsigned long long m_archiveDev = 0;
    unsigned long long m_archiveIno = 0;
};

// True when the file opens, holds at least 100 bytes and begins "PK", 3, 4.
bool looksLikeZipFile(const std::string& path);
