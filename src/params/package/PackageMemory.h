#pragma once
// What the loads and saves of one package directory have learnt about its
// packages, which decides what a prune (parampackage::removeOldPackages)
// may remove: the packages found whole (not read again to stay the
// fallback), those whose own reads failed (never pruned), the files of the
// loaded package that did not load with the older packages kept for them
// until they are saved anew, and the names already said to be no package.
// Reading a package records nothing here; the power-on load records what
// it met and the prune reads (and adds to) it.
//
// app builds one for the process and hands it to the save thread
// (SSaveThreadEnv::packages); the power-on load records into the memory of
// the save thread whose working directory it refills. Two memories know
// nothing of each other. Thread-safe.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Locks.h"

namespace parampackage {

class CPackageMemory {
public:
    CPackageMemory() = default;
    CPackageMemory(const CPackageMemory&) = delete;
    CPackageMemory& operator=(const CPackageMemory&) = delete;

    // A package that verified (a save's new one); the newest few are kept.
    void rememberVerified(const std::string& path);
    // Whether path is a package remembered as verified and unchanged since
    // (same file, size and times: a package is never changed in place).
    bool wasVerified(const std::string& path) const;

    // A package whose own reads failed: kept by every prune with this memory.
    void rememberUnreadable(const std::string& path);
    bool isUnreadable(const std::string& path) const;

    // The power-on load: files of the loaded package that are there and did
    // not load (relative paths), and the older packages that may still hold
    // them whole. Replaces what an earlier load noted; empty lists end it.
    void keepUntilSaved(const std::vector<std::string>& unloadedFiles, const std::vector<std::string>& packages);
    // The packages a prune after a save of workDir keeps: those noted above,
    // while any of the files that did not load is still in workDir.
    std::vector<std::string> keptForUnsaved(const std::string& workDir);

    // True the first time a name is told to be no package (the newest 64
    // names are remembered), so the line is said once, not at every save.
    bool firstTellOfForeign(const std::string& path);

private:
    // A package by identity: path, file and the times a rewrite changes.
    struct SIdentity {
        std::string path;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        int64_t mtimeNs = 0;
        int64_t ctimeNs = 0;
        bool operator==(const SIdentity&) const = default;
    };
    static bool identityOf(const std::string& path, SIdentity& out);

    mutable platform::Mutex m_mutex;
    std::vector<SIdentity> m_verified GUARDED_BY(m_mutex);    // the newest 4
    std::vector<SIdentity> m_unreadable GUARDED_BY(m_mutex);  // the newest 16
    std::vector<std::string> m_unsavedFiles GUARDED_BY(m_mutex);
    std::vector<std::string> m_keptUntilSaved GUARDED_BY(m_mutex);
    std::vector<std::string> m_toldForeign GUARDED_BY(m_mutex);
};

}  // namespace parampackage
